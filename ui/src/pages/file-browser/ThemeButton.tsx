import { MonitorIcon, MoonIcon, SunIcon } from "lucide-react";
import { useTheme } from "next-themes";

import { Button } from "@/components/ui/button";
import { Tooltip } from "@/components/ui/tooltip";
import { nextTheme } from "@/lib/theme";

const NAMES: Record<string, string> = { system: "follow system", light: "light", dark: "dark" };

// What the next press chooses, drawn: a sun for light, a moon for dark, a
// monitor for following the system.
const NEXT_ICON = { light: SunIcon, dark: MoonIcon, system: MonitorIcon } as const;

// Every press shows the other colours (lib/theme.ts), so none seems to do
// nothing; the icon says what the next press does and the tooltip says both.
export function ThemeButton() {
  const { theme, setTheme, systemTheme } = useTheme();
  const choice = theme ?? "system";
  const next = nextTheme(theme, systemTheme === "dark");
  const Icon = NEXT_ICON[next];
  return (
    <Tooltip text={`Theme: ${NAMES[choice] ?? NAMES.system} (click for ${next})`}>
      <Button
        variant="ghost"
        size="icon-sm"
        aria-label="Cycle theme"
        data-theme-choice={choice}
        data-theme-next={next}
        onClick={() => setTheme(next)}
      >
        <Icon />
      </Button>
    </Tooltip>
  );
}
