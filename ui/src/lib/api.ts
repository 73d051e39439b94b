// The one place where the UI names the core's commands: `api` has a method
// per command, each invoking it once with one argument object and handing
// back the core's answer. It keeps no state, retries nothing and catches
// nothing: a failed command rejects with the core's error (./command-error:
// its text, kind and fields).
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
import type { LockType } from "./lock-type";
import type { SavedConfig, SetupParams, TestConnectionParams, TrayItem } from "./records";
import { invoke } from "./shell";

// The records the core sends and reads, declared once in the core and written
// into ./records.ts from there.
export type {
  BackupProgress,
  BackupResult,
  BackupSkippedFile,
  BatchEntryOutcome,
  CheckoutResult,
  ConnectionCheck,
  FileInfo,
  FileStatus,
  InviteConnection,
  CheckinResult,
  ErrorFields,
  LockHistoryEntry,
  SavedConfig,
  SetupParams,
  TestConnectionParams,
  TrayItem,
  UploadProgress,
} from "./records";
export type { AnyCallErrorKind, CommandErrors, ErrorKind } from "./command-contract";
export { CommandError, failureOf, type Failure } from "./command-error";

// The settings a member changes (update_config takes each as its own argument).
export type ConfigChanges = Partial<Pick<SavedConfig, "display_name" | "default_lock_type" | "default_ttl_hours">> & {
  workspace_dir?: string;
};

export type StaleLockLimits = Commands["cleanup_stale_locks"]["args"];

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
  setupBucket: (params: SetupParams) => call("setup_bucket", { params }),
  testConnection: (params: TestConnectionParams) => call("test_connection", { params }),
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
