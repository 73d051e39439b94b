// Warns the member, once per lock, with a desktop notification when one of
// their timed locks will expire within WARN_BEFORE_MS. A lock instance is
// remembered in local storage under `notifyKey` (file id and lock time), so
// checking a file out anew is a new lock; marks of locks that are no longer
// the member's timed locks are pruned at every run.
//
// Runs are chained: a run starts once the one before it has finished, so two
// runs never both find the same lock unmarked.
import type { FileInfo } from "./api";
import { parseRfc3339 } from "./intl-time";
import { lockTypeOfListed } from "./lock-type";
import { isPermissionGranted, requestPermission, sendNotification } from "./shell";

export const NOTIFY_KEY_PREFIX = "tavilund.notified.";
export const WARN_BEFORE_MS = 1_800_000;

export function notifyKey(fileId: string, lockedAt: string): string {
  return `${NOTIFY_KEY_PREFIX}${fileId}@${lockedAt}`;
}

// A time the core wrote, to the millisecond; NaN when it is no such time
// (such a lock is never warned about).
export function parseTimeMs(text: string): number {
  return parseRfc3339(text) ?? Number.NaN;
}

function isTimed(row: FileInfo): boolean {
  return lockTypeOfListed(row.lock_type) === "timed";
}

function ownTimed(row: FileInfo): boolean {
  return row.status === "LockedByYou" && isTimed(row);
}

export function minutesLeftText(leftMs: number): string {
  const minutes = Math.max(1, Math.round(leftMs / 60_000));
  return `${minutes} minute${minutes === 1 ? "" : "s"}`;
}

export function expiryBody(name: string, leftMs: number): string {
  return `Your lock on “${name}” expires in ${minutesLeftText(leftMs)}. Check it in to keep your changes.`;
}

// The one answer to whether notifications may be shown, asked at most once
// while the web UI runs. A failure while asking counts as no.
let permissionPromise: Promise<boolean> | null = null;

async function askPermission(): Promise<boolean> {
  try {
    if (await isPermissionGranted()) return true;
    return (await requestPermission()) === "granted";
  } catch {
    return false;
  }
}

export function ensurePermission(): Promise<boolean> {
  permissionPromise ??= askPermission();
  return permissionPromise;
}

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

async function runCheck(files: readonly FileInfo[]): Promise<void> {
  const now = Date.now();
  const store = storage();
  if (!store) return;

  // A timed lock without an expiry is not watched, and its mark goes too.
  const live = new Set<string>();
  for (const row of files) {
    if (ownTimed(row) && row.locked_at && row.expires_at) live.add(notifyKey(row.file_id, row.locked_at));
  }
  for (let i = store.length - 1; i >= 0; i--) {
    const key = store.key(i);
    if (key !== null && key.startsWith(NOTIFY_KEY_PREFIX) && !live.has(key)) store.removeItem(key);
  }

  const expiring: { row: FileInfo; left: number }[] = [];
  for (const row of files) {
    if (!ownTimed(row) || !row.expires_at) continue;
    const expires = parseTimeMs(row.expires_at);
    if (Number.isNaN(expires)) continue;
    const left = expires - now;
    if (left > 0 && left <= WARN_BEFORE_MS) expiring.push({ row, left });
  }
  if (expiring.length === 0) return;

  const fresh = expiring.filter(({ row }) => row.locked_at && store.getItem(notifyKey(row.file_id, row.locked_at)) === null);
  if (fresh.length === 0) return;

  if (!(await ensurePermission())) return;

  for (const { row, left } of fresh) {
    await sendNotification({ title: "Lock expiring soon", body: expiryBody(row.name, left) });
    store.setItem(notifyKey(row.file_id, row.locked_at!), String(now));
  }
}

let lastRun: Promise<void> = Promise.resolve();

export function checkLockTtls(files: readonly FileInfo[]): Promise<void> {
  const run = lastRun.then(() => runCheck(files));
  lastRun = run.catch(() => {});
  return run;
}

// For tests: forget the permission answer and the chain, as a new start does.
export function resetLockWatchdog(): void {
  permissionPromise = null;
  lastRun = Promise.resolve();
}
