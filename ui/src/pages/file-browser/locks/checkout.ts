// Checking a file out for editing, the conflict toast of a checkout that lost
// a race with another member, and waiting for that member's lock to go away.
import { toast } from "sonner";

import { listedLockType, type LockType } from "@/lib/lock-type";
import { api, type FileInfo } from "@/lib/api";
import { friendlyError, parseLockHolder } from "@/lib/file-helpers";
import { confirm } from "@/lib/shell";

import { isOpen, listed, nameOf, reload, type LockContext } from "./context";
import { copyModified } from "./modified-now";
import { noteCopyPath } from "../workspace-paths";

export const CONFLICT_TOAST_MS = 10_000;
export const POLL_MS = 5_000;
export const TIMEOUT_MS = 600_000;

export const WATCHING_TEXT = "Watching for the lock to release…";
export const FREE_TEXT = "The file is free now — checking it out.";
export const STOPPED_TEXT = "Stopped waiting after 10 minutes. Try again whenever you're ready.";

export function replaceCopyQuestion(name: string): string {
  return `Your copy of “${name}” has changes that were not checked in. Checking it out again replaces them. Continue?`;
}

export interface CheckoutActions {
  handleCheckout: (fileId: string, lockType: LockType) => Promise<void>;
  waitForUnlock: (fileId: string, lockType: LockType) => Promise<void>;
}

// The row of a file the core just checked out for the member.
function checkedOutRow(lockType: LockType): Partial<FileInfo> {
  return {
    status: "LockedByYou",
    locked_at: new Date().toISOString(),
    locked_by: undefined,
    expires_at: undefined,
    lock_type: listedLockType(lockType),
  };
}

const sleep = (ms: number) => new Promise<void>((resolve) => window.setTimeout(resolve, ms));

// A checkout writes the file's content over the local copy. When the member's
// own lock has expired, that copy may hold edits that were never checked in:
// true when the core lists the copy as modified now, or cannot tell.
async function overwritesOwnEdits(file: FileInfo | undefined): Promise<boolean> {
  if (!file || file.status !== "LockedExpired" || !file.locked_by) return false;
  let config;
  try {
    config = await api.getCurrentConfig();
  } catch {
    return copyModified(file.file_id);
  }
  if (!config || config.display_name !== file.locked_by) return false;
  return copyModified(file.file_id);
}

export function checkoutActions(ctx: LockContext, requestBreakLock: (fileId: string) => void): CheckoutActions {
  async function handleCheckout(fileId: string, lockType: LockType): Promise<void> {
    if (!isOpen(ctx)) return;
    if (!ctx.addBusy(fileId)) return;
    try {
      if (await overwritesOwnEdits(listed(ctx, fileId))) {
        if (!(await confirm(replaceCopyQuestion(nameOf(ctx, fileId)), { kind: "warning" }))) return;
        if (!isOpen(ctx)) return;
      }
      let path: string;
      try {
        path = (await api.checkoutFile(fileId, lockType)).path;
      } catch (reason) {
        if (!isOpen(ctx)) return;
        const text = friendlyError(reason);
        const holder = parseLockHolder(text);
        if (holder === null) {
          toast.error(text);
          return;
        }
        toast.error(holder + " has this file checked out", {
          duration: CONFLICT_TOAST_MS,
          action: { label: "Wait & retry", onClick: () => void waitForUnlock(fileId, lockType) },
          cancel: { label: "Force unlock", onClick: () => requestBreakLock(fileId) },
        });
        return;
      }
      if (!isOpen(ctx)) return;
      // The lock is held from here on: the row says so at once, and is free
      // for the next action while the file manager opens and the list
      // reloads (which waits for neither).
      const name = nameOf(ctx, fileId);
      noteCopyPath(path, name);
      ctx.host.current.patchFile(fileId, checkedOutRow(lockType));
      ctx.removeBusy(fileId);
      toast.success("File ready to edit at " + path);
      reload(ctx);
      try {
        await api.revealFile(path);
      } catch (reason) {
        if (isOpen(ctx)) toast.error(friendlyError(reason));
      }
    } catch (reason) {
      if (isOpen(ctx)) toast.error(friendlyError(reason));
    } finally {
      ctx.removeBusy(fileId);
    }
  }

  // Polls the listing until the file is no longer held by another member,
  // then checks it out; gives up after ten minutes or when the page closes.
  async function waitForUnlock(fileId: string, lockType: LockType): Promise<void> {
    const loading = toast.loading(WATCHING_TEXT, { duration: Infinity });
    const started = Date.now();
    while (Date.now() - started < TIMEOUT_MS) {
      await sleep(POLL_MS);
      if (!isOpen(ctx)) {
        toast.dismiss(loading);
        return;
      }
      let free = false;
      try {
        const row = (await api.listFiles()).find((f) => f.file_id === fileId);
        free = row !== undefined && row.status !== "LockedByOther";
      } catch {
        // not free this round
      }
      if (free) {
        toast.dismiss(loading);
        if (!isOpen(ctx)) return;
        toast.success(FREE_TEXT);
        await handleCheckout(fileId, lockType);
        return;
      }
    }
    toast.dismiss(loading);
    if (!isOpen(ctx)) return;
    toast.error(STOPPED_TEXT);
  }

  return { handleCheckout, waitForUnlock };
}
