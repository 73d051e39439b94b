// The toast "upload-progress" that follows a folder upload: one loading toast
// replaced in place by every progress event, so it always shows the latest
// event received, with "Cancel" while files remain.
import { toast } from "sonner";

import { api, type UploadProgress } from "@/lib/api";

export const PROGRESS_TOAST_ID = "upload-progress";
export const DONE_TOAST_MS = 1_500;

export interface ProgressToastText {
  title: string;
  // The file just finished, shown under the title while files remain.
  description?: string;
  done: boolean;
}

export function progressToastText(p: UploadProgress): ProgressToastText {
  if (p.completed >= p.total) {
    return { title: `Uploaded ${p.total - p.failed} of ${p.total} files`, done: true };
  }
  const failed = p.failed > 0 ? ` (${p.failed} failed)` : "";
  return { title: `Uploading ${p.completed}/${p.total} files...${failed}`, description: p.current_file, done: false };
}

export function showProgressToast(p: UploadProgress): void {
  const text = progressToastText(p);
  if (text.done) {
    // Replacing in place keeps what the running toast had unless it is
    // cleared here.
    toast.loading(text.title, { id: PROGRESS_TOAST_ID, description: undefined, action: undefined });
    window.setTimeout(() => toast.dismiss(PROGRESS_TOAST_ID), DONE_TOAST_MS);
    return;
  }
  toast.loading(text.title, {
    id: PROGRESS_TOAST_ID,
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
