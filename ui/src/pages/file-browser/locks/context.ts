// What every lock action reads: the page as of its latest draw and the busy
// set. The actions are made once for the page's life and read the page
// through this, so a handler kept by a toast, the tray or a timer acts on the
// current list, never on the one it was made with.
import type { FileInfo } from "@/lib/api";

import type { PageHost } from "../host";
import type { BusySet } from "./busy";

export interface LockContext {
  host: { readonly current: PageHost };
  addBusy: BusySet["addBusy"];
  removeBusy: BusySet["removeBusy"];
}

export function isOpen(ctx: LockContext): boolean {
  return ctx.host.current.isOpen.current === true;
}

export function listed(ctx: LockContext, fileId: string): FileInfo | undefined {
  return ctx.host.current.files.find((f) => f.file_id === fileId);
}

// The name a dialog or a question shows: the file id when it is not listed.
export function nameOf(ctx: LockContext, fileId: string): string {
  return listed(ctx, fileId)?.name ?? fileId;
}

// Reloads the list without waiting for it (the page's refresh never rejects).
export function reload(ctx: LockContext): void {
  void ctx.host.current.refresh();
}
