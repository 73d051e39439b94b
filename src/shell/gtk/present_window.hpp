// Bringing a window to the front: shows it (also when hidden or minimised)
// and asks the window manager for the focus. On X11 the request carries the
// X server's current time, without which a window manager may refuse it as
// focus stealing. Kept apart because the X11 headers define macros (Status,
// None, ...) that clash with the rest of the shell's headers.
//
// Thread-safety: main thread only.
#pragma once

#include <gtk/gtk.h>

namespace tavilund {

void present_window(GtkWindow* window);

}  // namespace tavilund
