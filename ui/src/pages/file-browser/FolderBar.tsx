import { useLayoutEffect, useRef, type KeyboardEvent, type MouseEvent } from "react";
import { FolderIcon, FolderPlusIcon, XIcon } from "lucide-react";

import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { cn } from "@/lib/utils";

import type { FolderActions } from "./host";

export interface FolderBarProps {
  folders: readonly string[];
  currentFolder: string;
  counts: ReadonlyMap<string, number>;
  onSelect: (folder: string) => void;
  actions: FolderActions;
}

function FolderButton({
  label,
  count,
  selected,
  onClick,
  className,
}: {
  label: string;
  count: number;
  selected: boolean;
  onClick: () => void;
  className?: string;
}) {
  return (
    <Button
      variant={selected ? "default" : "ghost"}
      size="sm"
      aria-pressed={selected}
      onClick={onClick}
      className={className}
    >
      <FolderIcon />
      {label}
      <Badge variant="secondary" data-slot="folder-count">
        {count}
      </Badge>
    </Button>
  );
}

// "All Files" (the root), one button per folder, then "New". A folder's
// cross deletes it without selecting it. The chips scroll sideways when they
// do not fit, the selected one kept in view; "New" stays at the end of the
// bar, outside the scrolling strip, so it is always reachable.
export function FolderBar({ folders, currentFolder, counts, onSelect, actions }: FolderBarProps) {
  const strip = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const chip = [...(strip.current?.querySelectorAll<HTMLElement>("[data-folder]") ?? [])].find(
      (el) => el.dataset.folder === currentFolder,
    );
    chip?.scrollIntoView({ block: "nearest", inline: "nearest" });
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
