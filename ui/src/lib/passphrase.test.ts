import { describe, expect, it } from "vitest";

import { scorePassphrase } from "./passphrase";

describe("scorePassphrase", () => {
  it.each([
    ["", 0],
    ["Ab1!xyz", 0], // 7 characters, all four classes: still too short
    ["abcdefgh", 1], // 8 lower-case letters
    ["abcdefgh1", 1], // 9: lower + digit
    ["abcdefgh1!", 2], // one character of the "other" class added
    ["abcdef123456", 2], // 12: lower + digit + length bonus 1
    ["Ab1!efgh", 2], // 8 to 11 with all four classes
    ["Ab1!efghijk", 2],
    ["Ab1!efghijkl", 3], // 12 with all four classes
    ["correct horse battery", 2], // words and spaces: two classes + bonus 2, never 3
    ["correcthorsebattery", 2], // 16+ of one class only: 1 + 2
    ["Correct horse battery", 3], // 16+ with three classes
    ["pässwörter", 1], // non-ASCII counts as the "other" class: 2 classes
    ["pässwörter1", 2],
  ])("%j scores %i", (passphrase, score) => {
    expect(scorePassphrase(passphrase).score).toBe(score);
  });

  it("labels and colours each score", () => {
    const byScore = ["short", "abcdefgh", "abcdef123456", "Ab1!efghijkl"].map((p) => {
      const s = scorePassphrase(p);
      return [s.score, s.label, s.color_class];
    });
    expect(byScore).toEqual([
      [0, "Too short (min 8)", "bg-destructive"],
      [1, "Weak — add length or variety", "bg-destructive"],
      [2, "Fair — meets minimum", "bg-accent"],
      [3, "Strong", "bg-emerald-500"],
    ]);
  });

  it("counts length in UTF-16 code units", () => {
    // Four emoji are eight code units: long enough, one class only.
    expect(scorePassphrase("😀😀😀😀").score).toBe(1);
    expect(scorePassphrase("😀😀😀").score).toBe(0);
  });
});
