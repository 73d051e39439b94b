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

  it("cycles light, dark, system", () => {
    expect([nextTheme("light"), nextTheme("dark"), nextTheme("system"), nextTheme(undefined)]).toEqual([
      "dark",
      "system",
      "light",
      "light",
    ]);
  });
});
