// The page's four ways of adding local files: the file picker, the folder
// picker, one dropped item and several dropped items. Every upload goes into
// the folder the page shows at that moment; after one the page reloads
// without waiting for it. Outcomes are reported through toasts, and a
// multi-item drop through the batch dialog.
import { useCallback, useEffect, useRef, useState } from "react";
import { toast } from "sonner";

import { failureText } from "@/components/ToastText";
import { api, type UploadProgress } from "@/lib/api";
import { addOutcome, BatchGate, emptySummary, problemBlocks, type BatchSummary } from "@/lib/batch-summary";
import { failureOf } from "@/lib/command-error";
import { subscribeWhileAlive, useCoreEvent, useLatest } from "@/lib/core-event";
import { onDragDropEvent, openDialog } from "@/lib/shell";
import { UNTIL_READ } from "@/lib/toasts";
import { folderUploadReport, type UploadReport } from "@/lib/upload-report";

import { dismissProgressToast, focusCancelWhenShown, showProgressToast } from "./progress-toast";

export const BATCH_RUNNING_TEXT = "An upload is already running — wait for it to finish.";

// `upload_file` reads its path as a file; a folder fails as one (kind
// is_folder), and the page then hands the folder to the batch upload.

export interface UploadsHost {
  currentFolder: string;
  refresh: () => unknown;
}

export interface Uploads {
  handleUpload: () => Promise<void>;
  handleUploadFolder: () => Promise<void>;
  handleUploadPath: (path: string) => Promise<void>;
  handleBatchUpload: (paths: string[]) => Promise<void>;
  isDragOver: boolean;
  batchActive: boolean;
  gate: BatchGate;
  closeBatch: () => void;
}

interface FolderRun {
  summary: BatchSummary;
  // The opening event's skipped count: names refused before any file ran.
  skippedBefore: number | null;
  // The control that started the upload.
  starter: Element | null;
  toastShown: boolean;
  // The latest progress event, and whether the member cancelled the upload
  // or closed its toast (which then stays closed until the upload ends).
  progress: UploadProgress | null;
  cancelling: boolean;
  hidden: boolean;
  // The files the cancel did not start, as the core's closing event says.
  cancelled: number;
}

function newRun(starter: Element | null): FolderRun {
  return {
    summary: emptySummary(0),
    skippedBefore: null,
    starter,
    toastShown: false,
    progress: null,
    cancelling: false,
    hidden: false,
    cancelled: 0,
  };
}

function showReport({ tone, title, description, untilRead }: UploadReport): void {
  const show = { success: toast.success, info: toast.info, warning: toast.warning, error: toast.error }[tone];
  show(title, { ...(description !== undefined && { description }), ...(untilRead && UNTIL_READ) });
}

// The progress toast of `run` as its latest event and the member's choices
// say.
function showRunToast(run: FolderRun): void {
  if (run.progress === null || run.hidden) return;
  showProgressToast(run.progress, run.skippedBefore ?? 0, run.cancelling, {
    onCancel: () => {
      run.cancelling = true;
      showRunToast(run);
      api.cancelUpload().catch(() => {
        // Not stopped: Cancel is offered again.
        run.cancelling = false;
        showRunToast(run);
      });
    },
    onClose: () => {
      run.hidden = true;
    },
  });
}

// The root folder is sent as no folder at all.
function target(folder: string): string | undefined {
  return folder === "" ? undefined : folder;
}

export function useUploads(host: UploadsHost): Uploads {
  const latest = useLatest(host);
  const gate = useRef(new BatchGate()).current;
  const [isDragOver, setIsDragOver] = useState(false);
  const [batchActive, setBatchActive] = useState(false);

  const refresh = useCallback(() => void latest.current.refresh(), [latest]);

  const handleBatchUpload = useCallback(
    async (paths: string[]) => {
      if (gate.running !== null) {
        toast.error(BATCH_RUNNING_TEXT);
        return;
      }
      // The gate opens before the call, so none of the batch's events can
      // arrive ahead of it.
      gate.begin();
      setBatchActive(true);
      try {
        await api.uploadFilesBatch(paths, target(latest.current.currentFolder));
        dismissProgressToast();
        refresh();
      } catch (reason) {
        dismissProgressToast();
        toast.error(failureText(reason));
      } finally {
        gate.end();
        setBatchActive(false);
      }
    },
    [gate, latest, refresh],
  );

  const uploadOne = useCallback(
    async (path: string, folderRetry: boolean) => {
      try {
        await api.uploadFile(path, target(latest.current.currentFolder));
      } catch (reason) {
        if (folderRetry && failureOf(reason).kind === "is_folder") {
          await handleBatchUpload([path]);
        } else {
          toast.error(failureText(reason));
        }
        return;
      }
      toast.success("File uploaded");
      refresh();
    },
    [handleBatchUpload, latest, refresh],
  );

  const handleUpload = useCallback(async () => {
    const path = await openDialog();
    if (path === null) return;
    await uploadOne(path, false);
  }, [uploadOne]);

  const handleUploadPath = useCallback((path: string) => uploadOne(path, true), [uploadOne]);

  // The folder upload running, its outcomes gathered for the report at its
  // end; its first toast puts the keyboard focus on its Cancel when the
  // focus is still on the control that started it.
  const folderRun = useRef<FolderRun | null>(null);

  const handleUploadFolder = useCallback(async () => {
    const starter = document.activeElement;
    const folder = await openDialog({ directory: true, title: "Select folder to upload" });
    if (folder === null) return;
    const run = newRun(starter);
    folderRun.current = run;
    try {
      const ids = await api.uploadFolder(folder, true, target(latest.current.currentFolder));
      dismissProgressToast();
      const { summary } = run;
      showReport(folderUploadReport(ids.length, summary.counts, problemBlocks(summary.problems).flat(), run.cancelled));
      refresh();
    } catch (reason) {
      dismissProgressToast();
      toast.error(failureText(reason));
    } finally {
      if (folderRun.current === run) folderRun.current = null;
    }
  }, [latest, refresh]);

  const closeBatch = useCallback(() => setBatchActive(false), []);

  // A folder upload is followed by the progress toast; a multi-item drop has
  // its dialog instead, so the toast stays silent while one runs.
  // Events of no folder upload of this page (one still running from before
  // a reload, say) share one run of their own.
  const looseRun = useRef<FolderRun>(newRun(null));
  useCoreEvent("upload_progress", (p) => {
    if (gate.running !== null) return;
    const run = folderRun.current;
    // An opening event starts another upload.
    if (run === null && p.completed === 0 && (p.cancelled ?? 0) === 0) looseRun.current = newRun(null);
    const shown = run ?? looseRun.current;
    if (shown.skippedBefore === null && p.completed === 0) shown.skippedBefore = p.skipped;
    if ((p.cancelled ?? 0) > 0) shown.cancelled = p.cancelled ?? 0;
    shown.progress = p;
    showRunToast(shown);
    if (run !== null && !run.toastShown && !run.hidden && p.completed < p.total) {
      run.toastShown = true;
      focusCancelWhenShown(() => {
        const at = document.activeElement;
        return at === run.starter || at === null || at === document.body;
      });
    }
  });
  useCoreEvent("upload_batch_outcome", (o) => {
    const run = folderRun.current;
    if (gate.running === null && run !== null) run.summary = addOutcome(run.summary, o);
  });

  const drops = useLatest({ handleUploadPath, handleBatchUpload });
  useEffect(
    () =>
      subscribeWhileAlive("drag-drop", (alive) =>
        onDragDropEvent((event) => {
          if (!alive()) return;
          if (event.type === "enter") setIsDragOver(true);
          else if (event.type === "leave") setIsDragOver(false);
          else if (event.type === "drop") {
            setIsDragOver(false);
            if (event.paths.length === 1) void drops.current.handleUploadPath(event.paths[0]);
            else if (event.paths.length > 1) void drops.current.handleBatchUpload(event.paths);
          }
        }),
      ),
    [drops],
  );

  return {
    handleUpload,
    handleUploadFolder,
    handleUploadPath,
    handleBatchUpload,
    isDragOver,
    batchActive,
    gate,
    closeBatch,
  };
}
