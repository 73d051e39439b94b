import { FolderIcon } from "lucide-react";

import type { FileRowActions } from "@/components/FileRow";
import { firstCharacter } from "@/components/LockBadge";
import { RelativeTime } from "@/components/RelativeTime";
import { Button } from "@/components/ui/button";
import { isCut, Tooltip } from "@/components/ui/tooltip";
import type { FileInfo } from "@/lib/api";
import { cn } from "@/lib/utils";

export interface WhosEditingProps {
  editors: readonly FileInfo[];
  busyFileIds: ReadonlySet<string>;
  actions: Pick<FileRowActions, "onCheckin" | "onForceUnlock">;
}

// The avatar letter of a lock holder: "?" when there is no name to take it from.
export function holderInitial(lockedBy: string | null | undefined): string {
  const name = (lockedBy ?? "").trim();
  return name === "" ? "?" : firstCharacter(name).toUpperCase();
}

function EditorCard({ file, busy, actions }: { file: FileInfo; busy: boolean; actions: WhosEditingProps["actions"] }) {
  const mine = file.status === "LockedByYou";
  const editor = mine ? "You" : (file.locked_by ?? "Someone");
  const state = file.status === "LockedExpired" ? "Lock expired" : "Editing";
  return (
    <div
      data-slot="editor-card"
      data-file-id={file.file_id}
      className="flex items-center gap-3 rounded-xl border bg-card px-4 py-3"
    >
      <span
        aria-hidden
        className={cn(
          "flex size-5 shrink-0 items-center justify-center rounded-full text-[9px] font-bold text-white",
          mine ? "bg-emerald-700" : "bg-amber-700",
        )}
      >
        {mine ? "Y" : holderInitial(file.locked_by)}
      </span>
      <div className="flex min-w-0 flex-1 flex-col">
        <Tooltip text={file.name} when={isCut}>
          <span className="truncate text-sm font-medium">{file.name}</span>
        </Tooltip>
        <span data-slot="editor-line" className="truncate text-xs text-muted-foreground">
          {editor + " · " + state}
          {file.locked_at && (
            <>
              {" · since "}
              <RelativeTime at={file.locked_at} />
            </>
          )}
        </span>
      </div>
      {mine ? (
        <Button size="sm" disabled={busy} onClick={() => actions.onCheckin(file.file_id)}>
          Save &amp; Release
        </Button>
      ) : (
        <Button size="sm" variant="destructive" onClick={() => actions.onForceUnlock(file.file_id)}>
          Break lock
        </Button>
      )}
    </div>
  );
}

// Every file someone holds a lock on, in every folder, in the listing's order.
export function WhosEditing({ editors, busyFileIds, actions }: WhosEditingProps) {
  if (editors.length === 0) {
    return (
      <div data-slot="editors-empty" className="flex flex-col items-center gap-3 py-16 text-center">
        <FolderIcon aria-hidden className="size-14 text-muted-foreground/50" />
        <p className="text-sm text-muted-foreground">Nobody is editing any files right now.</p>
      </div>
    );
  }
  return (
    <div data-slot="editor-list" className="flex flex-col gap-2">
      {editors.map((file) => (
        <EditorCard key={file.file_id} file={file} busy={busyFileIds.has(file.file_id)} actions={actions} />
      ))}
    </div>
  );
}
