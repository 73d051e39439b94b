import { SettingsIcon, Share2Icon } from "lucide-react";

import { SyncIndicator } from "@/components/SyncIndicator";
import { Button } from "@/components/ui/button";
import { Tooltip } from "@/components/ui/tooltip";

import type { HeaderActions } from "./host";
import { ThemeButton } from "./ThemeButton";

export interface HeaderProps {
  actions: HeaderActions;
  // A backup is running: "Backup All" waits for it.
  backupRunning?: boolean;
  onRefresh: () => void;
  isSyncing: boolean;
  lastSyncedAt: Date | null;
  syncFailed: boolean;
}

export function Header({ actions, backupRunning = false, onRefresh, isSyncing, lastSyncedAt, syncFailed }: HeaderProps) {
  return (
    // One row where it fits; in a narrow window the buttons go to a second
    // row rather than over the title and the sync text.
    <header data-slot="browser-header" className="flex flex-wrap items-center justify-between gap-x-4 gap-y-2">
      <div data-slot="header-title" className="flex shrink-0 items-center gap-3">
        <button
          type="button"
          aria-label="About Tavilund"
          data-tour="about"
          onClick={actions.onAbout}
          className="flex size-8 shrink-0 items-center justify-center rounded-lg bg-primary font-bold text-primary-foreground outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50"
        >
          T
        </button>
        <h1 className="text-lg font-bold text-primary">Tavilund</h1>
        <SyncIndicator lastSyncedAt={lastSyncedAt} isSyncing={isSyncing} syncFailed={syncFailed} />
      </div>
      <div data-slot="header-actions" className="ml-auto flex shrink-0 items-center gap-1.5">
        <Button variant="outline" size="sm" disabled={isSyncing} onClick={onRefresh}>
          Refresh
        </Button>
        <Button size="sm" data-tour="upload" onClick={actions.onUploadFile}>
          Upload File
        </Button>
        <Button variant="outline" size="sm" onClick={actions.onUploadFolder}>
          Upload Folder
        </Button>
        <Button variant="outline" size="sm" disabled={backupRunning} onClick={actions.onBackupAll}>
          Backup All
        </Button>
        <Tooltip text="Invite teammate">
          <Button variant="ghost" size="icon-sm" aria-label="Invite teammate" onClick={actions.onInvite}>
            <Share2Icon />
          </Button>
        </Tooltip>
        <ThemeButton />
        <Tooltip text="Settings">
          <Button variant="ghost" size="icon-sm" aria-label="Settings" data-tour="settings" onClick={actions.onSettings}>
            <SettingsIcon />
          </Button>
        </Tooltip>
        <Button variant="ghost" size="sm" onClick={actions.onDisconnect}>
          Disconnect
        </Button>
      </div>
    </header>
  );
}
