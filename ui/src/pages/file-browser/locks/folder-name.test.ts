import { describe, expect, it } from "vitest";

import { checkFolderName } from "./folder-name";

describe("checkFolderName", () => {
  it("applies the checks in order on the trimmed name", () => {
    const folders = ["Reports", "a/b"];
    const cases: [string, ReturnType<typeof checkFolderName>][] = [
      ["", { ok: false, error: null }],
      [" \t ", { ok: false, error: null }],
      ["a/b", { ok: false, error: "Folder name cannot contain slashes" }],
      ["a\\b", { ok: false, error: "Folder name cannot contain slashes" }],
      ["/" + "x".repeat(120), { ok: false, error: "Folder name cannot contain slashes" }],
      ["x".repeat(101), { ok: false, error: "Folder name is too long (max 100 characters)" }],
      [" " + "x".repeat(100) + " ", { ok: true, name: "x".repeat(100) }],
      // Length in UTF-16 units: 51 astral characters are 102 units.
      ["😀".repeat(51), { ok: false, error: "Folder name is too long (max 100 characters)" }],
      ["tab\tinside", { ok: false, error: "Folder name contains invalid characters" }],
      ["nul\u0000", { ok: false, error: "Folder name contains invalid characters" }],
      ["del\u007f", { ok: true, name: "del\u007f" }],
      ["Reports", { ok: false, error: "Folder already exists" }],
      ["reports", { ok: true, name: "reports" }],
      ["  Drafts  ", { ok: true, name: "Drafts" }],
    ];
    for (const [typed, expected] of cases) expect(checkFolderName(typed, folders), JSON.stringify(typed)).toEqual(expected);
  });
});
