// The one place where the UI names the core's commands: `api` has a method
// per command, each invoking it once with one argument object and handing
// back the core's answer. It keeps no state, retries nothing and catches
// nothing: a failed command rejects with the core's one error text.
//
// The commands, their argument keys and their answers are those of
// src/commands/command_contract.json (as ./command-contract.ts): a command,
// key or type that the contract does not have does not compile, and `api`
// has exactly one method per command.
//
// Argument keys are the lowerCamelCase form of the core's parameter names; a
// record passed as one argument (`params`, `items`) keeps its snake_case
// fields. A parameter the caller leaves out is left out of the object.
import type { CommandMethods, Commands } from "./command-contract";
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

// The answer of a checkout: the working copy, and where the member's edits
// that were never checked in were kept beside it (keepLocalEdits), if any.
export interface CheckoutResult {
  path: string;
  kept_copy: string | null;
}

export interface UploadProgress {
  completed: number;
  total: number;
  current_file: string;
  skipped: number;
  failed: number;
  // Only in the closing event of a batch that a cancel stopped: the files it
  // dropped before they started (completed + cancelled = total).
  cancelled?: number;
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

// The answer of a check-in that saved: the break of the member's lock it met
// (the lock was gone when it began), as the file's history keeps it, or null;
// the version it saved, or null when the copy was unchanged (nothing uploaded).
export interface CheckinResult {
  lock_broken: LockHistoryEntry | null;
  saved_version: number | null;
}

// A listed file the backup did not save, and why (the reason as the core's
// diagnostic line gives it, e.g. "download failed: …").
export interface BackupSkippedFile {
  file_id: string;
  name: string;
  folder: string;
  reason: string;
}

// The answer of backup_all: the names written (a renamed copy under the name
// it was written as) and the files left out, both in the index's order.
export interface BackupResult {
  saved: string[];
  skipped: BackupSkippedFile[];
}

// How far a running backup has come: entries handled (saved or skipped) of
// the index's entries, the one just handled ("" before the first).
export interface BackupProgress {
  completed: number;
  total: number;
  current_file: string;
  saved: number;
  skipped: number;
}

export interface StaleLockLimits {
  maxIndefiniteAgeDays?: number;
  maxExpiredGraceHours?: number;
}

export interface TrayItem {
  file_id: string;
  name: string;
}

type Command = keyof Commands;
type ArgsOf<C extends Command> = Commands[C]["args"];
type ResultOf<C extends Command> = Commands[C]["result"];
// A command without required keys may be called without an argument object.
type CallArgs<C extends Command> = Record<never, never> extends ArgsOf<C> ? [args?: ArgsOf<C>] : [args: ArgsOf<C>];
// The commands that answer null.
type NullCommand = { [C in Command]: ResultOf<C> extends null ? C : never }[Command];
// What a method resolves with: nothing for a command that answers null.
type Resolved<R> = [R] extends [null] ? void : R;

// The argument object without the keys whose value was not given.
function given(args: object): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args)) {
    if (value !== undefined) out[key] = value;
  }
  return out;
}

function call<C extends Command>(cmd: C, ...args: CallArgs<C>): Promise<ResultOf<C>> {
  return invoke<ResultOf<C>>(cmd, given(args[0] ?? {}));
}

async function nothing<C extends NullCommand>(cmd: C, ...args: CallArgs<C>): Promise<void> {
  await call<C>(cmd, ...args);
}

export const api = {
  setupBucket: (params: SetupParams) => nothing("setup_bucket", { params }),
  testConnection: (params: TestConnectionParams) => nothing("test_connection", { params }),
  parseInvite: (code: string) => call("parse_invite", { code }),
  loadSavedConfig: () => call("load_saved_config"),
  loadSavedPassphrase: (bucket: string) => call("load_saved_passphrase", { bucket }),
  getCurrentConfig: () => call("get_current_config"),
  updateConfig: (changes: ConfigChanges) =>
    nothing("update_config", {
      displayName: changes.display_name,
      defaultLockType: changes.default_lock_type,
      defaultTtlHours: changes.default_ttl_hours,
      workspaceDir: changes.workspace_dir,
    }),
  exportInvite: () => call("export_invite"),
  disconnect: () => nothing("disconnect"),
  revealFile: (path: string) => nothing("reveal_file", { path }),
  updateTrayMenu: (items: TrayItem[]) => nothing("update_tray_menu", { items }),
  setWindowTheme: (theme: string) => nothing("set_window_theme", { theme }),
  getTelemetry: () => call("get_telemetry"),
  setTelemetry: (value: "on" | "off") => nothing("set_telemetry", { value }),

  listFiles: () => call("list_files"),
  listFolders: () => call("list_folders"),
  moveFile: (fileId: string, newFolder: string) => nothing("move_file", { fileId, newFolder }),
  deleteFile: (fileId: string) => nothing("delete_file", { fileId }),

  checkoutFile: (fileId: string, lockType?: LockType, keepLocalEdits?: boolean) =>
    call("checkout_file", { fileId, lockType, keepLocalEdits }),
  checkinFile: (fileId: string, filePath?: string) => call("checkin_file", { fileId, filePath }),
  cancelCheckoutFile: (fileId: string) => nothing("cancel_checkout_file", { fileId }),
  // `expectedLockedAt`: the locked_at of the lock the member chose to break;
  // the core then refuses when the file's lock has changed since.
  forceUnlockFile: (fileId: string, reason: string, expectedLockedAt?: string) =>
    nothing("force_unlock_file", { fileId, reason, expectedLockedAt }),
  cleanupStaleLocks: (limits?: StaleLockLimits) =>
    call("cleanup_stale_locks", {
      maxIndefiniteAgeDays: limits?.maxIndefiniteAgeDays,
      maxExpiredGraceHours: limits?.maxExpiredGraceHours,
    }),
  getFileHistory: (fileId: string) => call("get_file_history", { fileId }),
  checkFileModified: (fileId: string) => call("check_file_modified", { fileId }),
  checkModifiedFiles: (fileIds: string[]) => call("check_modified_files", { fileIds }),
  downloadCopyFile: (fileId: string) => call("download_copy_file", { fileId }),

  uploadFile: (filePath: string, folder?: string) => call("upload_file", { filePath, folder }),
  uploadFolder: (folderPath: string, recursive: boolean = true, targetFolder?: string) =>
    call("upload_folder", { folderPath, recursive, targetFolder }),
  uploadFilesBatch: (filePaths: string[], folder?: string) => call("upload_files_batch", { filePaths, folder }),
  cancelUpload: () => nothing("cancel_upload"),
  backupAll: (backupDir: string) => call("backup_all", { backupDir }),
  garbageCollect: () => call("garbage_collect"),
} satisfies {
  // One method per command of the contract, resolving with its answer.
  [M in keyof CommandMethods]: (...args: never[]) => Promise<Resolved<ResultOf<CommandMethods[M]>>>;
};

export type Api = typeof api;

// The display text of a rejection: an error object's message, otherwise the
// rejected value as text, unchanged.
export function errorText(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  return String(reason);
}
