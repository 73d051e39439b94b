import { memo, type ComponentType, type ReactNode } from "react";
import { ArrowRightIcon, Loader2Icon, MoreHorizontalIcon } from "lucide-react";

import { fileIcon, formatSize } from "@/components/file-meta";
import { LockBadge } from "@/components/LockBadge";
import { RelativeTime } from "@/components/RelativeTime";
import { Button } from "@/components/ui/button";
import { isCut, Tooltip } from "@/components/ui/tooltip";
import {
  ContextMenu,
  ContextMenuContent,
  ContextMenuItem,
  ContextMenuSeparator,
  ContextMenuTrigger,
} from "@/components/ui/context-menu";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
} from "@/components/ui/dropdown-menu";
import type { FileInfo } from "@/lib/api";
import { highlightRange } from "@/lib/file-helpers";
import { formatDatetime } from "@/lib/intl-time";
import type { LockType } from "@/lib/lock-type";

export const MORE_ACTIONS_TOOLTIP = "More actions (or right-click row)";

// What a row can start; each takes the file's id. The page fills them in.
export interface FileRowActions {
  onCheckout: (fileId: string, lockType: LockType) => void;
  onCheckin: (fileId: string) => void;
  onCancelCheckout: (fileId: string) => void;
  onForceUnlock: (fileId: string) => void;
  onDownloadCopy: (fileId: string) => void;
  onMove: (fileId: string) => void;
  onDelete: (fileId: string) => void;
  onShowHistory: (fileId: string) => void;
}

export interface FileRowProps {
  file: FileInfo;
  actions: FileRowActions;
  isBusy?: boolean;
  isModified?: boolean;
  searchQuery?: string | null;
}

// The name with the first match of the query marked.
export function HighlightedName({ name, query }: { name: string; query?: string | null }) {
  const range = query ? highlightRange(name, query) : null;
  if (!range) return <>{name}</>;
  const [start, end] = range;
  return (
    <>
      {name.slice(0, start)}
      <mark className="rounded-sm bg-yellow-200 text-inherit dark:bg-yellow-800">{name.slice(start, end)}</mark>
      {name.slice(end)}
    </>
  );
}

type ItemProps = { onSelect?: () => void; variant?: "default" | "destructive"; children?: ReactNode };

// The one list of a row's actions, drawn with the items of either menu, so
// the three-dots menu and the context menu always hold the same entries.
export function renderRowActions(
  file: FileInfo,
  actions: FileRowActions,
  Item: ComponentType<ItemProps>,
  Separator: ComponentType,
): ReactNode {
  const id = file.file_id;
  let leading: ReactNode;
  if (file.status === "Available") {
    leading = <Item onSelect={() => actions.onCheckout(id, "indefinite")}>Edit (keep locked)</Item>;
  } else if (file.status === "LockedByYou") {
    leading = <Item onSelect={() => actions.onCancelCheckout(id)}>Discard &amp; Release</Item>;
  } else {
    leading = (
      <Item variant="destructive" onSelect={() => actions.onForceUnlock(id)}>
        Break lock
      </Item>
    );
  }
  return (
    <>
      {leading}
      <Separator />
      <Item onSelect={() => actions.onDownloadCopy(id)}>View (read-only)</Item>
      <Item onSelect={() => actions.onShowHistory(id)}>History</Item>
      <Item onSelect={() => actions.onMove(id)}>
        <ArrowRightIcon />
        Move to...
      </Item>
      <Separator />
      <Item variant="destructive" onSelect={() => actions.onDelete(id)}>
        Delete
      </Item>
    </>
  );
}

function PrimaryButton({ file, actions, isBusy }: Pick<FileRowProps, "file" | "actions" | "isBusy">) {
  let label: string;
  let run: () => void;
  if (file.status === "Available") {
    label = "Edit";
    run = () => actions.onCheckout(file.file_id, "timed");
  } else if (file.status === "LockedByYou") {
    label = "Save & Release";
    run = () => actions.onCheckin(file.file_id);
  } else {
    return null;
  }
  return (
    <Button size="sm" variant={file.status === "LockedByYou" ? "default" : "outline"} disabled={isBusy} onClick={run}>
      {isBusy ? <Loader2Icon className="animate-spin" aria-label={label} /> : label}
    </Button>
  );
}

function FileRowImpl({ file, actions, isBusy = false, isModified = false, searchQuery }: FileRowProps) {
  const { Icon, icon, tile } = fileIcon(file.name);
  return (
    <ContextMenu>
      <ContextMenuTrigger asChild>
        <div
          data-slot="file-row"
          data-file-id={file.file_id}
          data-status={file.status}
          className="flex h-full items-center gap-3 rounded-xl border bg-card px-4 py-3 transition-colors hover:bg-muted/50"
        >
          <span className={`flex size-7 shrink-0 items-center justify-center rounded-md ${tile}`}>
            <Icon className={`size-4 ${icon}`} aria-hidden />
          </span>
          <div className="flex min-w-0 flex-1 flex-col gap-0.5">
            <div className="flex h-5 min-w-0 items-center gap-2">
              <Tooltip text={file.name} when={isCut}>
                <span data-slot="file-name" className="truncate font-medium">
                  <HighlightedName name={file.name} query={searchQuery} />
                </span>
              </Tooltip>
              <LockBadge status={file.status} lockedBy={file.locked_by} isModified={isModified} />
            </div>
            <div data-slot="file-meta" className="flex min-w-0 items-center gap-3 truncate text-xs leading-4 text-muted-foreground">
              <span>{formatSize(file.size)}</span>
              <span>v{file.version}</span>
              <span className="truncate">by {file.uploaded_by}</span>
              {file.uploaded_at !== "" && (
                <Tooltip text={formatDatetime(file.uploaded_at)}>
                  <span data-slot="file-age">
                    <RelativeTime at={file.uploaded_at} />
                  </span>
                </Tooltip>
              )}
            </div>
          </div>
          <div className="flex shrink-0 items-center gap-1">
            <PrimaryButton file={file} actions={actions} isBusy={isBusy} />
            <DropdownMenu>
              <Tooltip text={MORE_ACTIONS_TOOLTIP}>
                <DropdownMenuTrigger asChild>
                  <Button variant="ghost" size="icon-sm" disabled={isBusy}>
                    <MoreHorizontalIcon />
                    <span className="sr-only">Actions</span>
                  </Button>
                </DropdownMenuTrigger>
              </Tooltip>
              <DropdownMenuContent align="end" className="w-48">
                {renderRowActions(file, actions, DropdownMenuItem, DropdownMenuSeparator)}
              </DropdownMenuContent>
            </DropdownMenu>
          </div>
        </div>
      </ContextMenuTrigger>
      <ContextMenuContent>{renderRowActions(file, actions, ContextMenuItem, ContextMenuSeparator)}</ContextMenuContent>
    </ContextMenu>
  );
}

// Rows only redraw when their own inputs change, so a keystroke in the search
// field touches the rows on screen and nothing else.
export const FileRow = memo(FileRowImpl);
