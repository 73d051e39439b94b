// Deleting one file, after the member confirmed it in the dialog.
import { useCallback, useState } from "react";
import { toast } from "sonner";

import { failureText } from "@/components/ToastText";
import { ActionDialog } from "@/components/ActionDialog";
import { Button } from "@/components/ui/button";
import { api } from "@/lib/api";

import { nameOf, reload, type LockContext } from "./context";

interface DeleteFileState {
  fileId: string | null;
  name: string;
  open: boolean;
}

const CLOSED: DeleteFileState = { fileId: null, name: "", open: false };

export function useDeleteFile(ctx: LockContext) {
  const [state, setState] = useState<DeleteFileState>(CLOSED);

  const handleDeleteRequest = useCallback(
    (fileId: string) => setState({ fileId, name: nameOf(ctx, fileId), open: true }),
    [ctx],
  );

  const handleDeleteConfirm = async () => {
    const { fileId } = state;
    if (fileId === null) return;
    // Another action on the file is still running: the dialog stays open.
    if (!ctx.addBusy(fileId)) return;
    setState((s) => ({ ...s, open: false }));
    try {
      await api.deleteFile(fileId);
      toast.success("File deleted");
      reload(ctx);
    } catch (reason) {
      toast.error(failureText(reason));
    } finally {
      ctx.removeBusy(fileId);
      // Unless the dialog was opened again for another file meanwhile.
      setState((s) => (s.fileId === fileId && !s.open ? CLOSED : s));
    }
  };

  const folder = ctx.host.current.currentFolder;
  const dialog = (
    <ActionDialog
      open={state.open}
      onClose={() => setState(CLOSED)}
      name="delete-file"
      title="Delete File"
      description={
        <>
          Are you sure you want to permanently delete <strong>{state.name}</strong>
          {folder !== "" && ` from "${folder}"`}? This removes the encrypted file from the shared vault for all team
          members. This action cannot be undone.
        </>
      }
      buttons={
        <>
          <Button variant="outline" onClick={() => setState(CLOSED)}>
            Cancel
          </Button>
          <Button variant="destructive" onClick={() => void handleDeleteConfirm()}>
            Delete
          </Button>
        </>
      }
    />
  );

  return { handleDeleteRequest, dialog };
}
