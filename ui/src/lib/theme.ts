// The colour theme: the member's choice ("light", "dark" or "system") is kept
// in local storage under "theme"; "system" (also when nothing or something
// unknown is stored) follows the operating system's preference. The theme
// switcher applies it once React runs; `applyInitialTheme` applies the same
// result before the first paint so a dark-theme member sees no light flash.
export const THEME_KEY = "theme";
export const THEMES = ["light", "dark", "system"] as const;
export type ThemeChoice = (typeof THEMES)[number];
export type ResolvedTheme = "light" | "dark";

export function resolveTheme(stored: string | null, prefersDark: boolean): ResolvedTheme {
  if (stored === "light" || stored === "dark") return stored;
  return prefersDark ? "dark" : "light";
}

// The next choice of the header's theme button: light, dark, system, light...
export function nextTheme(current: string | undefined): ThemeChoice {
  if (current === "light") return "dark";
  if (current === "dark") return "system";
  return "light";
}

export function applyInitialTheme(): void {
  let stored: string | null = null;
  try {
    stored = localStorage.getItem(THEME_KEY);
  } catch {
    // storage unavailable: follow the system
  }
  const resolved = resolveTheme(stored, window.matchMedia("(prefers-color-scheme: dark)").matches);
  const root = document.documentElement;
  root.classList.remove("light", "dark");
  root.classList.add(resolved);
  root.style.colorScheme = resolved;
}
