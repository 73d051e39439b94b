// Fits the main window, before it is shown, into the work area of the
// monitor it is to open on (shell/window_fit.hpp): the monitor under its
// remembered place, else the primary one.
//
// Thread-safety: main thread only.
#pragma once

#include <optional>

#include <gtk/gtk.h>

#include "shell/window_fit.hpp"

namespace tavilund {

// `place`: the remembered position, if any; the window's default size is
// the size it would open at. The minimum size hints shrink with a small
// work area.
void fit_to_screen(GtkWindow* window, std::optional<WindowPlace> place, int min_width,
                   int min_height);

}  // namespace tavilund
