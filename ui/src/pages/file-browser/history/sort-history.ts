// A file's history newest first. The core sends its lines oldest first; lines
// of the same time keep that order, and lines whose time does not parse
// follow all the others in the order they came, so every engine shows the
// same list.
import type { LockHistoryEntry } from "@/lib/api";
import { parseRfc3339 } from "@/lib/intl-time";

export function newestFirst(entries: readonly LockHistoryEntry[]): LockHistoryEntry[] {
  const timed: { entry: LockHistoryEntry; at: number; index: number }[] = [];
  const untimed: LockHistoryEntry[] = [];
  entries.forEach((entry, index) => {
    const at = parseRfc3339(entry.at);
    if (at === null) untimed.push(entry);
    else timed.push({ entry, at, index });
  });
  timed.sort((a, b) => b.at - a.at || a.index - b.index);
  return [...timed.map((t) => t.entry), ...untimed];
}
