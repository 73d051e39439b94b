import { describe, expect, it } from "vitest";

import { next_theme, resolve_theme } from "./theme";

describe("resolve_theme", () => {
  it.each([
    ["light", true, "light"],
    ["dark", false, "dark"],
    ["system", true, "dark"],
    ["system", false, "light"],
    [null, true, "dark"],
    ["purple", false, "light"],
  ] as const)("%s with a dark system %s gives %s", (stored, dark, resolved) => {
    expect(resolve_theme(stored, dark)).toBe(resolved);
  });

  it("cycles light, dark, system", () => {
    expect([next_theme("light"), next_theme("dark"), next_theme("system"), next_theme(undefined)]).toEqual([
      "dark",
      "system",
      "light",
      "light",
    ]);
  });
});
