// The one place where the UI names the core's commands: `api` has a method
// per command, each invoking it once with one argument object and handing
// back the core's answer. It keeps no state, retries nothing and catches
// nothing: a failed command rejects with the core's one error text.
//
// Argument keys are the lowerCamelCase form of the core's parameter names; a
// record passed as one argument (`params`, `items`) keeps its snake_case
// fields. A parameter the caller leaves out is left out of the object.
import type { ListedLockType, LockType } from "./lock-type";
import { invoke } from "./shell";

export interface SetupParams {
  endpoint: string;
  bucket: string;
  access_key: string;
  secret_key: string;
  region: string;
  passphrase: string;
  display_name: string;
  default_lock_type: string;
  default_ttl_hours: number;
  workspace_dir?: string | null;
}

export interface TestConnectionParams {
  endpoint: string;
  bucket: string;
  access_key: string;
  secret_key: string;
  region: string;
}

export type InviteConnection = TestConnectionParams;

export interface SavedConfig {
  endpoint: string;
  bucket: string;
  access_key: string;
  secret_key: string;
  region: string;
  display_name: string;
  default_lock_type: string;
  default_ttl_hours: number;
  workspace_dir?: string | null;
}

export interface ConfigChanges {
  display_name?: string;
  default_lock_type?: string;
  default_ttl_hours?: number;
  workspace_dir?: string;
}

export type FileStatus = "Available" | "LockedByYou" | "LockedByOther" | "LockedExpired";

export interface FileInfo {
  file_id: string;
  name: string;
  folder: string;
  size: number;
  uploaded_by: string;
  uploaded_at: string;
  version: number;
  status: FileStatus;
  locked_by?: string | null;
  locked_at?: string | null;
  expires_at?: string | null;
  lock_type?: ListedLockType | null;
}

export interface UploadProgress {
  completed: number;
  total: number;
  current_file: string;
  skipped: number;
  failed: number;
}

export type BatchEntryOutcome =
  | { kind: "uploaded"; file_id: string; name: string; size: number }
  | { kind: "blob_reused"; file_id: string; name: string; size: number }
  | { kind: "skipped_duplicate"; file_id: string; name: string; existing_name: string }
  | { kind: "skipped_name_conflict"; name: string }
  | { kind: "rejected"; name: string; reason: string }
  | { kind: "failed"; name: string; reason: string };

export interface LockHistoryEntry {
  file_id: string;
  action: "locked" | "unlocked" | "force_unlocked";
  by: string;
  at: string;
  lock_type?: LockType | null;
  expires_at?: string | null;
  reason?: string | null;
}

export interface StaleLockLimits {
  maxIndefiniteAgeDays?: number;
  maxExpiredGraceHours?: number;
}

export interface TrayItem {
  file_id: string;
  name: string;
}

// The argument object without the keys whose value was not given.
function given(args: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args)) {
    if (value !== undefined) out[key] = value;
  }
  return out;
}

async function nothing(cmd: string, args: Record<string, unknown> = {}): Promise<void> {
  await invoke<null>(cmd, args);
}

export const api = {
  setupBucket: (params: SetupParams) => nothing("setup_bucket", { params }),
  testConnection: (params: TestConnectionParams) => nothing("test_connection", { params }),
  parseInvite: (code: string) => invoke<InviteConnection>("parse_invite", { code }),
  loadSavedConfig: () => invoke<SavedConfig | null>("load_saved_config"),
  loadSavedPassphrase: (bucket: string) => invoke<string | null>("load_saved_passphrase", { bucket }),
  getCurrentConfig: () => invoke<SavedConfig | null>("get_current_config"),
  updateConfig: (changes: ConfigChanges) =>
    nothing(
      "update_config",
      given({
        displayName: changes.display_name,
        defaultLockType: changes.default_lock_type,
        defaultTtlHours: changes.default_ttl_hours,
        workspaceDir: changes.workspace_dir,
      }),
    ),
  exportInvite: () => invoke<string>("export_invite"),
  disconnect: () => nothing("disconnect"),
  revealFile: (path: string) => nothing("reveal_file", { path }),
  updateTrayMenu: (items: TrayItem[]) => nothing("update_tray_menu", { items }),
  setWindowTheme: (theme: string) => nothing("set_window_theme", { theme }),

  listFiles: () => invoke<FileInfo[]>("list_files"),
  listFolders: () => invoke<string[]>("list_folders"),
  moveFile: (fileId: string, newFolder: string) => nothing("move_file", { fileId, newFolder }),
  deleteFile: (fileId: string) => nothing("delete_file", { fileId }),

  checkoutFile: (fileId: string, lockType?: string) => invoke<string>("checkout_file", given({ fileId, lockType })),
  checkinFile: (fileId: string, filePath?: string) => nothing("checkin_file", given({ fileId, filePath })),
  cancelCheckoutFile: (fileId: string) => nothing("cancel_checkout_file", { fileId }),
  // `expectedLockedAt`: the locked_at of the lock the member chose to break;
  // the core then refuses when the file's lock has changed since.
  forceUnlockFile: (fileId: string, reason: string, expectedLockedAt?: string) =>
    nothing("force_unlock_file", given({ fileId, reason, expectedLockedAt })),
  cleanupStaleLocks: (limits?: StaleLockLimits) =>
    invoke<number>(
      "cleanup_stale_locks",
      given({ maxIndefiniteAgeDays: limits?.maxIndefiniteAgeDays, maxExpiredGraceHours: limits?.maxExpiredGraceHours }),
    ),
  getFileHistory: (fileId: string) => invoke<LockHistoryEntry[]>("get_file_history", { fileId }),
  checkFileModified: (fileId: string) => invoke<boolean>("check_file_modified", { fileId }),
  checkModifiedFiles: (fileIds: string[]) => invoke<string[]>("check_modified_files", { fileIds }),
  downloadCopyFile: (fileId: string) => invoke<string>("download_copy_file", { fileId }),

  uploadFile: (filePath: string, folder?: string) => invoke<string>("upload_file", given({ filePath, folder })),
  uploadFolder: (folderPath: string, recursive: boolean = true, targetFolder?: string) =>
    invoke<string[]>("upload_folder", given({ folderPath, recursive, targetFolder })),
  uploadFilesBatch: (filePaths: string[], folder?: string) =>
    invoke<string[]>("upload_files_batch", given({ filePaths, folder })),
  cancelUpload: () => nothing("cancel_upload"),
  backupAll: (backupDir: string) => invoke<string[]>("backup_all", { backupDir }),
  garbageCollect: () => invoke<number>("garbage_collect"),
};

export type Api = typeof api;

// The display text of a rejection: an error object's message, otherwise the
// rejected value as text, unchanged.
export function errorText(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  return String(reason);
}
