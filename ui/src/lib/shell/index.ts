// The page-side interface of the desktop shell. Everything the UI asks of the
// shell goes through here; see transport.ts for the wire form.
export { invoke, current_window_label, type CommandArgs, type ShellIpc } from "./transport";
export { listen, once, type EventHandler, type ShellEvent, type UnlistenFn } from "./event";
export { on_drag_drop_event, type DragDropEvent, type DragPosition } from "./drag-drop";
export {
  confirm,
  open_dialog,
  save_dialog,
  type ConfirmOptions,
  type DialogFilter,
  type OpenDialogOptions,
  type SaveDialogOptions,
} from "./dialog";
export { write_text_file } from "./fs";
export { is_permission_granted, request_permission, send_notification, type NotificationOptions } from "./notification";
export { check_update, Update, type DownloadEvent } from "./updater";
export { relaunch } from "./process";
export { open_url } from "./opener";
