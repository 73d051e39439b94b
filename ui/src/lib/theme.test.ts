import { describe, expect, it } from "vitest";

import { nextTheme, resolveTheme } from "./theme";

describe("resolveTheme", () => {
  it.each([
    ["light", true, "light"],
    ["dark", false, "dark"],
    ["system", true, "dark"],
    ["system", false, "light"],
    [null, true, "dark"],
    ["purple", false, "light"],
  ] as const)("%s with a dark system %s gives %s", (stored, dark, resolved) => {
    expect(resolveTheme(stored, dark)).toBe(resolved);
  });

  // [stored, dark desktop, next]: every press shows the other colours.
  it.each([
    ["system", false, "dark"],
    ["dark", false, "system"],
    ["light", false, "dark"],
    [undefined, false, "dark"],
    ["system", true, "light"],
    ["light", true, "system"],
    ["dark", true, "light"],
    ["purple", true, "light"],
  ] as const)("the press after %s with a dark desktop %s chooses %s", (stored, dark, next) => {
    expect(nextTheme(stored, dark)).toBe(next);
    expect(resolveTheme(next, dark)).not.toBe(resolveTheme(stored ?? null, dark));
  });
});
