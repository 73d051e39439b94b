// Written by tools/tavilund-record-types.cpp from the shell's facility records
// (src/shell/facility_records.cpp lists them); do not edit: run
// build/tavilund-record-types --shell ui/src/lib/shell/records.ts (a test refuses a
// stale copy).

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string | null;
  filters?: DialogFilter[] | null;
}

export interface SaveDialogOptions {
  title?: string | null;
  defaultPath?: string | null;
  filters?: DialogFilter[] | null;
}

export interface ConfirmArgs {
  message: string;
  title?: string | null;
  kind?: "info" | "warning" | "error" | null;
  okLabel?: string | null;
  cancelLabel?: string | null;
}

export interface LocalBucketStatus {
  endpoint: string;
  bucket: string;
  region: string;
}

export interface LocalBucketConnection {
  endpoint: string;
  bucket: string;
  region: string;
  access_key: string;
  secret_key: string;
}

export interface UpdateMetadata {
  version: string;
  currentVersion: string;
  date?: string | null;
  body?: string | null;
}

export interface DownloadStarted {
  contentLength?: number | null;
}

export interface DownloadProgress {
  chunkLength: number;
}

export type DownloadEvent =
  | { event: "Started"; data: DownloadStarted }
  | { event: "Progress"; data: DownloadProgress }
  | { event: "Finished" };
