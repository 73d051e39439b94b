import { MonitorIcon, MoonIcon, SunIcon } from "lucide-react";
import { useTheme } from "next-themes";

import { Button } from "@/components/ui/button";
import { nextTheme } from "@/lib/theme";

const TOOLTIP: Record<string, string> = {
  system: "Theme: follow system (click for light)",
  light: "Theme: light (click for dark)",
};
const DARK_TOOLTIP = "Theme: dark (click for system)";

// What the next press chooses, drawn: a sun for light, a moon for dark, a
// monitor for following the system.
const NEXT_ICON = { light: SunIcon, dark: MoonIcon, system: MonitorIcon } as const;

// Cycles light, dark, system. The icon says what the next press does (the
// first press on a light desktop, system to light, changes no colour, so an
// icon of the present choice would seem to do nothing); the tooltip says
// both.
export function ThemeButton() {
  const { theme, setTheme } = useTheme();
  const choice = theme ?? "system";
  const next = nextTheme(theme);
  const Icon = NEXT_ICON[next];
  return (
    <Button
      variant="ghost"
      size="icon-sm"
      aria-label="Cycle theme"
      title={TOOLTIP[choice] ?? DARK_TOOLTIP}
      data-theme-choice={choice}
      data-theme-next={next}
      onClick={() => setTheme(next)}
    >
      <Icon />
    </Button>
  );
}
