import { describe, expect, it } from "vitest";

import { ZERO_COUNTS, type Counts, type ProblemOutcome } from "./batch-summary";
import { EMPTY_FOLDER_TEXT, folderUploadReport, NAMED_FILES, storedSoFar } from "./upload-report";

const p = (completed: number, total: number, skipped: number, failed: number) => ({
  completed,
  total,
  skipped,
  failed,
  current_file: "",
});

describe("storedSoFar", () => {
  it.each([
    ["every file stored", p(6, 6, 0, 0), 0, 6],
    ["every file already in the workspace", p(6, 6, 6, 0), 0, 0],
    ["names refused before the run are not duplicates", p(4, 4, 2, 0), 2, 4],
    ["duplicates and failures left out", p(5, 6, 3, 1), 1, 2],
    ["an empty folder", p(0, 0, 0, 0), 0, 0],
  ])("%s", (_what, progress, before, stored) => {
    expect(storedSoFar(progress, before)).toBe(stored);
  });
});

describe("folderUploadReport", () => {
  const counts = (c: Partial<Counts>): Counts => ({ ...ZERO_COUNTS, ...c });
  const rejected = (reason: string): ProblemOutcome => ({ kind: "rejected", name: "x", reason });
  const failed = (reason: string): ProblemOutcome => ({ kind: "failed", name: "y", reason });
  it.each<[string, number, Counts, ProblemOutcome[], ReturnType<typeof folderUploadReport>]>([
    ["all added", 3, counts({ uploaded: 3 }), [], { tone: "success", title: "Uploaded 3 file(s)" }],
    ["an empty folder", 0, counts({}), [], { tone: "info", title: "Uploaded 0 file(s)", description: EMPTY_FOLDER_TEXT }],
    [
      "everything already there",
      0,
      counts({ duplicate: 6 }),
      [],
      { tone: "info", title: "Uploaded 0 file(s)", description: "Not uploaded: 6 already in the workspace with the same content." },
    ],
    [
      "some added, names taken",
      2,
      counts({ uploaded: 2, name_conflict: 1 }),
      [],
      { tone: "success", title: "Uploaded 2 file(s)", description: "Not uploaded: 1 with a name already taken in this folder." },
    ],
    [
      "some added, some refused for two reasons",
      1,
      counts({ uploaded: 1, rejected: 2 }),
      [rejected("exceeds 100 MB size cap"), rejected("name too long (max 255 chars)")],
      {
        tone: "warning",
        title: "Uploaded 1 file(s)",
        description: "Not uploaded: 2 refused: x (exceeds 100 MB size cap), x (name too long (max 255 chars)).",
        untilRead: true,
      },
    ],
    [
      "none added, all failed",
      0,
      counts({ failed: 2 }),
      [failed("upload failed: HTTP 500"), failed("upload failed: HTTP 500")],
      {
        tone: "error",
        title: "Uploaded 0 file(s)",
        description: "Not uploaded: 2 failed: y (upload failed: HTTP 500), y (upload failed: HTTP 500).",
        untilRead: true,
      },
    ],
  ])("%s", (_what, added, c, problems, report) => {
    expect(folderUploadReport(added, c, problems)).toEqual(report);
  });

  it("names the first files of a kind and counts the rest", () => {
    const many = Array.from({ length: NAMED_FILES + 2 }, (_, i): ProblemOutcome => ({ kind: "rejected", name: `f${i}`, reason: "r" }));
    const { description } = folderUploadReport(0, counts({ rejected: many.length }), many);
    const named = Array.from({ length: NAMED_FILES }, (_, i) => `f${i} (r)`).join(", ");
    expect(description).toBe(`Not uploaded: ${many.length} refused: ${named} and 2 more.`);
  });

  it.each<[string, number, Counts, number, ReturnType<typeof folderUploadReport>]>([
    [
      "files not started",
      20,
      counts({ uploaded: 20 }),
      40,
      { tone: "info", title: "Upload cancelled: 20 file(s) uploaded, 40 not uploaded", description: "Not uploaded: 40 not started (cancelled).", untilRead: true },
    ],
    [
      "not started, and one already there",
      1,
      counts({ uploaded: 1, duplicate: 1 }),
      8,
      {
        tone: "info",
        title: "Upload cancelled: 1 file(s) uploaded, 9 not uploaded",
        description: "Not uploaded: 8 not started (cancelled); 1 already in the workspace with the same content.",
        untilRead: true,
      },
    ],
    [
      "nothing stored before the cancel",
      0,
      counts({}),
      5,
      { tone: "info", title: "Upload cancelled: 0 file(s) uploaded, 5 not uploaded", description: "Not uploaded: 5 not started (cancelled).", untilRead: true },
    ],
  ])("a cancelled upload: %s", (_what, added, c, cancelled, report) => {
    expect(folderUploadReport(added, c, [], cancelled)).toEqual(report);
  });
});
