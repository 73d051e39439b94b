import { describe, expect, it } from "vitest";

import type { LockHistoryEntry } from "@/lib/api";

import { lockEnd } from "./lock-breaks";

const LOCKED_AT = "2025-03-12T15:07:00.250+00:00";
const line = (action: LockHistoryEntry["action"], at: string, by = "Bo", reason?: string): LockHistoryEntry => ({
  file_id: "x",
  action,
  by,
  at,
  ...(reason === undefined ? {} : { reason }),
});

describe("lockEnd", () => {
  it.each<[string, LockHistoryEntry[], string]>([
    ["a break after the lock", [line("locked", "2025-03-12T15:07:00.250Z", "Ana"), line("force_unlocked", "2025-03-12T16:00:00Z", "Bo", "why")], "broken"],
    ["the member's own release", [line("unlocked", "2025-03-12T16:00:00Z", "Ana")], "released"],
    ["only the lock itself: not written yet", [line("locked", "2025-03-12T15:07:00.250Z", "Ana")], "unknown"],
    ["a break before this lock was taken", [line("force_unlocked", "2025-03-12T15:00:00Z")], "unknown"],
    ["a release, then a break: the newest counts", [line("unlocked", "2025-03-12T16:00:00Z", "Ana"), line("force_unlocked", "2025-03-12T16:05:00Z")], "broken"],
    ["a break, then a release", [line("force_unlocked", "2025-03-12T16:00:00Z"), line("unlocked", "2025-03-12T16:05:00Z", "Ana")], "released"],
    ["no history", [], "unknown"],
  ])("%s", (_what, history, kind) => {
    expect(lockEnd(history, LOCKED_AT).kind).toBe(kind);
  });
});
