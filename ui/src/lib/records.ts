// Written by tools/tavilund-record-types.cpp from the core's record descriptions
// (src/commands/page_records.cpp lists them); do not edit: run
// build/tavilund-record-types ui/src/lib/records.ts (a test refuses a stale copy).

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

export interface ConnectionCheck {
  write_checks: "kept" | "none" | "unknown";
}

export interface InviteConnection {
  endpoint: string;
  bucket: string;
  access_key: string;
  secret_key: string;
  region: string;
}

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
  locked_at?: string | null;
  expires_at?: string | null;
  lock_type?: "Timed" | "Indefinite" | null;
  locked_by?: string | null;
}

export interface CheckoutResult {
  path: string;
  kept_copy?: string | null;
}

export interface CheckinResult {
  lock_broken?: LockHistoryEntry | null;
  saved_version?: number | null;
}

export interface UploadProgress {
  completed: number;
  total: number;
  current_file: string;
  skipped: number;
  failed: number;
  cancelled?: number | null;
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
  lock_type?: "timed" | "indefinite" | null;
  expires_at?: string | null;
  reason?: string | null;
}

export interface BackupSkippedFile {
  file_id: string;
  name: string;
  folder: string;
  reason: string;
}

export interface BackupResult {
  saved: string[];
  skipped: BackupSkippedFile[];
}

export interface BackupProgress {
  completed: number;
  total: number;
  current_file: string;
  saved: number;
  skipped: number;
}

export interface TrayItem {
  file_id: string;
  name: string;
}

export interface ErrorFields {
  holder?: string | null;
  name?: string | null;
  cause?: "status" | "answer" | "timeout" | "name_lookup" | "connect" | "tls" | "connection" | "unreadable" | "missing" | "exists" | "too_large" | "other" | null;
  status?: number | null;
  code?: string | null;
  key?: string | null;
  storage_text?: string | null;
}
