// Written by tools/contract/ui_contract.py from src/commands/command_contract.json;
// change that file and run the tool again (the build refuses a stale copy).
import type { LockType } from "./lock-type";
import type { BackupProgress, BackupResult, BatchEntryOutcome, CheckinResult, CheckoutResult, ConnectionCheck, FileInfo, InviteConnection, LockHistoryEntry, SavedConfig, SetupParams, TestConnectionParams, TrayItem, UploadProgress } from "./records";

// Each command's argument object (the keys the core reads) and its answer.
export interface Commands {
  setup_bucket: { args: { params: SetupParams }; result: ConnectionCheck };
  test_connection: { args: { params: TestConnectionParams }; result: ConnectionCheck };
  parse_invite: { args: { code: string }; result: InviteConnection };
  load_saved_config: { args: Record<string, never>; result: SavedConfig | null };
  load_saved_passphrase: { args: { bucket: string }; result: string | null };
  get_current_config: { args: Record<string, never>; result: SavedConfig | null };
  update_config: { args: { displayName?: string; defaultLockType?: string; defaultTtlHours?: number; workspaceDir?: string }; result: null };
  export_invite: { args: Record<string, never>; result: string };
  disconnect: { args: Record<string, never>; result: null };
  reveal_file: { args: { path: string }; result: null };
  update_tray_menu: { args: { items: TrayItem[] }; result: null };
  set_window_theme: { args: { theme: string }; result: null };
  get_telemetry: { args: Record<string, never>; result: string };
  set_telemetry: { args: { value: "on" | "off" }; result: null };
  list_files: { args: Record<string, never>; result: FileInfo[] };
  list_folders: { args: Record<string, never>; result: string[] };
  move_file: { args: { fileId: string; newFolder: string }; result: null };
  delete_file: { args: { fileId: string }; result: null };
  checkout_file: { args: { fileId: string; lockType?: LockType; keepLocalEdits?: boolean }; result: CheckoutResult };
  checkin_file: { args: { fileId: string; filePath?: string }; result: CheckinResult };
  cancel_checkout_file: { args: { fileId: string }; result: null };
  force_unlock_file: { args: { fileId: string; reason: string; expectedLockedAt?: string }; result: null };
  cleanup_stale_locks: { args: { maxIndefiniteAgeDays?: number; maxExpiredGraceHours?: number }; result: number };
  get_file_history: { args: { fileId: string }; result: LockHistoryEntry[] };
  check_file_modified: { args: { fileId: string }; result: boolean };
  check_modified_files: { args: { fileIds: string[] }; result: string[] };
  download_copy_file: { args: { fileId: string }; result: string };
  upload_file: { args: { filePath: string; folder?: string }; result: string };
  upload_folder: { args: { folderPath: string; recursive?: boolean; targetFolder?: string }; result: string[] };
  upload_files_batch: { args: { filePaths: string[]; folder?: string }; result: string[] };
  cancel_upload: { args: Record<string, never>; result: null };
  backup_all: { args: { backupDir: string }; result: BackupResult };
  garbage_collect: { args: Record<string, never>; result: number };
}

// The api method that calls each command.
export interface CommandMethods {
  setupBucket: "setup_bucket";
  testConnection: "test_connection";
  parseInvite: "parse_invite";
  loadSavedConfig: "load_saved_config";
  loadSavedPassphrase: "load_saved_passphrase";
  getCurrentConfig: "get_current_config";
  updateConfig: "update_config";
  exportInvite: "export_invite";
  disconnect: "disconnect";
  revealFile: "reveal_file";
  updateTrayMenu: "update_tray_menu";
  setWindowTheme: "set_window_theme";
  getTelemetry: "get_telemetry";
  setTelemetry: "set_telemetry";
  listFiles: "list_files";
  listFolders: "list_folders";
  moveFile: "move_file";
  deleteFile: "delete_file";
  checkoutFile: "checkout_file";
  checkinFile: "checkin_file";
  cancelCheckoutFile: "cancel_checkout_file";
  forceUnlockFile: "force_unlock_file";
  cleanupStaleLocks: "cleanup_stale_locks";
  getFileHistory: "get_file_history";
  checkFileModified: "check_file_modified";
  checkModifiedFiles: "check_modified_files";
  downloadCopyFile: "download_copy_file";
  uploadFile: "upload_file";
  uploadFolder: "upload_folder";
  uploadFilesBatch: "upload_files_batch";
  cancelUpload: "cancel_upload";
  backupAll: "backup_all";
  garbageCollect: "garbage_collect";
}

// The payload of each event the page listens to.
export interface CoreEvents {
  upload_progress: UploadProgress;
  upload_batch_outcome: BatchEntryOutcome;
  backup_progress: BackupProgress;
  tray_checkin: string;
  tray_refresh: null;
}

// Every kind of error an answer carries beside its text (src/commands/command_error.hpp).
export type ErrorKind = "invalid_call" | "internal" | "not_connected" | "storage" | "lock_held" | "name_taken" | "file_too_large" | "unsaved_edits" | "unconfirmed" | "keychain" | "is_folder" | "message";

// The kinds any call may answer, whatever its command.
export type AnyCallErrorKind = "invalid_call" | "internal";

// The kinds each command answers besides those of any call.
export interface CommandErrors {
  setup_bucket: "message";
  test_connection: "storage";
  parse_invite: "message";
  load_saved_config: "message" | "keychain";
  load_saved_passphrase: "keychain";
  get_current_config: "message" | "keychain";
  update_config: "message" | "keychain";
  export_invite: "message" | "keychain";
  disconnect: never;
  reveal_file: "message";
  update_tray_menu: "message";
  set_window_theme: "message";
  get_telemetry: never;
  set_telemetry: "message";
  list_files: "not_connected" | "storage" | "message";
  list_folders: "not_connected" | "storage" | "message";
  move_file: "not_connected" | "storage" | "name_taken" | "unconfirmed" | "message";
  delete_file: "not_connected" | "storage" | "unconfirmed" | "message";
  checkout_file: "not_connected" | "storage" | "lock_held" | "unsaved_edits" | "message";
  checkin_file: "not_connected" | "storage" | "lock_held" | "file_too_large" | "is_folder" | "unconfirmed" | "message";
  cancel_checkout_file: "not_connected" | "storage" | "lock_held" | "message";
  force_unlock_file: "not_connected" | "storage" | "message";
  cleanup_stale_locks: "not_connected" | "storage";
  get_file_history: "not_connected" | "storage" | "message";
  check_file_modified: "not_connected" | "storage" | "file_too_large" | "message";
  check_modified_files: "not_connected" | "storage" | "message";
  download_copy_file: "not_connected" | "storage" | "message";
  upload_file: "not_connected" | "storage" | "name_taken" | "file_too_large" | "is_folder" | "unconfirmed" | "message";
  upload_folder: "not_connected" | "storage" | "unconfirmed" | "message";
  upload_files_batch: "not_connected" | "storage" | "unconfirmed" | "message";
  cancel_upload: "not_connected";
  backup_all: "not_connected" | "storage" | "message";
  garbage_collect: "not_connected" | "storage" | "message";
}
