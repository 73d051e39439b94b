import { FolderOpenIcon, Share2Icon } from "lucide-react";

import { Button } from "@/components/ui/button";

import type { HeaderActions } from "./host";

export interface EmptyStateProps {
  currentFolder: string;
  // Whether the workspace holds no file at all.
  workspaceEmpty: boolean;
  actions: Pick<HeaderActions, "onUploadFile" | "onUploadFolder" | "onInvite">;
}

function texts(folder: string, workspaceEmpty: boolean): [string, string] {
  if (folder !== "") {
    return [`"${folder}" is empty`, `Drag files here or click Upload to add files to "${folder}".`];
  }
  if (workspaceEmpty) {
    return [
      "Welcome to your vault",
      "Drag a folder or a flash drive onto this window to upload everything at once. Files are encrypted on this machine before leaving it. Re-uploading the same source is a safe no-op — duplicates are detected by content.",
    ];
  }
  return [
    "Your vault is empty",
    "Upload files to start collaborating securely. Everything is encrypted before it leaves your machine.",
  ];
}

// The Files tab of a folder without files and without a search.
export function EmptyState({ currentFolder, workspaceEmpty, actions }: EmptyStateProps) {
  const [title, text] = texts(currentFolder, workspaceEmpty);
  return (
    <div data-slot="empty-state" className="flex flex-col items-center gap-3 py-16 text-center">
      <FolderOpenIcon aria-hidden className="size-14 text-muted-foreground/60" />
      <h2 className="text-base font-semibold">{title}</h2>
      <p className="max-w-md text-sm text-muted-foreground">{text}</p>
      <div className="flex gap-2">
        <Button size="sm" onClick={actions.onUploadFile}>
          Upload File
        </Button>
        <Button variant="outline" size="sm" onClick={actions.onUploadFolder}>
          Upload Folder
        </Button>
        {workspaceEmpty && (
          <Button variant="outline" size="sm" onClick={actions.onInvite}>
            <Share2Icon />
            Invite a teammate
          </Button>
        )}
      </div>
      {workspaceEmpty && (
        <p className="max-w-md text-xs text-muted-foreground">
          Tip: drop a folder. Tavilund walks it recursively, encrypts every file, and reports per-file outcomes — no
          duplicates, no surprises.
        </p>
      )}
    </div>
  );
}
