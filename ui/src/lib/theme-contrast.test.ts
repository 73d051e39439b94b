// Every text of the page against what it is drawn on, in both themes, from
// the stylesheet's own tokens and the palette it uses: WCAG AA, 4.5:1 for
// text, 3:1 for large text and icons. A pair's colours are named as the
// classes write them: a token ("muted-foreground"), a palette step
// ("emerald-700"), or "white"; "name/NN" is that colour at NN % over what
// lies under it.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

import { contrastRatio, over, parseOklch, type Rgba } from "./contrast";

const read = (path: string) => readFileSync(fileURLToPath(new URL(path, import.meta.url)), "utf8");
const STYLES = read("../index.css");
const PALETTE = read("../../node_modules/tailwindcss/theme.css");

function block(css: string, selector: string): Map<string, string> {
  const start = css.indexOf(selector + " {");
  if (start < 0) throw new Error("no block " + selector);
  const body = css.slice(start, css.indexOf("}", start));
  return new Map([...body.matchAll(/--([\w-]+):\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]));
}

const THEMES = { light: block(STYLES, ":root"), dark: new Map([...block(STYLES, ":root"), ...block(STYLES, ".dark")]) };
const PALETTE_COLOURS = new Map([...PALETTE.matchAll(/--color-([a-z]+-\d+):\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]));

type Theme = keyof typeof THEMES;

// A colour as a class names it, laid over the opaque `under`.
function colour(theme: Theme, name: string, under: Rgba): Rgba {
  const [base, percent] = name.split("/");
  const text = base === "white" ? "oklch(100% 0 0)" : (THEMES[theme].get(base) ?? PALETTE_COLOURS.get(base));
  if (text === undefined) throw new Error("unknown colour " + base);
  return over(parseOklch(text), under, percent === undefined ? 1 : Number(percent) / 100);
}

// The ground, from the bottom up: the page or a card, then any tints.
function ground(theme: Theme, layers: string[]): Rgba {
  let under = parseOklch("oklch(0% 0 0)");
  for (const layer of layers) under = colour(theme, layer, under);
  return under;
}

const TEXT = 4.5;
const LARGE = 3;

// [where, text colour per theme, ground per theme (bottom first), minimum].
type Use = [string, { light: string; dark: string }, { light: string[]; dark: string[] }, number];
const same = (c: string) => ({ light: c, dark: c });
const on = (...layers: string[]) => ({ light: layers, dark: layers });

const USES: Use[] = [
  ["body text", same("foreground"), on("background"), TEXT],
  ["card text", same("card-foreground"), on("card"), TEXT],
  ["menus and toasts", same("popover-foreground"), on("popover"), TEXT],
  ["the title and filled buttons", same("primary-foreground"), on("primary"), TEXT],
  ["the title on the page", same("primary"), on("background"), LARGE],
  ["secondary buttons and badges", same("secondary-foreground"), on("secondary"), TEXT],
  ["secondary badge on a card", same("secondary-foreground"), on("card", "secondary"), TEXT],
  ["muted text on the page", same("muted-foreground"), on("background"), TEXT],
  ["muted text on a card (row details, Who's Editing)", same("muted-foreground"), on("card"), TEXT],
  ["muted text on the muted strip (tabs, dialog footer)", same("muted-foreground"), on("background", "muted"), TEXT],
  ["muted text in a dialog footer", same("muted-foreground"), on("background", "muted/50"), TEXT],
  ["inactive tab", { light: "foreground/75", dark: "muted-foreground" }, on("background", "muted"), TEXT],
  ["the highlighted menu item", same("accent-foreground"), on("popover", "accent"), TEXT],
  [
    "a destructive button or badge on the page (Delete)",
    same("destructive"),
    { light: ["background", "destructive/10"], dark: ["background", "destructive/20"] },
    TEXT,
  ],
  [
    "a destructive button on a card (Break lock, the lock badge)",
    same("destructive"),
    { light: ["card", "destructive/10"], dark: ["card", "destructive/20"] },
    TEXT,
  ],
  [
    "a destructive menu item, highlighted",
    same("destructive"),
    { light: ["popover", "destructive/10"], dark: ["popover", "destructive/15"] },
    TEXT,
  ],
  ["an error line under a field", same("destructive"), on("background"), TEXT],
  ["the avatar of the member's own lock", same("white"), on("emerald-700"), TEXT],
  ["the avatar of another member's lock", same("white"), on("amber-700"), TEXT],
  [
    "the Modified badge",
    { light: "amber-700", dark: "amber-400" },
    on("card"),
    TEXT,
  ],
  [
    "batch summary: emerald icons",
    { light: "emerald-600", dark: "emerald-400" },
    on("background"),
    LARGE,
  ],
  ["batch summary: amber icons", { light: "amber-600", dark: "amber-400" }, on("background"), LARGE],
  ["batch summary: a row whose count is 0", same("muted-foreground"), on("background"), TEXT],
  ["the invite warning", { light: "amber-800", dark: "amber-300" }, { light: ["background", "amber-500/10"], dark: ["background", "amber-500/10"] }, TEXT],
  ["the offline banner", { light: "red-800", dark: "red-200" }, { light: ["red-50"], dark: ["red-950"] }, TEXT],
  ["the tested connection", { light: "emerald-700", dark: "emerald-400" }, on("card", "emerald-500/10"), TEXT],
  ["the search highlight", same("foreground"), { light: ["card", "yellow-200"], dark: ["card", "yellow-800"] }, TEXT],
];

describe("contrast of the theme's texts", () => {
  const rows = USES.flatMap(([where, text, layers, min]) =>
    (["light", "dark"] as const).map((theme) => [where, theme, text[theme], layers[theme], min] as const),
  );
  it.each(rows)("%s (%s theme)", (_where, theme, text, layers, min) => {
    const under = ground(theme, layers);
    const ratio = contrastRatio(colour(theme, text, under), under);
    expect(ratio, `${text} on ${layers.join(" + ")}: ${ratio.toFixed(2)}:1`).toBeGreaterThanOrEqual(min);
  });
});
