// The toast "upload-progress" that follows a folder upload: one loading toast
// replaced in place by every progress event, so it always shows the latest
// event received, with "Cancel" while files remain.
import { toast } from "sonner";

import { api, type UploadProgress } from "@/lib/api";
import { storedSoFar } from "@/lib/upload-report";

export const PROGRESS_TOAST_ID = "upload-progress";
export const DONE_TOAST_MS = 1_500;
// Marks the toast's element, for finding its Cancel button.
const PROGRESS_CLASS = "upload-progress-toast";

export interface ProgressToastText {
  title: string;
  // The file just finished, shown under the title while files remain.
  description?: string;
  done: boolean;
}

// `skippedBefore`: the names the upload refused before any file ran (the
// opening event's `skipped`), so the end counts only the files stored.
export function progressToastText(p: UploadProgress, skippedBefore = 0): ProgressToastText {
  if (p.completed >= p.total) {
    return { title: `Uploaded ${storedSoFar(p, skippedBefore)} of ${p.total} files`, done: true };
  }
  const failed = p.failed > 0 ? ` (${p.failed} failed)` : "";
  return { title: `Uploading ${p.completed}/${p.total} files...${failed}`, description: p.current_file, done: false };
}

export function showProgressToast(p: UploadProgress, skippedBefore = 0): void {
  const text = progressToastText(p, skippedBefore);
  if (text.done) {
    // Replacing in place keeps what the running toast had unless it is
    // cleared here.
    toast.loading(text.title, { id: PROGRESS_TOAST_ID, description: undefined, action: undefined });
    window.setTimeout(() => toast.dismiss(PROGRESS_TOAST_ID), DONE_TOAST_MS);
    return;
  }
  toast.loading(text.title, {
    id: PROGRESS_TOAST_ID,
    className: PROGRESS_CLASS,
    description: text.description,
    duration: Infinity,
    action: {
      label: "Cancel",
      onClick: () => {
        api.cancelUpload().catch(() => {
          // the result is not shown; the next event brings the toast back
        });
      },
    },
  });
}

export function dismissProgressToast(): void {
  toast.dismiss(PROGRESS_TOAST_ID);
}

const FOCUS_WAIT_MS = 2_000;

// Puts the keyboard focus on the toast's Cancel as soon as the toast shows,
// so an upload the member just started from the keyboard can be stopped
// from it; only while the focus is still where `stillAt` says. Gives up when
// the toast has not shown within a moment.
export function focusCancelWhenShown(stillAt: () => boolean): void {
  const find = () => document.querySelector<HTMLButtonElement>(`.${PROGRESS_CLASS} button[data-action]`);
  const tryFocus = () => {
    const cancel = find();
    if (!cancel) return false;
    if (stillAt()) cancel.focus();
    return true;
  };
  if (tryFocus()) return;
  const observer = new MutationObserver(() => {
    if (tryFocus()) stop();
  });
  const timer = window.setTimeout(() => stop(), FOCUS_WAIT_MS);
  const stop = () => {
    observer.disconnect();
    window.clearTimeout(timer);
  };
  observer.observe(document.body, { childList: true, subtree: true });
}
