// Warns the member, once per lock, with a desktop notification when one of
// their timed locks will expire within WARN_BEFORE_MS. A lock instance is
// remembered in local storage under `notify_key` (file id and lock time), so
// checking a file out anew is a new lock; marks of locks that are no longer
// the member's timed locks are pruned at every run.
//
// Runs are chained: a run starts once the one before it has finished, so two
// runs never both find the same lock unmarked.
import type { FileInfo } from "./api";
import { lockTypeOfListed } from "./lock-type";
import { is_permission_granted, request_permission, send_notification } from "./shell";

export const NOTIFY_KEY_PREFIX = "tavilund.notified.";
export const WARN_BEFORE_MS = 1_800_000;

export function notify_key(file_id: string, locked_at: string): string {
  return `${NOTIFY_KEY_PREFIX}${file_id}@${locked_at}`;
}

// RFC 3339 as the core writes it ("Z" or an offset, up to nine fraction
// digits), read to the millisecond; NaN when it is no such time.
const RFC3339 = /^(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})(?:\.(\d+))?(Z|[+-]\d{2}:\d{2})$/i;

export function parse_time_ms(text: string): number {
  const m = RFC3339.exec(text.trim());
  if (!m) return Number.NaN;
  const millis = (m[2] ?? "").slice(0, 3).padEnd(3, "0");
  return Date.parse(`${m[1]}.${millis}${m[3].toUpperCase()}`);
}

function is_timed(row: FileInfo): boolean {
  return lockTypeOfListed(row.lock_type) === "timed";
}

function own_timed(row: FileInfo): boolean {
  return row.status === "LockedByYou" && is_timed(row);
}

export function minutes_left_text(left_ms: number): string {
  const minutes = Math.max(1, Math.round(left_ms / 60_000));
  return `${minutes} minute${minutes === 1 ? "" : "s"}`;
}

export function expiry_body(name: string, left_ms: number): string {
  return `Your lock on “${name}” expires in ${minutes_left_text(left_ms)}. Check it in to keep your changes.`;
}

// The one answer to whether notifications may be shown, asked at most once
// while the web UI runs. A failure while asking counts as no.
let permission_promise: Promise<boolean> | null = null;

async function ask_permission(): Promise<boolean> {
  try {
    if (await is_permission_granted()) return true;
    return (await request_permission()) === "granted";
  } catch {
    return false;
  }
}

export function ensure_permission(): Promise<boolean> {
  permission_promise ??= ask_permission();
  return permission_promise;
}

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

async function run_check(files: readonly FileInfo[]): Promise<void> {
  const now = Date.now();
  const store = storage();
  if (!store) return;

  // A timed lock without an expiry is not watched, and its mark goes too.
  const live = new Set<string>();
  for (const row of files) {
    if (own_timed(row) && row.locked_at && row.expires_at) live.add(notify_key(row.file_id, row.locked_at));
  }
  for (let i = store.length - 1; i >= 0; i--) {
    const key = store.key(i);
    if (key !== null && key.startsWith(NOTIFY_KEY_PREFIX) && !live.has(key)) store.removeItem(key);
  }

  const expiring: { row: FileInfo; left: number }[] = [];
  for (const row of files) {
    if (!own_timed(row) || !row.expires_at) continue;
    const expires = parse_time_ms(row.expires_at);
    if (Number.isNaN(expires)) continue;
    const left = expires - now;
    if (left > 0 && left <= WARN_BEFORE_MS) expiring.push({ row, left });
  }
  if (expiring.length === 0) return;

  const fresh = expiring.filter(({ row }) => row.locked_at && store.getItem(notify_key(row.file_id, row.locked_at)) === null);
  if (fresh.length === 0) return;

  if (!(await ensure_permission())) return;

  for (const { row, left } of fresh) {
    await send_notification({ title: "Lock expiring soon", body: expiry_body(row.name, left) });
    store.setItem(notify_key(row.file_id, row.locked_at!), String(now));
  }
}

let last_run: Promise<void> = Promise.resolve();

export function check_lock_ttls(files: readonly FileInfo[]): Promise<void> {
  const run = last_run.then(() => run_check(files));
  last_run = run.catch(() => {});
  return run;
}

// For tests: forget the permission answer and the chain, as a new start does.
export function reset_lock_watchdog(): void {
  permission_promise = null;
  last_run = Promise.resolve();
}
