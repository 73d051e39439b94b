// What a folder upload tells the member when it ends: how many files were
// added, and what was left out and why (files a cancel did not start,
// content already in the workspace, a name already taken, a refused or
// failed file, each of these named with its reason). An upload that added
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
  // It names files or says an upload was cut short: it stays until the
  // member closes it.
  untilRead?: boolean;
}

export const EMPTY_FOLDER_TEXT = "The folder holds no files to upload (hidden files are left out).";

type Kind = Extract<BatchEntryOutcome["kind"], "rejected" | "failed">;

// The files of `kind` the report names one by one; past them it counts.
export const NAMED_FILES = 10;

// The files of `kind`, each with its reason: ": a.txt (reason), b.txt
// (reason)", and " and N more" past NAMED_FILES.
function filesOf(problems: readonly ProblemOutcome[], kind: Kind): string {
  const files = problems.flatMap((p) => (p.kind === kind ? [`${p.name} (${p.reason})`] : []));
  if (files.length === 0) return "";
  const more = files.length > NAMED_FILES ? ` and ${files.length - NAMED_FILES} more` : "";
  return ": " + files.slice(0, NAMED_FILES).join(", ") + more;
}

// `added`: the files the upload's answer says were added; `cancelled`: the
// files a cancel of the member's stopped before they started (the core's
// closing progress event), 0 when the upload ran to its end.
export function folderUploadReport(
  added: number,
  counts: Readonly<Counts>,
  problems: readonly ProblemOutcome[],
  cancelled = 0,
): UploadReport {
  const left: string[] = [];
  if (cancelled > 0) left.push(`${cancelled} not started (cancelled)`);
  if (counts.duplicate > 0) left.push(`${counts.duplicate} already in the workspace with the same content`);
  if (counts.name_conflict > 0) left.push(`${counts.name_conflict} with a name already taken in this folder`);
  if (counts.rejected > 0) left.push(`${counts.rejected} refused${filesOf(problems, "rejected")}`);
  if (counts.failed > 0) left.push(`${counts.failed} failed${filesOf(problems, "failed")}`);
  const troubled = counts.rejected + counts.failed > 0;
  if (cancelled > 0) {
    const notUploaded = cancelled + counts.duplicate + counts.name_conflict + counts.rejected + counts.failed;
    return {
      tone: troubled ? "warning" : "info",
      title: `Upload cancelled: ${added} file(s) uploaded, ${notUploaded} not uploaded`,
      description: "Not uploaded: " + left.join("; ") + ".",
      untilRead: true,
    };
  }
  const title = `Uploaded ${added} file(s)`;
  if (left.length === 0) {
    return added > 0 ? { tone: "success", title } : { tone: "info", title, description: EMPTY_FOLDER_TEXT };
  }
  const description = "Not uploaded: " + left.join("; ") + ".";
  if (added > 0) return { tone: troubled ? "warning" : "success", title, description, ...(troubled && { untilRead: true }) };
  return { tone: troubled ? "error" : "info", title, description, ...(troubled && { untilRead: true }) };
}
