// Checking a file out for editing, the conflict toast of a checkout refused
// for another member's lock (named by the core's answer, or by its listing
// read right after the refusal), and waiting for that member's lock to go
// away.
import { toast } from "sonner";

import { failureText, withName } from "@/components/ToastText";
import { listedLockType, type LockType } from "@/lib/lock-type";
import { api, errorText, type CheckoutResult, type FileInfo } from "@/lib/api";
import { friendlyError, parseLockHolder } from "@/lib/file-helpers";
import { loadingToast } from "@/lib/toasts";

import { isOpen, nameOf, reload, type LockContext } from "./context";
import { isUnsavedEditsRefusal, keptCopyText } from "./keep-copy";
import { noteCopyPath } from "../workspace-paths";

export const CONFLICT_TOAST_MS = 10_000;
export const KEPT_TOAST_MS = 30_000;
export const POLL_MS = 5_000;
export const TIMEOUT_MS = 600_000;

export const WATCHING_TEXT = "Watching for the lock to release…";
export const FREE_TEXT = "The file is free now — checking it out.";
export const STOPPED_TEXT = "Stopped waiting after 10 minutes. Try again whenever you're ready.";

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

// "Bo has this file checked out."
export function heldByText(holder: string): string {
  return holder + " has this file checked out.";
}

// The file's row as the core lists it now, or null when it is not listed
// or the listing fails.
async function listedRow(fileId: string): Promise<FileInfo | null> {
  try {
    return (await api.listFiles()).find((f) => f.file_id === fileId) ?? null;
  } catch {
    return null;
  }
}

// A row's lock as listed (fields its status does not carry are cleared).
function lockFieldsOf(row: FileInfo): Partial<FileInfo> {
  return {
    status: row.status,
    locked_by: row.locked_by ?? undefined,
    locked_at: row.locked_at ?? undefined,
    expires_at: row.expires_at ?? undefined,
    lock_type: row.lock_type ?? undefined,
  };
}

// The row of a file another member holds, as a refusal that names them tells
// it (the lock's time is the listing's to tell).
function heldRow(holder: string): Partial<FileInfo> {
  return { status: "LockedByOther", locked_by: holder, locked_at: undefined, expires_at: undefined, lock_type: undefined };
}

const sleep = (ms: number) => new Promise<void>((resolve) => window.setTimeout(resolve, ms));

// Every checkout of the page goes through `handleCheckout`: Edit, Edit (keep
// locked), Enter on a row, and the retry after waiting for a lock. The core
// refuses to write over a copy holding edits that were never checked in;
// the member is then asked (`askKeepCopy`) and, on yes, the checkout goes on
// with the copy kept beside the new one.
export function checkoutActions(
  ctx: LockContext,
  requestBreakLock: (fileId: string) => void,
  askKeepCopy: (refusal: string) => Promise<boolean>,
): CheckoutActions {
  // What the toast of a checkout refused for another member's lock offers.
  function conflictOffer(fileId: string, lockType: LockType) {
    return {
      duration: CONFLICT_TOAST_MS,
      action: { label: "Wait & retry", onClick: () => void waitForUnlock(fileId, lockType) },
      cancel: { label: "Force unlock", onClick: () => requestBreakLock(fileId) },
    };
  }

  // The file's lock as the core lists it now, shown in its row; the row, or
  // null when the listing fails, leaves the file out or the page closed.
  async function showListedLock(fileId: string): Promise<FileInfo | null> {
    const row = await listedRow(fileId);
    if (row === null || !isOpen(ctx)) return null;
    ctx.host.current.patchFile(fileId, lockFieldsOf(row));
    return row;
  }

  async function handleCheckout(fileId: string, lockType: LockType): Promise<void> {
    if (!isOpen(ctx)) return;
    if (!ctx.addBusy(fileId)) return;
    try {
      let result: CheckoutResult;
      try {
        try {
          result = await api.checkoutFile(fileId, lockType);
        } catch (reason) {
          if (!isOpen(ctx) || !isUnsavedEditsRefusal(reason)) throw reason;
          if (!(await askKeepCopy(errorText(reason))) || !isOpen(ctx)) return;
          result = await api.checkoutFile(fileId, lockType, true);
        }
      } catch (reason) {
        if (!isOpen(ctx)) return;
        const text = friendlyError(reason);
        const holder = parseLockHolder(reason);
        if (holder !== null) {
          // The refusal names the holder: the row shows their lock at once
          // (the other rows stay as they are), and the listing then gives the
          // lock's time, which a Break Lock from the toast is checked against.
          ctx.host.current.patchFile(fileId, heldRow(holder));
          ctx.removeBusy(fileId);
          toast.error(withName(holder + " has this file checked out", holder), conflictOffer(fileId, lockType));
          await showListedLock(fileId);
          return;
        }
        // The core's refusal names nobody ("File is already locked"); its
        // listing does. The row shows the lock at once, and the toast then
        // names who holds it.
        const id = toast.error(text);
        const row = await showListedLock(fileId);
        if (row === null) return;
        if (row.status === "LockedByOther" && row.locked_by) {
          toast.error(text, { id, description: heldByText(row.locked_by), ...conflictOffer(fileId, lockType) });
        }
        return;
      }
      if (!isOpen(ctx)) return;
      // The lock is held from here on: the row says so at once, and is free
      // for the next action while the file manager opens and the list
      // reloads (which waits for neither).
      const { path, kept_copy: keptCopy } = result;
      const name = nameOf(ctx, fileId);
      noteCopyPath(path, name);
      ctx.host.current.patchFile(fileId, checkedOutRow(lockType));
      ctx.removeBusy(fileId);
      toast.success(withName("File ready to edit at " + path, path));
      if (keptCopy) toast.info(withName(keptCopyText(keptCopy), keptCopy), { duration: KEPT_TOAST_MS });
      reload(ctx);
      try {
        await api.revealFile(path);
      } catch (reason) {
        if (isOpen(ctx)) toast.error(failureText(reason));
      }
    } catch (reason) {
      if (isOpen(ctx)) toast.error(failureText(reason));
    } finally {
      ctx.removeBusy(fileId);
    }
  }

  // Polls the listing until the file is no longer held by another member,
  // then checks it out; gives up after ten minutes or when the page closes.
  async function waitForUnlock(fileId: string, lockType: LockType): Promise<void> {
    // Closing the toast stops the watch.
    let closed = false;
    const loading = loadingToast(WATCHING_TEXT, {
      onDismiss: () => {
        closed = true;
      },
    });
    const started = Date.now();
    while (Date.now() - started < TIMEOUT_MS) {
      await sleep(POLL_MS);
      if (closed) return;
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
      if (closed) return;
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
