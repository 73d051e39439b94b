// Tells the desktop shell the member's theme choice ("light", "dark" or
// "system") whenever it changes, so the window starts in the page's
// background next time instead of flashing the other theme's colour before
// the page paints. The shell's answer changes nothing here.
import { useEffect } from "react";
import { useTheme } from "next-themes";

import { api } from "@/lib/api";

export function ThemeReporter() {
  const { theme } = useTheme();
  useEffect(() => {
    if (theme) api.setWindowTheme(theme).catch(() => undefined);
  }, [theme]);
  return null;
}
