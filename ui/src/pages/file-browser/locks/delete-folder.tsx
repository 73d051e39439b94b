// Deleting a folder: an empty one leaves the page's folder list; one with
// files has them moved to the root or deleted, one file after the other.
import { useCallback, useState } from "react";
import { toast } from "sonner";

import { withName } from "@/components/ToastText";
import { ActionDialog } from "@/components/ActionDialog";
import { Button } from "@/components/ui/button";
import { api } from "@/lib/api";
import { friendlyError } from "@/lib/file-helpers";

import { reload, type LockContext } from "./context";

export type FolderAction = "move" | "delete";

const STEPS: Record<FolderAction, { run: (fileId: string) => Promise<void>; failed: string; done: (n: number, of: number) => string }> = {
  move: {
    run: (fileId) => api.moveFile(fileId, ""),
    failed: "Failed to move ",
    done: (n, of) => `Moved ${n} of ${of} file(s) to root`,
  },
  delete: {
    run: (fileId) => api.deleteFile(fileId),
    failed: "Failed to delete ",
    done: (n, of) => `Deleted ${n} of ${of} file(s)`,
  },
};

export function useDeleteFolder(ctx: LockContext) {
  const [folder, setFolder] = useState<string | null>(null);
  const [running, setRunning] = useState(false);

  const handleDeleteFolderRequest = useCallback((name: string) => setFolder(name), []);
  const close = () => setFolder(null);

  // Out of the folder list, and back to the root when it was open.
  const forget = (name: string) => {
    const host = ctx.host.current;
    host.removeFolder(name);
    if (host.currentFolder === name) host.setCurrentFolder("");
  };

  const handleDeleteFolderConfirm = async (action: FolderAction) => {
    if (folder === null || running) return;
    const name = folder;
    const files = ctx.host.current.files.filter((f) => f.folder === name);
    const step = STEPS[action];
    setRunning(true);
    let succeeded = 0;
    try {
      for (const file of files) {
        try {
          await step.run(file.file_id);
          succeeded += 1;
        } catch (reason) {
          toast.error(withName(step.failed + file.name + ": " + friendlyError(reason), file.name));
        }
      }
      if (succeeded > 0) toast.success(step.done(succeeded, files.length));
      if (succeeded === files.length) forget(name);
      else if (succeeded > 0) toast.error(`${files.length - succeeded} file(s) could not be processed. Check locked files.`);
    } finally {
      setRunning(false);
      close();
      reload(ctx);
    }
  };

  const count = folder === null ? 0 : ctx.host.current.files.filter((f) => f.folder === folder).length;
  const quoted = `"${folder ?? ""}"`;
  const dialog = (
    <ActionDialog
      open={folder !== null}
      onClose={close}
      closable={!running}
      name="delete-folder"
      title="Delete Folder"
      description={
        count === 0 ? `Remove the folder ${quoted}?` : `${quoted} contains ${count} file(s). What would you like to do?`
      }
      buttons={
        <>
          <Button variant="outline" disabled={running} onClick={close}>
            Cancel
          </Button>
          {count === 0 ? (
            <Button
              variant="destructive"
              onClick={() => {
                if (folder !== null) forget(folder);
                close();
              }}
            >
              Remove
            </Button>
          ) : (
            <>
              <Button variant="outline" disabled={running} onClick={() => void handleDeleteFolderConfirm("move")}>
                Move files to root
              </Button>
              <Button variant="destructive" disabled={running} onClick={() => void handleDeleteFolderConfirm("delete")}>
                Delete all files
              </Button>
            </>
          )}
        </>
      }
    />
  );

  return { handleDeleteFolderRequest, dialog };
}
