import { describe, expect, it } from "vitest";

import { progressToastText } from "./progress-toast";

const p = (completed: number, total: number, failed = 0, currentFile = "", skipped = 0) => ({
  completed,
  total,
  failed,
  skipped,
  current_file: currentFile,
});

describe("progressToastText", () => {
  it.each([
    ["the first event", p(0, 10), { title: "Uploading 0/10 files...", description: "", done: false }],
    ["a file done", p(3, 10, 0, "b.txt"), { title: "Uploading 3/10 files...", description: "b.txt", done: false }],
    ["with a failure", p(3, 10, 1, "c.txt"), { title: "Uploading 3/10 files... (1 failed)", description: "c.txt", done: false }],
    ["the end", p(10, 10, 1, "j.txt"), { title: "Uploaded 9 of 10 files", done: true }],
    ["an empty folder", p(0, 0), { title: "Uploaded 0 of 0 files", done: true }],
    ["every file already in the workspace", p(6, 6, 0, "f.txt", 6), { title: "Uploaded 0 of 6 files", done: true }],
  ])("%s", (_name, progress, text) => {
    expect(progressToastText(progress)).toEqual(text);
  });

  it("counts names refused before the run apart from duplicates", () => {
    expect(progressToastText(p(2, 2, 0, "b.txt", 3), 2).title).toBe("Uploaded 1 of 2 files");
  });
});
