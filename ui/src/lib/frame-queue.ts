// Collects items that arrive in quick succession (core events, each in a task
// of its own) and hands them over together, at most once per animation frame,
// so a burst of events costs one redraw per frame instead of one per event.
// A hidden window draws no frames; a timer then hands them over within
// FALLBACK_MS.
export const FALLBACK_MS = 100;

export interface FrameQueue<T> {
  push(item: T): void;
  // Drops what is queued and stops the pending hand-over.
  cancel(): void;
}

export function frameQueue<T>(deliver: (items: T[]) => void): FrameQueue<T> {
  let items: T[] = [];
  let frame: number | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;

  const stop = () => {
    if (frame !== null) cancelAnimationFrame(frame);
    if (timer !== null) clearTimeout(timer);
    frame = null;
    timer = null;
  };
  const flush = () => {
    stop();
    const taken = items;
    items = [];
    if (taken.length > 0) deliver(taken);
  };

  return {
    push(item) {
      items.push(item);
      if (frame !== null || timer !== null) return;
      frame = requestAnimationFrame(flush);
      timer = setTimeout(flush, FALLBACK_MS);
    },
    cancel() {
      stop();
      items = [];
    },
  };
}
