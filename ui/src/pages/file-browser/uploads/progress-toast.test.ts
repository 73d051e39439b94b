import { describe, expect, it } from "vitest";

import { progressToastText } from "./progress-toast";

const p = (completed: number, total: number, failed = 0, currentFile = "") => ({
  completed,
  total,
  failed,
  skipped: 0,
  current_file: currentFile,
});

describe("progressToastText", () => {
  it.each([
    ["the first event", p(0, 10), { title: "Uploading 0/10 files...", description: "", done: false }],
    ["a file done", p(3, 10, 0, "b.txt"), { title: "Uploading 3/10 files...", description: "b.txt", done: false }],
    ["with a failure", p(3, 10, 1, "c.txt"), { title: "Uploading 3/10 files... (1 failed)", description: "c.txt", done: false }],
    ["the end", p(10, 10, 1, "j.txt"), { title: "Uploaded 9 of 10 files", done: true }],
    ["an empty folder", p(0, 0), { title: "Uploaded 0 of 0 files", done: true }],
  ])("%s", (_name, progress, text) => {
    expect(progressToastText(progress)).toEqual(text);
  });
});
