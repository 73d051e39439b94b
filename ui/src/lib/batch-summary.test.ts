import { describe, expect, it } from "vitest";

import type { BatchEntryOutcome } from "./api";
import {
  addOutcome,
  batchFigures,
  BatchGate,
  emptySummary,
  hasProblems,
  PROBLEM_BLOCK,
  problemBlocks,
  setProgress,
  ZERO_COUNTS,
  type BatchSummary,
} from "./batch-summary";

const OUTCOMES: [BatchEntryOutcome, keyof typeof ZERO_COUNTS, boolean][] = [
  [{ kind: "uploaded", file_id: "a", name: "a.txt", size: 1 }, "uploaded", false],
  [{ kind: "blob_reused", file_id: "b", name: "b.txt", size: 1 }, "reused", false],
  [{ kind: "skipped_duplicate", file_id: "c", name: "c.txt", existing_name: "old.txt" }, "duplicate", false],
  [{ kind: "skipped_name_conflict", name: "d.txt" }, "name_conflict", true],
  [{ kind: "rejected", name: "e.txt", reason: "exceeds 100 MB size cap" }, "rejected", true],
  [{ kind: "failed", name: "f.txt", reason: "upload failed: HTTP 500" }, "failed", true],
];

const after = (...outcomes: BatchEntryOutcome[]): BatchSummary => outcomes.reduce(addOutcome, emptySummary(1));

describe("outcomes", () => {
  it.each(OUTCOMES)("%j counts as %s (problem: %s)", (outcome, counter, problem) => {
    const s = after(outcome);
    expect(s.counts).toEqual({ ...ZERO_COUNTS, [counter]: 1 });
    expect(problemBlocks(s.problems).flat()).toEqual(problem ? [outcome] : []);
    expect(hasProblems(s.counts)).toBe(problem);
  });

  it("counts a second outcome of the same file again", () => {
    const up = OUTCOMES[0][0];
    const s = after(up, { kind: "skipped_duplicate", file_id: "a", name: "a.txt", existing_name: "a.txt" });
    expect(s.counts).toEqual({ ...ZERO_COUNTS, uploaded: 1, duplicate: 1 });
    expect(s.outcomes).toBe(2);
  });

  it("keeps problems in arrival order across blocks, leaving full blocks untouched", () => {
    const fails = Array.from({ length: PROBLEM_BLOCK * 2 + 3 }, (_, i): BatchEntryOutcome => ({
      kind: "failed",
      name: `f${i}`,
      reason: "r",
    }));
    let s = emptySummary(1);
    const seen: unknown[] = [];
    for (const f of fails) {
      s = addOutcome(s, f);
      seen.push(s.problems.full[0]);
    }
    const blocks = problemBlocks(s.problems);
    expect(blocks.map((b) => b.length)).toEqual([PROBLEM_BLOCK, PROBLEM_BLOCK, 3]);
    expect(blocks.flat().map((p) => p.name)).toEqual(fails.map((f) => f.name));
    // The first block is the same object from the moment it filled up.
    expect(new Set(seen.slice(PROBLEM_BLOCK - 1)).size).toBe(1);
  });

  it("never changes the summary it was given", () => {
    const s = after(OUTCOMES[5][0]);
    const copy = JSON.stringify(s);
    addOutcome(s, OUTCOMES[4][0]);
    setProgress(s, { completed: 1, total: 2, current_file: "x", skipped: 0, failed: 1 });
    expect(JSON.stringify(s)).toBe(copy);
  });
});

describe("batchFigures", () => {
  const progress = (completed: number, total: number) => ({ completed, total, current_file: "", skipped: 0, failed: 0 });
  it.each([
    ["nothing yet", emptySummary(1), { total: 0, completed: 0, fraction: 0 }],
    ["outcomes only", after(OUTCOMES[0][0], OUTCOMES[1][0]), { total: 2, completed: 2, fraction: 1 }],
    ["a progress", setProgress(after(OUTCOMES[0][0]), progress(1, 4)), { total: 4, completed: 1, fraction: 0.25 }],
    ["an empty batch", setProgress(emptySummary(1), progress(0, 0)), { total: 0, completed: 0, fraction: 0 }],
    ["more done than total", setProgress(emptySummary(1), progress(5, 4)), { total: 4, completed: 5, fraction: 1 }],
  ])("%s", (_name, s, figures) => {
    expect(batchFigures(s)).toEqual(figures);
  });

  it("takes the latest progress received, not the highest", () => {
    const s = setProgress(setProgress(emptySummary(1), progress(3, 4)), progress(2, 4));
    expect(batchFigures(s).completed).toBe(2);
  });
});

describe("BatchGate", () => {
  it("numbers batches and is closed between them", () => {
    const gate = new BatchGate();
    expect(gate.running).toBeNull();
    expect(gate.begin()).toBe(1);
    expect([gate.running, gate.last]).toEqual([1, 1]);
    gate.end();
    expect([gate.running, gate.last]).toEqual([null, 1]);
    expect(gate.begin()).toBe(2);
  });
});
