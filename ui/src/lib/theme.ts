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

// The next choice of the header's theme button. Every press shows the other
// colours: it goes back to following the system when the system shows them,
// and otherwise to the explicit other theme. On a light desktop that is
// system, dark, system…; a stored light goes to dark, then to system.
export function nextTheme(current: string | undefined, prefersDark: boolean): ThemeChoice {
  const other: ResolvedTheme = resolveTheme(current ?? null, prefersDark) === "dark" ? "light" : "dark";
  const explicit = current === "light" || current === "dark";
  return explicit && resolveTheme("system", prefersDark) === other ? "system" : other;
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
