import { describe, expect, it } from "vitest";

import { listedLockType, lockTypeOfListed } from "./lock-type";

describe("lock types", () => {
  it("reads a listed row's lock type in either spelling, and nothing else", () => {
    const cases: [string | null | undefined, ReturnType<typeof lockTypeOfListed>][] = [
      ["Timed", "timed"],
      ["timed", "timed"],
      ["Indefinite", "indefinite"],
      ["indefinite", "indefinite"],
      ["TIMED", null],
      ["", null],
      [null, null],
      [undefined, null],
    ];
    for (const [listed, type] of cases) expect(lockTypeOfListed(listed), String(listed)).toBe(type);
  });

  it("writes the listing's spelling, which reads back as the same type", () => {
    expect(listedLockType("timed")).toBe("Timed");
    expect(listedLockType("indefinite")).toBe("Indefinite");
    for (const type of ["timed", "indefinite"] as const) expect(lockTypeOfListed(listedLockType(type))).toBe(type);
  });
});
