// What a check-in that failed tells the member. It stays until the member
// closes it, as upload results do: a save that did not happen must not pass
// unseen. A storage failure (the storage did not answer, or refused) saved
// nothing and left the member's copy as it was: the toast says so in plain
// words, and the storage's own text is behind "Details". Every other refusal
// of the core is already written for the member (and may tell that a
// version was saved after all): it is shown as the core words it.
import { toast } from "sonner";

import { failureText, failureToast, withName } from "@/components/ToastText";
import { failureOf } from "@/lib/command-error";
import { friendlyError } from "@/lib/file-helpers";
import { UNTIL_READ } from "@/lib/toasts";

export function notCheckedInText(name: string): string {
  return `“${name}” was not checked in`;
}

export const EDITS_KEPT_TEXT = "Nothing was saved. Your edits stay in your copy on this computer; check the file in again.";

export function tellCheckinFailed(name: string, reason: unknown): void {
  const shown = friendlyError(reason);
  if (failureOf(reason).kind !== "storage") {
    toast.error(failureText(reason), UNTIL_READ);
    return;
  }
  failureToast(withName(notCheckedInText(name), name), EDITS_KEPT_TEXT, shown, UNTIL_READ);
}
