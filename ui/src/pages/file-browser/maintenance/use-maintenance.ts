// The workspace-wide actions of the page: the backup, the two storage
// clean-ups and disconnecting. Each reports its end through a toast; none
// reports anything after the page has closed. The backup shows how far it
// has come (files done of files) in a toast while it runs.
import { useCallback, useEffect, useRef, useState } from "react";
import { toast } from "sonner";

import { failureText } from "@/components/ToastText";
import { api, type BackupProgress, type BackupSkippedFile, type FileInfo } from "@/lib/api";
import { useCoreEvent, useLatest } from "@/lib/core-event";
import { checkedOutCount } from "@/lib/file-helpers";
import { frameQueue } from "@/lib/frame-queue";
import { openDialog } from "@/lib/shell";
import { loadingToast, UNTIL_READ } from "@/lib/toasts";

import { ask } from "../ask";

export const GC_QUESTION =
  "Remove encrypted blobs that no file refers to? A teammate's upload that is still running can fail if it has taken longer than five minutes.";

export function disconnectQuestion(count: number): string {
  return `You have ${count} file(s) checked out. Their locks will remain until they expire. Disconnect anyway?`;
}

// What a backup tells: how many files it saved, and each file it left out
// with the reason the core gave.
export function backupTexts(
  saved: number,
  skipped: readonly BackupSkippedFile[],
): { done: string; short: string | null; why: string } {
  return {
    done: `Backup complete: ${saved} file(s) saved`,
    short: skipped.length > 0 ? `${skipped.length} file(s) could not be backed up.` : null,
    why: skipped.map((s) => `${s.name}: ${s.reason}`).join("; "),
  };
}

export const BACKUP_PROGRESS_TOAST_ID = "backup-progress";
// The folder picker's title for "Backup All".
export const BACKUP_FOLDER_TITLE = "Choose a folder for the backup";

// "Backing up 12 of 4207 files…", with the file just handled under it.
export function backupProgressText(p: BackupProgress): { title: string; description?: string } {
  const title = `Backing up ${p.completed} of ${p.total} files…`;
  return p.current_file === "" ? { title } : { title, description: p.current_file };
}

export function gcText(removed: number): string {
  return removed > 0 ? `Cleaned up ${removed} orphaned file(s)` : "Storage is clean — nothing to remove";
}

export function staleLocksText(released: number): string {
  if (released === 0) return "No stale locks — your team is in sync.";
  return `Released ${released} stale lock${released === 1 ? "" : "s"}`;
}

export interface MaintenanceHost {
  files: readonly FileInfo[];
  refresh: () => Promise<void>;
  isOpen: { readonly current: boolean };
  onDisconnect: () => void;
}

export interface Maintenance {
  handleBackupAll: () => Promise<void>;
  backupRunning: boolean;
  handleGarbageCollect: () => Promise<void>;
  handleReleaseStaleLocks: () => Promise<void>;
  handleDisconnect: () => Promise<void>;
}

export function useMaintenance(host: MaintenanceHost): Maintenance {
  const latest = useLatest(host);
  const [backupRunning, setBackupRunning] = useState(false);
  const backupGuard = useRef(false);
  // Reads the latest host, so the handlers below may keep the first one.
  const open = useCallback(() => latest.current.isOpen.current, [latest]);

  // The running backup's progress toast: the latest event, folded in once a
  // frame (a backup of thousands of files sends as many events); closed by
  // the member, it stays closed until the backup ends.
  // The first event shows the toast at once, however short the backup.
  const backup = useRef({ running: false, hidden: false, shown: false });
  const showProgress = useCallback((p: BackupProgress) => {
    if (!backup.current.running || backup.current.hidden) return;
    backup.current.shown = true;
    const { title, description } = backupProgressText(p);
    loadingToast(title, {
      id: BACKUP_PROGRESS_TOAST_ID,
      description,
      onDismiss: () => {
        if (backup.current.running) backup.current.hidden = true;
      },
    });
  }, []);
  const [progressQueue] = useState(() => frameQueue<BackupProgress>((events) => showProgress(events[events.length - 1])));
  useEffect(() => () => progressQueue.cancel(), [progressQueue]);
  useCoreEvent("backup_progress", (p) => {
    if (!backup.current.running) return;
    if (backup.current.shown) progressQueue.push(p);
    else showProgress(p);
  });

  const handleBackupAll = useCallback(async () => {
    if (backupGuard.current) return;
    backupGuard.current = true;
    try {
      const folder = await openDialog({ directory: true, title: BACKUP_FOLDER_TITLE }).catch(() => null);
      if (folder === null) return;
      setBackupRunning(true);
      backup.current = { running: true, hidden: false, shown: false };
      try {
        const result = await api.backupAll(folder);
        backup.current.running = false;
        progressQueue.cancel();
        toast.dismiss(BACKUP_PROGRESS_TOAST_ID);
        if (!open()) return;
        const { saved, skipped } = result;
        const texts = backupTexts(saved.length, skipped);
        // A backup that saved nothing of what it was to save is no success.
        if (saved.length > 0 || skipped.length === 0) toast.success(texts.done);
        else toast.error(texts.done);
        // It names the files left out: it stays until read.
        if (texts.short !== null) toast.warning(texts.short, { description: texts.why, ...UNTIL_READ });
      } catch (reason) {
        backup.current.running = false;
        progressQueue.cancel();
        toast.dismiss(BACKUP_PROGRESS_TOAST_ID);
        if (open()) toast.error(failureText(reason));
      }
    } finally {
      backupGuard.current = false;
      backup.current.running = false;
      setBackupRunning(false);
    }
  }, [open, progressQueue]);

  const handleGarbageCollect = useCallback(async () => {
    if (!(await ask(GC_QUESTION, "Clean up"))) return;
    try {
      const removed = await api.garbageCollect();
      if (open()) toast.success(gcText(removed));
    } catch (reason) {
      if (open()) toast.error(failureText(reason));
    }
  }, [open]);

  const handleReleaseStaleLocks = useCallback(async () => {
    try {
      const released = await api.cleanupStaleLocks();
      if (!open()) return;
      toast.success(staleLocksText(released));
      void latest.current.refresh();
    } catch (reason) {
      if (open()) toast.error(failureText(reason));
    }
  }, [latest, open]);

  const handleDisconnect = useCallback(async () => {
    const count = checkedOutCount(latest.current.files);
    if (count > 0 && !(await ask(disconnectQuestion(count), "Disconnect"))) return;
    try {
      await api.disconnect();
    } catch {
      // only the command channel refuses it: the page stays as it was
      return;
    }
    if (open()) latest.current.onDisconnect();
  }, [latest, open]);

  return { handleBackupAll, backupRunning, handleGarbageCollect, handleReleaseStaleLocks, handleDisconnect };
}
