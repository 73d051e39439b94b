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
    ["the first event", p(0, 10), { title: "Uploading 0/10 files...", description: "", done: false, cancel: true }],
    ["a file done", p(3, 10, 0, "b.txt"), { title: "Uploading 3/10 files...", description: "b.txt", done: false, cancel: true }],
    ["with a failure", p(3, 10, 1, "c.txt"), { title: "Uploading 3/10 files... (1 failed)", description: "c.txt", done: false, cancel: true }],
    ["the end", p(10, 10, 1, "j.txt"), { title: "Uploaded 9 of 10 files", done: true, cancel: false }],
    ["an empty folder", p(0, 0), { title: "Uploaded 0 of 0 files", done: true, cancel: false }],
    ["every file already in the workspace", p(6, 6, 0, "f.txt", 6), { title: "Uploaded 0 of 6 files", done: true, cancel: false }],
  ])("%s", (_name, progress, text) => {
    expect(progressToastText(progress)).toEqual(text);
  });

  it.each([
    ["a file under way finishes", p(4, 10, 0, "d.txt"), { title: "Cancelling: 4/10 files done...", description: "d.txt", done: false, cancel: false }],
    [
      "the core's closing event",
      { ...p(5, 10), cancelled: 5 },
      { title: "Upload cancelled: 5 of 10 files not started", description: "Finishing the files under way…", done: false, cancel: false },
    ],
    // A cancel that came once every file had ended stopped nothing.
    ["the last file ends", p(10, 10, 0, "j.txt"), { title: "Uploaded 10 of 10 files", done: true, cancel: false }],
  ])("after a cancel, %s: no Cancel again", (_name, progress, text) => {
    expect(progressToastText(progress, 0, true)).toEqual(text);
  });

  it("counts names refused before the run apart from duplicates", () => {
    expect(progressToastText(p(2, 2, 0, "b.txt", 3), 2).title).toBe("Uploaded 1 of 2 files");
  });
});
