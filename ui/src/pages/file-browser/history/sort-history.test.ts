import { describe, expect, it } from "vitest";

import type { LockHistoryEntry } from "@/lib/api";

import { newestFirst } from "./sort-history";

const entry = (by: string, at: string): LockHistoryEntry => ({ file_id: "0000000000aa", action: "locked", by, at });

describe("newestFirst", () => {
  it("puts later times first across offsets and precisions, equal times in the order received", () => {
    const lines = [
      entry("a", "2025-03-12T15:07:00Z"),
      entry("b", "2025-03-12T17:07:00.500+02:00"), // 15:07:00.5 UTC
      entry("c", "2025-03-12T15:07:00.000000Z"),
      entry("d", "2025-03-13T08:00:00Z"),
    ];
    expect(newestFirst(lines).map((e) => e.by)).toEqual(["d", "b", "a", "c"]);
  });

  it("keeps lines whose time does not parse after the others, in the order received", () => {
    const lines = [
      entry("x", "yesterday"),
      entry("a", "2025-03-12T15:07:00Z"),
      entry("y", ""),
      entry("b", "2025-03-14T15:07:00Z"),
    ];
    expect(newestFirst(lines).map((e) => e.by)).toEqual(["b", "a", "x", "y"]);
    expect(lines.map((e) => e.by)).toEqual(["x", "a", "y", "b"]);
  });
});
