// What a folder upload tells the member when it ends: how many files were
// added, and what was left out and why (content already in the workspace, a
// name already taken, a refused or failed file). An upload that added
// nothing is no success.
import type { BatchEntryOutcome, UploadProgress } from "./api";
import type { Counts, ProblemOutcome } from "./batch-summary";

// The files stored so far of a running batch, from its latest progress:
// every file that ended, less the failed ones and those skipped as
// duplicates (the progress's `skipped` also counts the names refused before
// any file ran, which the opening event gives as `skippedBefore`).
export function storedSoFar(p: UploadProgress, skippedBefore: number): number {
  const duplicates = Math.max(0, p.skipped - skippedBefore);
  return Math.max(0, p.completed - p.failed - duplicates);
}

export type ReportTone = "success" | "info" | "warning" | "error";

export interface UploadReport {
  tone: ReportTone;
  title: string;
  description?: string;
}

export const EMPTY_FOLDER_TEXT = "The folder holds no files to upload (hidden files are left out).";

type Kind = Extract<BatchEntryOutcome["kind"], "rejected" | "failed">;

// The reason of the first problem of `kind`, with a note when others differ.
function reasonOf(problems: readonly ProblemOutcome[], kind: Kind): string {
  const reasons = problems.flatMap((p) => (p.kind === kind ? [p.reason] : []));
  if (reasons.length === 0) return "";
  const others = reasons.some((r) => r !== reasons[0]) ? " and other reasons" : "";
  return ` (${reasons[0]}${others})`;
}

// `added`: the files the upload's answer says were added.
export function folderUploadReport(added: number, counts: Readonly<Counts>, problems: readonly ProblemOutcome[]): UploadReport {
  const title = `Uploaded ${added} file(s)`;
  const left: string[] = [];
  if (counts.duplicate > 0) left.push(`${counts.duplicate} already in the workspace with the same content`);
  if (counts.name_conflict > 0) left.push(`${counts.name_conflict} with a name already taken in this folder`);
  if (counts.rejected > 0) left.push(`${counts.rejected} refused${reasonOf(problems, "rejected")}`);
  if (counts.failed > 0) left.push(`${counts.failed} failed${reasonOf(problems, "failed")}`);
  const troubled = counts.rejected + counts.failed > 0;
  if (left.length === 0) {
    return added > 0 ? { tone: "success", title } : { tone: "info", title, description: EMPTY_FOLDER_TEXT };
  }
  const description = "Not uploaded: " + left.join("; ") + ".";
  if (added > 0) return { tone: troubled ? "warning" : "success", title, description };
  return { tone: troubled ? "error" : "info", title, description };
}
