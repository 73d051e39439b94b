// The page's picture of the workspace and its one reload routine, `refresh`:
// the file list, the folder list and the local-modification check, with how
// fresh they are. Opening the page starts a refresh and a timer that repeats
// it every minute until the page closes.
import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { toast } from "sonner";

import { failureText } from "@/components/ToastText";
import { api, type FileInfo } from "@/lib/api";
import { CommandError } from "@/lib/command-error";

import { lostLocks, reportBreak } from "./lock-breaks";

export const REFRESH_INTERVAL_MS = 60_000;

// The longest the core waits for one storage operation. A listing that has
// not answered by then counts as a failed refresh, with the text the core
// gives a storage request that ran out of time; its late answer is dropped.
export const OPERATION_BOUND_MS = 30_000;
export const NO_ANSWER_TEXT = "S3 operation failed: Connection timed out. Check your network and endpoint URL.";

// Told as the core tells a storage request that ran out of time.
class NoAnswer extends CommandError {
  constructor() {
    super(NO_ANSWER_TEXT, "storage", { cause: "timeout", storage_text: NO_ANSWER_TEXT });
  }
}

function withinBound<T>(work: Promise<T>): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = window.setTimeout(() => reject(new NoAnswer()), OPERATION_BOUND_MS);
    work.then(
      (value) => {
        window.clearTimeout(timer);
        resolve(value);
      },
      (reason: unknown) => {
        window.clearTimeout(timer);
        reject(reason);
      },
    );
  });
}

const NO_IDS: ReadonlySet<string> = new Set();

export interface FileListState {
  files: readonly FileInfo[];
  folders: readonly string[];
  isSyncing: boolean;
  isFirstLoad: boolean;
  lastSyncedAt: Date | null;
  syncFailed: boolean;
  syncFailCount: number;
  modifiedFileIds: ReadonlySet<string>;
}

export interface FileList extends FileListState {
  // Completes when the list, the folders and the modification check have
  // been applied (or dropped as outdated); never rejects.
  refresh: () => Promise<void>;
  // A folder created in the page; it lasts until the next successful listing.
  // The list stays in code-unit order.
  addFolder: (name: string) => void;
  // A folder taken out of the page's list; a listing that still holds files
  // of it brings it back.
  removeFolder: (name: string) => void;
  // True while the page is open.
  isOpen: RefObject<boolean>;
  // Shows a change the core has already made (a checkout it answered) in the
  // row at once; a refresh started before it no longer applies its older
  // picture.
  patchFile: (fileId: string, changes: Partial<FileInfo>) => void;
  // The member let go of this file's lock in the page (check-in, discard):
  // the next listing that shows it free is no broken lock.
  noteReleased: (fileId: string) => void;
  // The letting go failed: a listing that shows the file free again tells
  // of a broken lock.
  forgetReleased: (fileId: string) => void;
}

export function useFileList(): FileList {
  const [files, setFiles] = useState<readonly FileInfo[]>([]);
  const [folders, setFolders] = useState<readonly string[]>([]);
  const [isSyncing, setIsSyncing] = useState(false);
  const [isFirstLoad, setIsFirstLoad] = useState(true);
  const [lastSyncedAt, setLastSyncedAt] = useState<Date | null>(null);
  const [syncFailed, setSyncFailed] = useState(false);
  const [syncFailCount, setSyncFailCount] = useState(0);
  const [modifiedFileIds, setModifiedFileIds] = useState<ReadonlySet<string>>(NO_IDS);

  // Refreshes overlap (the timer, the tray, the shortcut and actions each
  // start one). Each takes a number; a result is applied only while no
  // refresh started later has applied its own, so a slow old answer never
  // overwrites a newer picture.
  const started = useRef(0);
  const applied = useRef(0);
  const firstLoad = useRef(true);
  const open = useRef(true);
  // The picture the latest applied listing (or patch) gave, for telling which
  // of the member's locks a teammate broke since.
  const shownFiles = useRef<readonly FileInfo[]>([]);
  const releasedHere = useRef(new Set<string>());

  const refresh = useCallback(async () => {
    const seq = ++started.current;
    setIsSyncing(true);
    const current = () => open.current && applied.current <= seq;
    try {
      let listed: [FileInfo[], string[]];
      try {
        listed = await withinBound(Promise.all([api.listFiles(), api.listFolders()]));
      } catch (reason) {
        if (!current()) return;
        applied.current = seq;
        setSyncFailed(true);
        setSyncFailCount((n) => n + 1);
        if (firstLoad.current) toast.error(failureText(reason));
        return;
      }
      if (!current()) return;
      applied.current = seq;
      const [nextFiles, nextFolders] = listed;
      // The member hears of a lock of theirs that a teammate broke as the
      // row shows it free, with or without edits in the copy.
      for (const file of lostLocks(shownFiles.current, nextFiles, releasedHere.current)) {
        void reportBreak(file, nextFiles.find((f) => f.file_id === file.file_id), () => open.current);
      }
      shownFiles.current = nextFiles;
      for (const f of nextFiles) if (f.status === "LockedByYou") releasedHere.current.delete(f.file_id);
      setFiles(nextFiles);
      setFolders(nextFolders);
      setLastSyncedAt(new Date());
      setSyncFailed(false);
      setSyncFailCount(0);
      firstLoad.current = false;
      setIsFirstLoad(false);

      // The member's own copies in one call.
      const mine = nextFiles.filter((f) => f.status === "LockedByYou").map((f) => f.file_id);
      let modified: ReadonlySet<string> = NO_IDS;
      if (mine.length > 0) {
        try {
          modified = new Set(await api.checkModifiedFiles(mine));
        } catch {
          // Not a refresh failure: no row shows "Modified" until the next one.
        }
      }
      if (open.current && applied.current === seq) setModifiedFileIds(new Set(mine.filter((id) => modified.has(id))));
    } finally {
      if (open.current && started.current === seq) setIsSyncing(false);
    }
  }, []);

  const addFolder = useCallback((name: string) => {
    setFolders((list) => (list.includes(name) ? list : [...list, name].sort()));
  }, []);

  const patchFile = useCallback((fileId: string, changes: Partial<FileInfo>) => {
    // Every refresh started so far is older than this picture.
    applied.current = started.current + 0.5;
    const next = shownFiles.current.map((f) => (f.file_id === fileId ? { ...f, ...changes } : f));
    shownFiles.current = next;
    setFiles(next);
  }, []);

  const noteReleased = useCallback((fileId: string) => {
    releasedHere.current.add(fileId);
  }, []);

  const forgetReleased = useCallback((fileId: string) => {
    releasedHere.current.delete(fileId);
  }, []);

  const removeFolder = useCallback((name: string) => {
    setFolders((list) => (list.includes(name) ? list.filter((f) => f !== name) : list));
  }, []);

  useEffect(() => {
    open.current = true;
    void refresh();
    const timer = window.setInterval(() => void refresh(), REFRESH_INTERVAL_MS);
    return () => {
      open.current = false;
      window.clearInterval(timer);
    };
  }, [refresh]);

  return {
    files,
    folders,
    isSyncing,
    isFirstLoad,
    lastSyncedAt,
    syncFailed,
    syncFailCount,
    modifiedFileIds,
    refresh,
    addFolder,
    removeFolder,
    isOpen: open,
    patchFile,
    noteReleased,
    forgetReleased,
  };
}
