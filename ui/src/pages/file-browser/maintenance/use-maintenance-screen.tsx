// What the maintenance, sharing and disconnect screen adds to the page: its
// header buttons, the Settings dialog's lower half and the invite dialog.
import type { ReactNode } from "react";

import type { HeaderActions } from "../host";
import { SettingsExtras } from "./SettingsExtras";
import { StorageMaintenance } from "./StorageMaintenance";
import { useInvite } from "./use-invite";
import { useMaintenance, type MaintenanceHost } from "./use-maintenance";

export interface MaintenanceScreen {
  header: Pick<HeaderActions, "onBackupAll" | "onInvite" | "onDisconnect">;
  backupRunning: boolean;
  settingsSections: ReactNode;
  dialogs: ReactNode;
}

export function useMaintenanceScreen(host: MaintenanceHost): MaintenanceScreen {
  const m = useMaintenance(host);
  const invite = useInvite(host.isOpen);
  return {
    header: {
      onBackupAll: () => void m.handleBackupAll(),
      onInvite: () => void invite.handleShareInvite(),
      onDisconnect: () => void m.handleDisconnect(),
    },
    backupRunning: m.backupRunning,
    settingsSections: (
      <>
        <StorageMaintenance
          onGarbageCollect={() => void m.handleGarbageCollect()}
          onReleaseStaleLocks={() => void m.handleReleaseStaleLocks()}
        />
        <SettingsExtras isOpen={host.isOpen} />
      </>
    ),
    dialogs: invite.dialog,
  };
}
