// Ending a checkout (check-in or discard) and the read-only viewing copy.
import { toast } from "sonner";

import { api } from "@/lib/api";
import { friendly_error } from "@/lib/file-helpers";
import { confirm } from "@/lib/shell";

import { is_open, name_of, reload, type LockContext } from "./context";
import { copy_modified } from "./modified-now";

export function discard_question(name: string): string {
  return `Discard your changes to “${name}”? They have not been checked in and cannot be recovered.`;
}

export interface EditActions {
  handleCheckin: (fileId: string) => Promise<void>;
  handleCancelCheckout: (fileId: string) => Promise<void>;
  handleDownloadCopy: (fileId: string) => Promise<void>;
}

export function edit_actions(ctx: LockContext): EditActions {
  // Also run by the tray's check-in entry, which may arrive after the page
  // closed: it then does nothing.
  async function handleCheckin(fileId: string): Promise<void> {
    if (!is_open(ctx)) return;
    if (!ctx.addBusy(fileId)) return;
    try {
      ctx.host.current.noteReleased(fileId);
      await api.checkinFile(fileId);
      if (!is_open(ctx)) return;
      toast.success("File saved and lock released");
      reload(ctx);
    } catch (reason) {
      if (is_open(ctx)) toast.error(friendly_error(reason));
    } finally {
      if (is_open(ctx)) ctx.removeBusy(fileId);
    }
  }

  // The core deletes the local copy; edits that were not checked in are
  // asked about first. The page's modified set dates from the last refresh,
  // so the copy is checked at this moment.
  async function handleCancelCheckout(fileId: string): Promise<void> {
    if (!ctx.addBusy(fileId)) return;
    try {
      if (await copy_modified(fileId)) {
        if (!(await confirm(discard_question(name_of(ctx, fileId)), { kind: "warning" }))) return;
      }
      ctx.host.current.noteReleased(fileId);
      await api.cancelCheckoutFile(fileId);
      toast.success("Lock released, changes discarded");
      reload(ctx);
    } catch (reason) {
      toast.error(friendly_error(reason));
    } finally {
      ctx.removeBusy(fileId);
    }
  }

  async function handleDownloadCopy(fileId: string): Promise<void> {
    if (!ctx.addBusy(fileId)) return;
    try {
      const path = await api.downloadCopyFile(fileId);
      toast.success("Saved to " + path);
      await api.revealFile(path);
    } catch (reason) {
      toast.error(friendly_error(reason));
    } finally {
      ctx.removeBusy(fileId);
    }
  }

  return { handleCheckin, handleCancelCheckout, handleDownloadCopy };
}
