import { useLayoutEffect, useRef, useState, type UIEvent } from "react";

import { FileRow, type FileRowActions } from "@/components/FileRow";
import { TOAST_ROOM_VAR } from "@/components/ui/toaster";
import type { FileInfo } from "@/lib/api";
import { cn } from "@/lib/utils";

export const ROW_HEIGHT = 68;
// Rows kept on each side of the visible part.
const OVERSCAN = 10;
// The rows the list keeps in view however much room the toasts take (the
// page then scrolls): a toast never leaves the list without a row to act on.
export const MIN_ROWS_SHOWN = 3;

export interface VirtualFileListProps {
  files: readonly FileInfo[];
  busyFileIds: ReadonlySet<string>;
  modifiedFileIds: ReadonlySet<string>;
  actions: FileRowActions;
  searchQuery?: string | null;
  focusedIndex?: number | null;
}

// The rows [first, last) that meet a view of `height` pixels scrolled to
// `top`, plus the overscan on each side. Rows have one fixed height, so this
// follows from the numbers alone.
export function visibleRange(count: number, top: number, height: number): [number, number] {
  const first = Math.max(0, Math.floor(top / ROW_HEIGHT) - OVERSCAN);
  const last = Math.min(count, Math.ceil((top + height) / ROW_HEIGHT) + OVERSCAN);
  return [first, Math.max(first, last)];
}

// The scroll position that shows row `index` whole, moving as little as
// possible: a row below the view meets its bottom edge, one above its top
// edge, and a row already in view leaves the position as it is.
export function scrollToShow(index: number, top: number, height: number): number {
  const rowTop = index * ROW_HEIGHT;
  const rowBottom = rowTop + ROW_HEIGHT;
  if (rowBottom > top + height) return rowBottom - height;
  if (rowTop < top) return rowTop;
  return top;
}

// The windowed list of the Files tab: only the rows near the visible part
// exist in the document, whatever the number of files. It ends above the
// toasts while any show, so none covers a row's controls.
export function VirtualFileList({
  files,
  busyFileIds,
  modifiedFileIds,
  actions,
  searchQuery,
  focusedIndex,
}: VirtualFileListProps) {
  const viewRef = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: 0 });
  // Where the list starts in the window, for its room above the toasts.
  const [windowTop, setWindowTop] = useState(0);

  // The view's height follows the window (its maximum is the window's height
  // less the page around it).
  useLayoutEffect(() => {
    const el = viewRef.current;
    if (!el) return;
    const measure = () => {
      setView({ top: el.scrollTop, height: el.clientHeight });
      setWindowTop(Math.round(el.getBoundingClientRect().top));
    };
    const place = () => setWindowTop(Math.round(el.getBoundingClientRect().top));
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    observer.observe(document.documentElement);
    window.addEventListener("scroll", place);
    return () => {
      observer.disconnect();
      window.removeEventListener("scroll", place);
    };
  }, []);

  const count = files.length;
  useLayoutEffect(() => {
    const el = viewRef.current;
    if (!el || focusedIndex == null || focusedIndex < 0 || focusedIndex >= count) return;
    const next = scrollToShow(focusedIndex, el.scrollTop, el.clientHeight);
    if (next !== el.scrollTop) el.scrollTop = next;
  }, [focusedIndex, count]);

  const onScroll = (e: UIEvent<HTMLDivElement>) => {
    const el = e.currentTarget;
    setView({ top: el.scrollTop, height: el.clientHeight });
  };

  const [first, last] = visibleRange(count, view.top, view.height);
  const rows = [];
  for (let i = first; i < last; i++) {
    const file = files[i];
    const focused = i === focusedIndex;
    rows.push(
      <div
        key={file.file_id}
        data-slot="file-list-row"
        data-index={i}
        data-focused={focused ? "" : undefined}
        className="absolute inset-x-0 pb-1"
        style={{ top: i * ROW_HEIGHT, height: ROW_HEIGHT }}
      >
        <div className={cn("h-full", focused && "[&_[data-slot=file-row]]:ring-2 [&_[data-slot=file-row]]:ring-primary/70 [&_[data-slot=file-row]]:ring-inset")}>
          <FileRow
            file={file}
            actions={actions}
            isBusy={busyFileIds.has(file.file_id)}
            isModified={modifiedFileIds.has(file.file_id)}
            searchQuery={searchQuery}
          />
        </div>
      </div>,
    );
  }

  return (
    <div
      ref={viewRef}
      data-slot="file-list"
      tabIndex={0}
      aria-label="Files"
      onScroll={onScroll}
      className="overflow-y-auto rounded-lg outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50"
      // While toasts show, it also ends above them (without any, the room is
      // unset and the window's height less 220 px alone holds), but never
      // shows fewer than MIN_ROWS_SHOWN rows.
      style={{
        maxHeight: `min(calc(100vh - 220px), calc(100vh - ${windowTop}px - var(${TOAST_ROOM_VAR}, -100vh)))`,
        minHeight: Math.min(count, MIN_ROWS_SHOWN) * ROW_HEIGHT,
      }}
    >
      <div className="relative" style={{ height: count * ROW_HEIGHT }}>
        {rows}
      </div>
    </div>
  );
}
