import type { KeyboardEvent, MouseEvent } from "react";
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
// cross deletes it without selecting it.
export function FolderBar({ folders, currentFolder, counts, onSelect, actions }: FolderBarProps) {
  const remove = (folder: string) => (event: MouseEvent | KeyboardEvent) => {
    if ("key" in event && event.key !== "Enter" && event.key !== " ") return;
    event.preventDefault();
    event.stopPropagation();
    actions.onDeleteFolder(folder);
  };
  return (
    <nav data-slot="folder-bar" aria-label="Folders" className="flex items-center gap-1 overflow-x-auto pb-1">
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
      <Button variant="ghost" size="sm" aria-label="Create new folder" onClick={actions.onCreateFolder} className="shrink-0">
        <FolderPlusIcon />
        New
      </Button>
    </nav>
  );
}
