import { describe, expect, it } from "vitest";

import { clipUtf16, limitEdit } from "./text-limit";

describe("limitEdit", () => {
  const a = (n: number) => "a".repeat(n);
  it.each([
    ["an edit within the limit is taken", a(10), a(11), a(11)],
    ["an edit up to the limit is taken", a(49), a(50), a(50)],
    ["typing into a full field is refused", a(50), a(50) + "b", a(50)],
    ["typing in the middle of a full field is refused", a(50), "b" + a(50), a(50)],
    ["a paste into an empty field keeps the first 50", "", "x".repeat(10) + a(50), "x".repeat(10) + a(40)],
    ["a paste into a half-full field is cut", a(45), a(45) + "bcdefghijk", a(45) + "bcdef"],
    ["a shorter value is taken", a(50), a(3), a(3)],
  ])("%s", (_, previous, next, expected) => {
    expect(limitEdit(previous, next, 50)).toBe(expected);
  });

  it("counts UTF-16 code units: 50 Greek letters fit, an emoji counts two", () => {
    const greek = "α".repeat(50);
    expect(limitEdit("", greek, 50)).toBe(greek);
    expect(limitEdit("", "😀".repeat(30), 50)).toBe("😀".repeat(25));
  });
});

describe("clipUtf16", () => {
  it("never leaves half a surrogate pair at the end", () => {
    expect(clipUtf16("a" + "😀".repeat(30), 50)).toBe("a" + "😀".repeat(24));
    expect(clipUtf16("short", 50)).toBe("short");
  });
});
