// The toast "upload-progress" that follows a folder upload: one toast replaced
// in place by every progress event, so it always shows the latest event
// received, with "Cancel" while files remain. Once the member cancelled, it
// says the upload is stopping and offers no Cancel again, whatever the
// events of the files still under way say; the core's closing event of a
// cancelled batch counts the files it did not start.
import { toast } from "sonner";

import type { UploadProgress } from "@/lib/api";
import { loadingToast } from "@/lib/toasts";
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
  // Whether the toast offers Cancel.
  cancel: boolean;
}

// `skippedBefore`: the names the upload refused before any file ran (the
// opening event's `skipped`), so the end counts only the files stored.
// `cancelling`: the member has cancelled this upload.
export function progressToastText(p: UploadProgress, skippedBefore = 0, cancelling = false): ProgressToastText {
  const cancelled = p.cancelled ?? 0;
  if (cancelled > 0) {
    return { title: `Upload cancelled: ${cancelled} of ${p.total} files not started`, description: "Finishing the files under way…", done: false, cancel: false };
  }
  if (p.completed >= p.total) {
    return { title: `Uploaded ${storedSoFar(p, skippedBefore)} of ${p.total} files`, done: true, cancel: false };
  }
  if (cancelling) {
    return { title: `Cancelling: ${p.completed}/${p.total} files done...`, description: p.current_file, done: false, cancel: false };
  }
  const failed = p.failed > 0 ? ` (${p.failed} failed)` : "";
  return { title: `Uploading ${p.completed}/${p.total} files...${failed}`, description: p.current_file, done: false, cancel: true };
}

export interface ProgressToastHandlers {
  // "Cancel" pressed: the caller asks the core to stop the upload.
  onCancel: () => void;
  // The member closed the toast (its close button, Escape).
  onClose: () => void;
}

export function showProgressToast(
  p: UploadProgress,
  skippedBefore: number,
  cancelling: boolean,
  handlers: ProgressToastHandlers,
): void {
  const text = progressToastText(p, skippedBefore, cancelling);
  if (text.done) {
    // Replacing in place keeps what the running toast had unless it is
    // cleared here.
    loadingToast(text.title, { id: PROGRESS_TOAST_ID, description: undefined, action: undefined, onDismiss: undefined });
    window.setTimeout(() => toast.dismiss(PROGRESS_TOAST_ID), DONE_TOAST_MS);
    return;
  }
  loadingToast(text.title, {
    id: PROGRESS_TOAST_ID,
    className: PROGRESS_CLASS,
    description: text.description,
    onDismiss: handlers.onClose,
    action: text.cancel
      ? {
          label: "Cancel",
          onClick: (event) => {
            // The toast stays, saying the upload stops.
            event.preventDefault();
            handlers.onCancel();
          },
        }
      : undefined,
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
  observer.observe(document.body, { subtree: true, childList: true });
}
