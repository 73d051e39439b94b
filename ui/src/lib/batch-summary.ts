// The running summary of one multi-item upload: the latest progress, six
// counters by outcome kind and the problem entries in order of arrival. Each
// event gives a new summary (so React state takes it as a functional update)
// and copies at most one small block of problems, which keeps a batch of n
// events O(n) whatever its size.
//
// `BatchGate` says which batch of the page is running. It is set the moment a
// batch starts and ends, before any of its events can arrive, so every event
// is taken or ignored by the batch that was running when it arrived.
import type { BatchEntryOutcome, UploadProgress } from "./api";

export interface Counts {
  uploaded: number;
  reused: number;
  duplicate: number;
  name_conflict: number;
  rejected: number;
  failed: number;
}

export const ZERO_COUNTS: Readonly<Counts> = Object.freeze({
  uploaded: 0,
  reused: 0,
  duplicate: 0,
  name_conflict: 0,
  rejected: 0,
  failed: 0,
});

const COUNTER: Record<BatchEntryOutcome["kind"], keyof Counts> = {
  uploaded: "uploaded",
  blob_reused: "reused",
  skipped_duplicate: "duplicate",
  skipped_name_conflict: "name_conflict",
  rejected: "rejected",
  failed: "failed",
};

export type ProblemOutcome = Extract<BatchEntryOutcome, { kind: "failed" | "rejected" | "skipped_name_conflict" }>;

export function isProblem(outcome: BatchEntryOutcome): outcome is ProblemOutcome {
  return outcome.kind === "failed" || outcome.kind === "rejected" || outcome.kind === "skipped_name_conflict";
}

// Problems in blocks of PROBLEM_BLOCK: a full block never changes again, so
// the list can skip drawing it anew.
export const PROBLEM_BLOCK = 64;

export interface ProblemLog {
  readonly full: readonly (readonly ProblemOutcome[])[];
  readonly open: readonly ProblemOutcome[];
}

export interface BatchSummary {
  readonly batch: number;
  readonly progress: UploadProgress | null;
  readonly counts: Readonly<Counts>;
  readonly outcomes: number;
  readonly problems: ProblemLog;
}

const NO_PROBLEMS: ProblemLog = { full: [], open: [] };

export function emptySummary(batch: number): BatchSummary {
  return { batch, progress: null, counts: ZERO_COUNTS, outcomes: 0, problems: NO_PROBLEMS };
}

function withProblem(log: ProblemLog, outcome: ProblemOutcome): ProblemLog {
  const open = [...log.open, outcome];
  return open.length === PROBLEM_BLOCK ? { full: [...log.full, open], open: [] } : { full: log.full, open };
}

export function addOutcome(summary: BatchSummary, outcome: BatchEntryOutcome): BatchSummary {
  const key = COUNTER[outcome.kind];
  return {
    ...summary,
    counts: { ...summary.counts, [key]: summary.counts[key] + 1 },
    outcomes: summary.outcomes + 1,
    problems: isProblem(outcome) ? withProblem(summary.problems, outcome) : summary.problems,
  };
}

// The latest event received stands, whatever its count.
export function setProgress(summary: BatchSummary, progress: UploadProgress): BatchSummary {
  return { ...summary, progress };
}

export function problemBlocks(log: ProblemLog): readonly (readonly ProblemOutcome[])[] {
  return log.open.length > 0 ? [...log.full, log.open] : log.full;
}

export function hasProblems(counts: Readonly<Counts>): boolean {
  return counts.failed + counts.rejected + counts.name_conflict > 0;
}

export interface BatchFigures {
  total: number;
  completed: number;
  fraction: number;
}

// Without a progress event the outcomes stand for both figures.
export function batchFigures(summary: BatchSummary): BatchFigures {
  const total = summary.progress ? summary.progress.total : summary.outcomes;
  const completed = summary.progress ? summary.progress.completed : summary.outcomes;
  return { total, completed, fraction: total > 0 ? Math.min(completed / total, 1) : 0 };
}

export class BatchGate {
  private latest = 0;
  private active = false;

  // Starts the next batch and gives its number.
  begin(): number {
    this.latest += 1;
    this.active = true;
    return this.latest;
  }

  end(): void {
    this.active = false;
  }

  // The number of the running batch, or null between batches.
  get running(): number | null {
    return this.active ? this.latest : null;
  }

  // The number of the batch started last, running or not.
  get last(): number {
    return this.latest;
  }
}
