// Keeps the tray icon's menu and the lock watchdog in step with the page's
// file list, and answers the tray's two entries: "Check in: …" runs the
// page's check-in action, "Refresh files" its refresh.
import { useEffect } from "react";

import { api, type FileInfo, type TrayItem } from "@/lib/api";
import { useCoreEvent } from "@/lib/core-event";
import { checkLockTtls } from "@/lib/lock-watchdog";

export interface TrayHost {
  files: readonly FileInfo[];
  handleCheckin: (fileId: string) => unknown;
  refresh: () => unknown;
}

export function trayItems(files: readonly FileInfo[]): TrayItem[] {
  return files.filter((f) => f.status === "LockedByYou").map((f) => ({ file_id: f.file_id, name: f.name }));
}

function sendTrayItems(items: TrayItem[]): void {
  api.updateTrayMenu(items).catch(() => {
    // the tray keeps its previous menu
  });
}

export function useTrayBridge({ files, handleCheckin, refresh }: TrayHost): void {
  // Every change of the list, the empty one the page opens with included.
  useEffect(() => {
    sendTrayItems(trayItems(files));
    void checkLockTtls(files);
  }, [files]);

  // A closed page can check nothing in: its edits leave the tray with it.
  useEffect(() => () => sendTrayItems([]), []);

  useCoreEvent("tray_checkin", (fileId) => void handleCheckin(String(fileId)));
  useCoreEvent("tray_refresh", () => void refresh());
}
