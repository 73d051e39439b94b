// The shell's self-update facility: the check against the configured release
// manifest, and the download, signature check and install of the package.
import { listen } from "./event";
import type { DownloadEvent, UpdateMetadata } from "./records";
import { invoke } from "./transport";

export type { DownloadEvent };

export const UPDATE_DOWNLOAD_EVENT = "tavilund://update-download";

export class Update {
  readonly version: string;
  readonly currentVersion: string;
  readonly date: string | null;
  readonly body: string | null;

  constructor(meta: UpdateMetadata) {
    this.version = meta.version;
    this.currentVersion = meta.currentVersion;
    this.date = meta.date ?? null;
    this.body = meta.body ?? null;
  }

  // Resolves once the package is downloaded, verified against the configured
  // key and installed; rejects with the shell's text otherwise. Progress
  // arrives through `onEvent` while the call runs.
  async downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void> {
    const unlisten = await listen<DownloadEvent>(UPDATE_DOWNLOAD_EVENT, (e) => onEvent?.(e.payload));
    try {
      await invoke<null>("plugin:updater|download_and_install");
    } finally {
      unlisten();
    }
  }
}

// Null when no newer release is offered.
export async function checkUpdate(): Promise<Update | null> {
  const meta = await invoke<UpdateMetadata | null>("plugin:updater|check");
  return meta ? new Update(meta) : null;
}
