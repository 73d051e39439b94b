// A lock of the member's that a teammate broke. A refresh that finds a file
// the member held now free or held by another, while the member's copy
// still holds edits, tells so once per break, with who broke it and why
// (from the file's history) and where the copy is kept.
import { toast } from "sonner";

import { api, type FileInfo, type LockHistoryEntry } from "@/lib/api";
import { friendlyError } from "@/lib/file-helpers";

import { copyPath } from "./workspace-paths";

export const BREAK_TOAST_MS = 30_000;

export function brokenLockText(name: string, holder: string, reason: string | null, path: string): string {
  const why = reason !== null && reason !== "" ? ": " + reason : "";
  return `Your lock on ${name} was broken by ${holder}${why}. Your copy is kept at ${path}.`;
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

// The break that ended the member's lock taken at `lockedAt`: the newest
// release in the history since then, when it is a broken lock. Null when the
// member released it (another page, the tray, a second run) or the history
// does not say yet.
export function breakOf(history: readonly LockHistoryEntry[], lockedAt: string | null | undefined): LockHistoryEntry | null {
  const since = lockedAt ? Date.parse(lockedAt) : Number.NaN;
  let newest: LockHistoryEntry | null = null;
  for (const entry of history) {
    if (entry.action === "locked") continue;
    if (!Number.isNaN(since) && Date.parse(entry.at) < since) continue;
    if (newest === null || Date.parse(entry.at) >= Date.parse(newest.at)) newest = entry;
  }
  return newest?.action === "force_unlocked" ? newest : null;
}

export async function reportBreak(file: FileInfo, current: FileInfo | undefined): Promise<void> {
  let holder: string;
  let reason: string | null = null;
  try {
    const found = breakOf(await api.getFileHistory(file.file_id), file.locked_at);
    if (found === null) return;
    holder = found.by;
    reason = found.reason ?? null;
  } catch {
    // Without the history only a lock now held by another tells who.
    if (current?.status !== "LockedByOther" || !current.locked_by) return;
    holder = current.locked_by;
  }
  const { path, real } = await copyPath(file.name);
  toast.warning(brokenLockText(file.name, holder, reason, path), {
    id: "lock-broken-" + file.file_id + "-" + (file.locked_at ?? ""),
    duration: BREAK_TOAST_MS,
    action: real
      ? {
          label: "Show in folder",
          onClick: () => {
            api.revealFile(path).catch((e: unknown) => toast.error(friendlyError(e)));
          },
        }
      : undefined,
  });
}
