// The update schedule's helpers: checking for a newer signed release,
// downloading and installing it with progress, restarting the program.
import { checkUpdate, relaunch, type Update } from "./shell";

export type { Update } from "./shell";

export const UPDATE_CHECK_INTERVAL_MS = 86_400_000;
export const SNOOZE_MS = 86_400_000;
export const SNOOZE_KEY = "tavilund.update_snoozed_until";

// Never rejected: a failed check is logged and counts as no update.
export async function checkForUpdate(): Promise<Update | null> {
  try {
    return await checkUpdate();
  } catch (reason) {
    console.warn("update check failed:", reason);
    return null;
  }
}

// Whether a round of the schedule falls inside the member's snooze. A missing
// value counts as 0 and one that is not a number snoozes nothing.
export function updateSnoozed(nowMs: number, stored: string | null): boolean {
  const until = stored === null ? 0 : Number(stored);
  return nowMs < until;
}

export function snoozeUpdates(nowMs: number): void {
  localStorage.setItem(SNOOZE_KEY, String(nowMs + SNOOZE_MS));
}

// Progress as a fraction from 0 to 1 (0 while the size is unknown).
export async function downloadAndInstall(update: Update, onProgress: (fraction: number) => void): Promise<void> {
  let downloaded = 0;
  let total = 0;
  await update.downloadAndInstall((event) => {
    if (event.event === "Started") {
      total = event.data.contentLength ?? 0;
    } else if (event.event === "Progress") {
      downloaded += event.data.chunkLength;
      onProgress(total > 0 ? downloaded / total : 0);
    }
  });
}

export function relaunchApp(): Promise<void> {
  return relaunch();
}
