// The page-side interface of the desktop shell. Everything the UI asks of the
// shell goes through here; see transport.ts for the wire form.
export { invoke, currentWindowLabel, type CommandArgs, type ShellIpc } from "./transport";
export { listen, once, type EventHandler, type ShellEvent, type UnlistenFn } from "./event";
export { onDragDropEvent, type DragDropEvent, type DragPosition } from "./drag-drop";
export {
  confirm,
  openDialog,
  saveDialog,
  type ConfirmOptions,
  type DialogFilter,
  type OpenDialogOptions,
  type SaveDialogOptions,
} from "./dialog";
export { writeTextFile } from "./fs";
export { isPermissionGranted, requestPermission, sendNotification, type NotificationOptions } from "./notification";
export { checkUpdate, Update, type DownloadEvent } from "./updater";
export { relaunch } from "./process";
export { openUrl } from "./opener";
