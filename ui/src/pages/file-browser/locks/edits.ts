// Ending a checkout (check-in or discard) and the read-only viewing copy.
import { toast } from "sonner";

import { failureText, withName } from "@/components/ToastText";
import { api } from "@/lib/api";

import { ask } from "../ask";
import { tellBreakMetByCheckin } from "../lock-breaks";
import { tellCheckinFailed } from "./checkin-failed";
import { isOpen, listed, nameOf, reload, type LockContext } from "./context";
import { copyModified } from "./modified-now";

export function discardQuestion(name: string): string {
  return `Discard your changes to “${name}”? They have not been checked in and cannot be recovered.`;
}

export interface EditActions {
  handleCheckin: (fileId: string) => Promise<void>;
  handleCancelCheckout: (fileId: string) => Promise<void>;
  handleDownloadCopy: (fileId: string) => Promise<void>;
}

export function editActions(ctx: LockContext): EditActions {
  // Also run by the tray's check-in entry, which may arrive after the page
  // closed: it then does nothing.
  async function handleCheckin(fileId: string): Promise<void> {
    if (!isOpen(ctx)) return;
    if (!ctx.addBusy(fileId)) return;
    const row = listed(ctx, fileId) ?? { file_id: fileId, name: fileId, locked_at: null };
    try {
      ctx.host.current.noteReleased(fileId);
      const done = await api.checkinFile(fileId);
      if (!isOpen(ctx)) return;
      if (done.lock_broken) tellBreakMetByCheckin(row, done.lock_broken, done.saved_version ?? null);
      else toast.success("File saved and lock released");
      reload(ctx);
    } catch (reason) {
      if (!isOpen(ctx)) return;
      // Nothing was let go here; the row shows what the workspace holds now
      // (a refused check-in may mean another member has the file by now).
      ctx.host.current.forgetReleased(fileId);
      tellCheckinFailed(row.name, reason);
      reload(ctx);
    } finally {
      if (isOpen(ctx)) ctx.removeBusy(fileId);
    }
  }

  // The core deletes the local copy; edits that were not checked in are
  // asked about first. The page's modified set dates from the last refresh,
  // so the copy is checked at this moment.
  async function handleCancelCheckout(fileId: string): Promise<void> {
    if (!ctx.addBusy(fileId)) return;
    try {
      if (await copyModified(fileId)) {
        if (!(await ask(discardQuestion(nameOf(ctx, fileId)), "Discard"))) return;
      }
      ctx.host.current.noteReleased(fileId);
      try {
        await api.cancelCheckoutFile(fileId);
      } catch (reason) {
        ctx.host.current.forgetReleased(fileId);
        throw reason;
      }
      toast.success("Lock released, changes discarded");
      reload(ctx);
    } catch (reason) {
      toast.error(failureText(reason));
    } finally {
      ctx.removeBusy(fileId);
    }
  }

  async function handleDownloadCopy(fileId: string): Promise<void> {
    if (!ctx.addBusy(fileId)) return;
    try {
      const path = await api.downloadCopyFile(fileId);
      toast.success(withName("Saved to " + path, path));
      await api.revealFile(path);
    } catch (reason) {
      toast.error(failureText(reason));
    } finally {
      ctx.removeBusy(fileId);
    }
  }

  return { handleCheckin, handleCancelCheckout, handleDownloadCopy };
}
