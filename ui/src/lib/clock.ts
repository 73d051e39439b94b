// The page's clock for texts that age ("30 seconds ago"): one timer for the
// whole page, however many texts read it, running only while one does, and
// a text redraws only when what it shows changes. So an age keeps moving
// while nothing else on the page changes (a storage that stopped answering
// brings no new listing).
import { useCallback, useSyncExternalStore } from "react";

export const CLOCK_TICK_MS = 1_000;

const readers = new Set<() => void>();
let timer: number | null = null;

function subscribe(reader: () => void): () => void {
  readers.add(reader);
  timer ??= window.setInterval(() => {
    for (const r of [...readers]) r();
  }, CLOCK_TICK_MS);
  return () => {
    readers.delete(reader);
    if (readers.size === 0 && timer !== null) {
      window.clearInterval(timer);
      timer = null;
    }
  };
}

// `text(now)` as of the latest tick; `text` must give equal texts for
// moments that show the same.
export function useClockText(text: (now: number) => string): string {
  const read = useCallback(() => text(Date.now()), [text]);
  return useSyncExternalStore(subscribe, read);
}
