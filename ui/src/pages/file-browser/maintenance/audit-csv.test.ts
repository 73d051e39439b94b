import { describe, expect, it } from "vitest";

import type { FileInfo } from "@/lib/api";
import { auditCsv, auditFileName, auditRow, csvEscape } from "./audit-csv";

describe("csvEscape", () => {
  it.each([
    ["plain", '"plain"'],
    ["", '""'],
    ["=SUM(A1:A9)", `"'=SUM(A1:A9)"`],
    ["+1", `"'+1"`],
    ["-2", `"'-2"`],
    ["@cmd", `"'@cmd"`],
    ["\tx", `"'\tx"`],
    ["\rx", `"'\rx"`],
    ['say "hi"', '"say ""hi"""'],
    ['="x"', `"'=""x"""`],
    ["a,b", '"a,b"'],
    ["two\nlines", '"two\nlines"'],
    ["mid=dle", '"mid=dle"'],
  ])("%j → %s", (field, escaped) => {
    expect(csvEscape(field)).toBe(escaped);
  });
});

const f = (name: string, fileId: string, folder = ""): FileInfo => ({
  file_id: fileId,
  name,
  folder,
  size: 1,
  uploaded_by: "Ana",
  uploaded_at: "2025-01-01T00:00:00+00:00",
  version: 1,
  status: "Available",
});

describe("auditCsv", () => {
  it("writes the header, the rows by position, and nine-field warning rows", () => {
    const a = f("a.txt", "00000000000a", "Docs");
    const rows = [
      [auditRow(a, { file_id: a.file_id, action: "locked", by: "Ana", at: "2025-01-01T00:00:00Z", lock_type: "timed", expires_at: "2025-01-01T08:00:00Z" })],
      undefined,
      [],
    ];
    const text = auditCsv(rows, [f("x", "00000000000x"), f("y", "00000000000y"), f("z", "00000000000z")]);
    expect(text.split("\n")).toEqual([
      '"file_id","file_name","folder","action","by","at","lock_type","expires_at","reason"',
      '"00000000000a","a.txt","Docs","locked","Ana","2025-01-01T00:00:00Z","timed","2025-01-01T08:00:00Z",""',
      '"__warning__","3 files omitted due to errors",,,,,,,',
      '"__warning__","x (00000000000x)",,,,,,,',
      '"__warning__","y (00000000000y)",,,,,,,',
      '"__warning__","z (00000000000z)",,,,,,,',
      "",
    ]);
  });

  it("holds the header alone for an empty workspace and says file for one", () => {
    expect(auditCsv([], [])).toBe('"file_id","file_name","folder","action","by","at","lock_type","expires_at","reason"\n');
    expect(auditCsv([], [f("x", "1")])).toContain('"1 file omitted due to errors"');
  });

  it("names the file after the UTC date", () => {
    expect(auditFileName(new Date("2026-12-31T23:30:00-02:00"))).toBe("tavilund-audit-2027-01-01.csv");
  });
});
