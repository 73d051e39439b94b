// The answer of a check-in that saved: the break of the member's lock it met
// (the lock was gone when it began), as the file's history keeps it, or null;
// the version it saved, or null when the copy was unchanged (nothing uploaded).
import type { LockHistoryEntry } from "./records";

export interface CheckinResult {
  lock_broken: LockHistoryEntry | null;
  saved_version: number | null;
}
