import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type MouseEvent } from "react";
import { createPortal } from "react-dom";
import { FolderIcon, FolderPlusIcon, XIcon } from "lucide-react";

import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Tooltip } from "@/components/ui/tooltip";
import { cn } from "@/lib/utils";

import type { FolderActions } from "./host";

export interface FolderBarProps {
  folders: readonly string[];
  // Every file of the workspace, for the root's count to say what it counts.
  totalFiles: number;
  currentFolder: string;
  counts: ReadonlyMap<string, number>;
  onSelect: (folder: string) => void;
  actions: FolderActions;
}

// The widest a chip's name is drawn; a longer one ends in an ellipsis.
const NAME_WIDTH = "max-w-48";
const TIP_MAX_PX = 320;
const MARGIN_PX = 8;

// A folder's name in full, under its chip, while the chip shows it cut and
// has the pointer or the keyboard focus.
function NameTip({ name, at }: { name: string; at: DOMRect }) {
  const left = Math.max(MARGIN_PX, Math.min(at.left, window.innerWidth - MARGIN_PX - TIP_MAX_PX));
  return createPortal(
    <div
      role="tooltip"
      data-slot="folder-name-tip"
      style={{ top: at.bottom + 4, left, maxWidth: TIP_MAX_PX }}
      className="pointer-events-none fixed z-50 rounded-md bg-popover px-2 py-1 text-xs break-all text-popover-foreground shadow-md ring-1 ring-foreground/10"
    >
      {name}
    </div>,
    document.body,
  );
}

function FolderButton({
  label,
  count,
  selected,
  onClick,
  className,
  hint,
}: {
  label: string;
  count: number;
  // What the count counts, in the button's tooltip.
  hint?: string;
  selected: boolean;
  onClick: () => void;
  className?: string;
}) {
  const nameRef = useRef<HTMLSpanElement>(null);
  const [tipAt, setTipAt] = useState<DOMRect | null>(null);
  const showTip = (event: { currentTarget: HTMLElement }) => {
    const el = nameRef.current;
    if (el && el.scrollWidth > el.clientWidth) setTipAt(event.currentTarget.getBoundingClientRect());
  };
  const hideTip = () => setTipAt(null);
  // The tip stands where the chip was: it goes when anything scrolls.
  useEffect(() => {
    if (tipAt === null) return;
    window.addEventListener("scroll", hideTip, true);
    return () => window.removeEventListener("scroll", hideTip, true);
  }, [tipAt]);
  const button = (
    <Button
      variant={selected ? "default" : "ghost"}
      size="sm"
      aria-pressed={selected}
      onClick={onClick}
      onFocus={showTip}
      onBlur={hideTip}
      onPointerEnter={showTip}
      onPointerLeave={hideTip}
      className={className}
    >
      <FolderIcon />
      <span ref={nameRef} data-slot="folder-name" className={cn("min-w-0 truncate", NAME_WIDTH)}>
        {label}
      </span>
      <Badge variant="secondary" data-slot="folder-count">
        {count}
      </Badge>
    </Button>
  );
  return (
    <>
      {hint === undefined ? button : <Tooltip text={hint}>{button}</Tooltip>}
      {tipAt !== null && <NameTip name={label} at={tipAt} />}
    </>
  );
}

// "All Files" (the root), one button per folder, then "New". A folder's
// cross deletes it without selecting it. A chip shows its whole name, or an
// ellipsis with the whole name under it on hover and focus. The chips scroll
// sideways when they do not fit, the selected one kept in view; "New" stays
// at the end of the bar, outside the scrolling strip, so it is always
// reachable.
// "All Files" counts the files outside any folder (the Files tab counts all):
// its tooltip says so, so the two numbers never read as a contradiction.
export function rootCountText(root: number, total: number): string {
  const files = (n: number) => (n === 1 ? "1 file" : `${n} files`);
  return root === total ? `${files(root)} in the workspace` : `${files(root)} outside any folder, ${files(total)} in all`;
}

export function FolderBar({ folders, totalFiles, currentFolder, counts, onSelect, actions }: FolderBarProps) {
  const strip = useRef<HTMLDivElement>(null);
  // The selected chip in view, also when the window narrows.
  useLayoutEffect(() => {
    const el = strip.current;
    if (!el) return;
    const show = () => {
      const chip = [...el.querySelectorAll<HTMLElement>("[data-folder]")].find((c) => c.dataset.folder === currentFolder);
      if (!chip) return;
      // Sideways only: the page itself does not move.
      const left = chip.getBoundingClientRect().left - el.getBoundingClientRect().left + el.scrollLeft;
      const width = chip.getBoundingClientRect().width;
      if (left < el.scrollLeft) el.scrollLeft = left;
      else if (left + width > el.scrollLeft + el.clientWidth) el.scrollLeft = left + width - el.clientWidth;
    };
    show();
    const observer = new ResizeObserver(show);
    observer.observe(el);
    return () => observer.disconnect();
  }, [currentFolder, folders]);
  const remove = (folder: string) => (event: MouseEvent | KeyboardEvent) => {
    if ("key" in event && event.key !== "Enter" && event.key !== " ") return;
    event.preventDefault();
    event.stopPropagation();
    actions.onDeleteFolder(folder);
  };
  return (
    <nav data-slot="folder-bar" aria-label="Folders" className="flex min-w-0 items-center gap-1">
      <div
        ref={strip}
        data-slot="folder-strip"
        className="flex min-w-0 flex-1 items-center gap-1 overflow-x-auto pb-1"
      >
        <div data-folder="" className="shrink-0">
          <FolderButton
            label="All Files"
            count={counts.get("") ?? 0}
            hint={rootCountText(counts.get("") ?? 0, totalFiles)}
            selected={currentFolder === ""}
            onClick={() => onSelect("")}
          />
        </div>
        {folders.map((folder) => (
          <div key={folder} data-folder={folder} className="group relative flex shrink-0 items-center">
            <FolderButton
              label={folder}
              count={counts.get(folder) ?? 0}
              selected={currentFolder === folder}
              onClick={() => onSelect(folder)}
              className="pr-7"
            />
            <span
              role="button"
              tabIndex={0}
              aria-label={"Delete folder " + folder}
              onClick={remove(folder)}
              onKeyDown={remove(folder)}
              className={cn(
                "absolute top-1/2 right-1.5 flex size-4 -translate-y-1/2 items-center justify-center rounded-full bg-muted text-muted-foreground opacity-0 outline-none",
                "group-hover:opacity-100 hover:bg-destructive hover:text-white focus-visible:opacity-100 focus-visible:ring-2 focus-visible:ring-ring/50",
              )}
            >
              <XIcon className="size-3" />
            </span>
          </div>
        ))}
      </div>
      <Button variant="ghost" size="sm" aria-label="Create new folder" onClick={actions.onCreateFolder} className="mb-1 shrink-0">
        <FolderPlusIcon />
        New
      </Button>
    </nav>
  );
}
