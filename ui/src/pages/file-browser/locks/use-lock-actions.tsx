// The file browser's actions on files and folders: checkout and check-in,
// discard, breaking a lock, read-only copies, delete and move, new and
// deleted folders, and the stale-lock sweep after the page opens. A row's
// History is the history screen's: the page passes its handler in.
// The page puts `rowActions` into the rows, the list keys, Who's Editing and
// the tray; `folderActions` into the folder bar; `dialogs` last in its layout.
import { useMemo, useRef, type ReactNode } from "react";

import type { FileRowActions } from "@/components/FileRow";

import type { FolderActions, PageHost } from "../host";
import { useBreakLock } from "./break-lock";
import { useBusySet } from "./busy";
import { checkoutActions } from "./checkout";
import type { LockContext } from "./context";
import { useDeleteFile } from "./delete-file";
import { useDeleteFolder } from "./delete-folder";
import { editActions } from "./edits";
import { useKeepCopyQuestion } from "./keep-copy";
import { useMoveFile } from "./move-file";
import { useNewFolder } from "./new-folder";
import { useStaleLockSweep } from "./stale-sweep";

export interface LockActions {
  rowActions: FileRowActions;
  busyFileIds: ReadonlySet<string>;
  folderActions: FolderActions;
  dialogs: ReactNode;
}

export function useLockActions(host: PageHost, onShowHistory: FileRowActions["onShowHistory"]): LockActions {
  // The page as of this draw, for handlers made once and dialogs drawn now.
  const latest = useRef(host);
  latest.current = host;
  const { busyFileIds, addBusy, removeBusy } = useBusySet();
  const ctx: LockContext = useMemo(() => ({ host: latest, addBusy, removeBusy }), [addBusy, removeBusy]);

  const breakLock = useBreakLock(ctx);
  const deleteFile = useDeleteFile(ctx);
  const moveFile = useMoveFile(ctx);
  const newFolder = useNewFolder(ctx);
  const deleteFolder = useDeleteFolder(ctx);
  const keepCopy = useKeepCopyQuestion();
  useStaleLockSweep(ctx);

  const { handleBreakLockRequest } = breakLock;
  const { handleDeleteRequest } = deleteFile;
  const { handleMoveRequest } = moveFile;
  const { ask: askKeepCopy } = keepCopy;
  const rowActions: FileRowActions = useMemo(() => {
    const checkout = checkoutActions(ctx, handleBreakLockRequest, askKeepCopy);
    const edits = editActions(ctx);
    return {
      onCheckout: (id, lockType) => void checkout.handleCheckout(id, lockType),
      onCheckin: (id) => void edits.handleCheckin(id),
      onCancelCheckout: (id) => void edits.handleCancelCheckout(id),
      onForceUnlock: handleBreakLockRequest,
      onDownloadCopy: (id) => void edits.handleDownloadCopy(id),
      onMove: handleMoveRequest,
      onDelete: handleDeleteRequest,
      onShowHistory,
    };
  }, [ctx, handleBreakLockRequest, askKeepCopy, handleDeleteRequest, handleMoveRequest, onShowHistory]);

  const folderActions: FolderActions = useMemo(
    () => ({ onCreateFolder: newFolder.openNewFolder, onDeleteFolder: deleteFolder.handleDeleteFolderRequest }),
    [newFolder.openNewFolder, deleteFolder.handleDeleteFolderRequest],
  );

  const dialogs = (
    <>
      {breakLock.dialog}
      {deleteFile.dialog}
      {moveFile.dialog}
      {newFolder.dialog}
      {deleteFolder.dialog}
      {keepCopy.dialog}
    </>
  );
  return { rowActions, busyFileIds, folderActions, dialogs };
}
