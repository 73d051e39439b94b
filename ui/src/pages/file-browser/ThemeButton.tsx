import { MonitorIcon, MoonIcon, SunIcon } from "lucide-react";
import { useTheme } from "next-themes";

import { Button } from "@/components/ui/button";
import { next_theme } from "@/lib/theme";

const TOOLTIP: Record<string, string> = {
  system: "Theme: follow system (click for light)",
  light: "Theme: light (click for dark)",
};
const DARK_TOOLTIP = "Theme: dark (click for system)";

// Cycles light, dark, system. The icon tells the choice: a monitor while the
// system decides, otherwise a sun or a moon for the colours drawn.
export function ThemeButton() {
  const { theme, resolvedTheme, setTheme } = useTheme();
  const choice = theme ?? "system";
  const Icon = choice === "system" ? MonitorIcon : resolvedTheme === "dark" ? MoonIcon : SunIcon;
  return (
    <Button
      variant="ghost"
      size="icon-sm"
      aria-label="Cycle theme"
      title={TOOLTIP[choice] ?? DARK_TOOLTIP}
      data-theme-choice={choice}
      onClick={() => setTheme(next_theme(theme))}
    >
      <Icon />
    </Button>
  );
}
