// The colour theme: the member's choice ("light", "dark" or "system") is kept
// in local storage under "theme"; "system" (also when nothing or something
// unknown is stored) follows the operating system's preference. The theme
// switcher applies it once React runs; `apply_initial_theme` applies the same
// result before the first paint so a dark-theme member sees no light flash.
export const THEME_KEY = "theme";
export const THEMES = ["light", "dark", "system"] as const;
export type ThemeChoice = (typeof THEMES)[number];
export type ResolvedTheme = "light" | "dark";

export function resolve_theme(stored: string | null, prefers_dark: boolean): ResolvedTheme {
  if (stored === "light" || stored === "dark") return stored;
  return prefers_dark ? "dark" : "light";
}

// The next choice of the header's theme button: light, dark, system, light...
export function next_theme(current: string | undefined): ThemeChoice {
  if (current === "light") return "dark";
  if (current === "dark") return "system";
  return "light";
}

export function apply_initial_theme(): void {
  let stored: string | null = null;
  try {
    stored = localStorage.getItem(THEME_KEY);
  } catch {
    // storage unavailable: follow the system
  }
  const resolved = resolve_theme(stored, window.matchMedia("(prefers-color-scheme: dark)").matches);
  const root = document.documentElement;
  root.classList.remove("light", "dark");
  root.classList.add(resolved);
  root.style.colorScheme = resolved;
}
