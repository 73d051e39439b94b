// A lock of the member's that a teammate broke. A refresh that finds a file
// the member held now free or held by another tells so once per break, with
// who broke it and why (from the file's history) and where the copy is
// kept, whether or not the copy holds edits. A history that does not show
// the break yet (the breaker writes it just after freeing the file) or
// cannot be read is asked again a few times.
import { toast } from "sonner";

import { failureText, withName } from "@/components/ToastText";
import { api, type FileInfo, type LockHistoryEntry } from "@/lib/api";
import { parseRfc3339 } from "@/lib/intl-time";
import { UNTIL_READ } from "@/lib/toasts";

import { copyPath } from "./workspace-paths";

// Looks at the history for a break it does not show yet, the first
// included, BREAK_RETRY_MS apart.
export const BREAK_LOOKUPS = 3;

export function brokenLockText(name: string, holder: string, reason: string | null, path: string): string {
  const why = reason !== null && reason !== "" ? ": " + reason : "";
  return `Your lock on ${name} was broken by ${holder}${why}. Your copy is kept at ${path}.`;
}

export function heldNowText(name: string, holder: string, path: string): string {
  return `Your lock on ${name} is gone: ${holder} has the file checked out now. Your copy is kept at ${path}.`;
}

export function goneLockText(name: string, path: string): string {
  return `Your lock on ${name} is gone: it was broken, or released from another window. Your copy is kept at ${path}.`;
}

// `version`: the version the check-in saved, or null when the copy held no
// changes (nothing was saved).
export function savedAfterBreakText(name: string, holder: string, reason: string | null, version: number | null): string {
  const why = reason !== null && reason !== "" ? ": " + reason : "";
  const saved = version !== null ? `Your changes were saved as version ${version}.` : "Your copy had no changes, so nothing was saved.";
  return `Your lock on ${name} was broken by ${holder}${why}. ${saved}`;
}

type LockedRow = Pick<FileInfo, "file_id" | "name" | "locked_at">;

// One toast per break of the member's lock, whoever tells it first: a
// refresh that shows the lock lost, or the check-in that met the break.
function breakToastId(file: LockedRow): string {
  return "lock-broken-" + file.file_id + "-" + (file.locked_at ?? "");
}

// A check-in of `file` (its row as the member chose it) went through after a
// teammate broke the member's lock (`entry`, the break as the history keeps
// it), saving `version` (null: the copy was unchanged): told at once, in
// place of anything this watch told of that break.
export function tellBreakMetByCheckin(file: LockedRow, entry: LockHistoryEntry, version: number | null): void {
  toast.warning(withName(savedAfterBreakText(file.name, entry.by, entry.reason ?? null, version), file.name), {
    id: breakToastId(file),
    ...UNTIL_READ,
  });
}

// Files that were the member's in `before` and are now free or another's.
// Files the member let go in this page (check-in, discard) are left out.
export function lostLocks(
  before: readonly FileInfo[],
  after: readonly FileInfo[],
  releasedHere: ReadonlySet<string>,
): FileInfo[] {
  const now = new Map(after.map((f) => [f.file_id, f]));
  return before.filter((f) => {
    if (f.status !== "LockedByYou" || releasedHere.has(f.file_id)) return false;
    const next = now.get(f.file_id);
    return next !== undefined && (next.status === "Available" || next.status === "LockedByOther");
  });
}

export type LockEnd = { kind: "broken"; entry: LockHistoryEntry } | { kind: "released" } | { kind: "unknown" };

// A time the core wrote, in milliseconds; NaN, which is neither before nor
// after any time, when it does not read.
const timeMs = (text: string) => parseRfc3339(text) ?? Number.NaN;

// How the member's lock taken at `lockedAt` ended, by the newest release in
// the history since then: a break, a release of the member's own (another
// window, the tray, a second run), or nothing the history says yet.
export function lockEnd(history: readonly LockHistoryEntry[], lockedAt: string | null | undefined): LockEnd {
  const since = lockedAt ? timeMs(lockedAt) : Number.NaN;
  let newest: LockHistoryEntry | null = null;
  for (const entry of history) {
    if (entry.action === "locked") continue;
    if (!Number.isNaN(since) && timeMs(entry.at) < since) continue;
    if (newest === null || timeMs(entry.at) >= timeMs(newest.at)) newest = entry;
  }
  if (newest === null) return { kind: "unknown" };
  return newest.action === "force_unlocked" ? { kind: "broken", entry: newest } : { kind: "released" };
}

export const BREAK_RETRY_MS = 5_000;

const pause = (ms: number) => new Promise<void>((resolve) => window.setTimeout(resolve, ms));

// Tells the member about a lock of theirs that the latest listing shows lost
// (`current`: the file's row in it): with who and why once the history says
// so, looking again a few times while it says nothing yet (or cannot be
// read); the last look tells what the listing shows. Nothing for a lock the
// member released elsewhere, or once the page closed.
export async function reportBreak(file: FileInfo, current: FileInfo | undefined, isOpen: () => boolean): Promise<void> {
  let end: LockEnd = { kind: "unknown" };
  for (let look = 1; look <= BREAK_LOOKUPS; look++) {
    if (look > 1) await pause(BREAK_RETRY_MS);
    if (!isOpen()) return;
    try {
      end = lockEnd(await api.getFileHistory(file.file_id), file.locked_at);
    } catch {
      end = { kind: "unknown" };
    }
    if (end.kind !== "unknown") break;
  }
  if (end.kind === "released" || !isOpen()) return;
  const { path, real } = await copyPath(file.name);
  let text: string;
  if (end.kind === "broken") text = brokenLockText(file.name, end.entry.by, end.entry.reason ?? null, path);
  else if (current?.status === "LockedByOther" && current.locked_by) text = heldNowText(file.name, current.locked_by, path);
  else text = goneLockText(file.name, path);
  // It says where the member's copy is kept: it stays until the member
  // closes it (it never covers the list, which leaves the toasts their room).
  toast.warning(withName(text, file.name, path), {
    id: breakToastId(file),
    ...UNTIL_READ,
    action: real
      ? {
          label: "Show in folder",
          onClick: () => {
            api.revealFile(path).catch((e: unknown) => toast.error(failureText(e)));
          },
        }
      : undefined,
  });
}
