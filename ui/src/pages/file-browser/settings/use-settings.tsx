// The Settings dialog's state and its three handlers. The state lives as long
// as the page; every opening reloads it from the saved settings.
import { useCallback, useRef, useState, type ReactNode } from "react";
import { toast } from "sonner";

import { failureText } from "@/components/ToastText";
import { WriteChecksNote } from "@/components/WriteChecksNote";
import { api, type ConnectionCheck, type FileInfo } from "@/lib/api";
import { useLatest } from "@/lib/core-event";
import { checkedOutCount } from "@/lib/file-helpers";
import { DEFAULT_LOCK_TYPE } from "@/lib/lock-type";
import { openDialog } from "@/lib/shell";

import { ask } from "../ask";
import {
  canSave,
  folderChanges,
  FOLDER_WARNING,
  nameChangeQuestion,
  nameChanges,
  ttlFromField,
  ttlInRange,
  type SettingsValues,
} from "./checks";
import { SettingsDialog } from "./SettingsDialog";

export interface SettingsHost {
  files: readonly FileInfo[];
  isOpen: { readonly current: boolean };
  connectionCheck: ConnectionCheck | null;
}

export interface Settings {
  handleOpenSettings: () => Promise<void>;
  // The dialog, with the maintenance and other sections as its lower half.
  renderDialog: (lowerHalf: ReactNode) => ReactNode;
}

export function useSettings(host: SettingsHost): Settings {
  const latest = useLatest(host);
  const [open, setOpen] = useState(false);
  const [values, setValues] = useState<SettingsValues>({
    displayName: "",
    lockType: DEFAULT_LOCK_TYPE,
    ttlText: "24",
    workspaceDir: "",
  });
  const [saving, setSaving] = useState(false);
  // What the last opening loaded, to tell what a save changes.
  const original = useRef({ displayName: "", workspaceDir: "", ttlHours: 24 });
  const current = useLatest({ values, saving });

  const handleOpenSettings = useCallback(async () => {
    try {
      const saved = await api.getCurrentConfig();
      if (saved) {
        const dir = saved.workspace_dir ?? "";
        setValues({
          displayName: saved.display_name,
          lockType: saved.default_lock_type,
          ttlText: String(saved.default_ttl_hours),
          workspaceDir: dir,
        });
        original.current = { displayName: saved.display_name, workspaceDir: dir, ttlHours: saved.default_ttl_hours };
      }
    } catch {
      // the fields keep what they hold
    }
    if (latest.current.isOpen.current) setOpen(true);
  }, [latest]);

  const handleSaveSettings = useCallback(async () => {
    const { values: v, saving: inFlight } = current.current;
    if (!canSave(v, inFlight)) return;
    const checkedOut = checkedOutCount(latest.current.files);
    if (checkedOut > 0 && folderChanges(v.workspaceDir, original.current.workspaceDir)) {
      if (!(await ask(FOLDER_WARNING, "Change folder"))) return;
    }
    if (checkedOut > 0 && nameChanges(v.displayName, original.current.displayName)) {
      if (!(await ask(nameChangeQuestion(checkedOut), "Change name"))) return;
    }
    const hours = ttlFromField(v.ttlText);
    setSaving(true);
    try {
      await api.updateConfig({
        display_name: v.displayName,
        default_lock_type: v.lockType,
        // With "Indefinite" chosen the field is hidden and may hold anything
        // out of range: the saved duration stays then.
        default_ttl_hours: ttlInRange(hours) ? hours : original.current.ttlHours,
        workspace_dir: v.workspaceDir,
      });
      if (!latest.current.isOpen.current) return;
      toast.success("Settings saved");
      setOpen(false);
    } catch (reason) {
      if (latest.current.isOpen.current) toast.error(failureText(reason));
    } finally {
      setSaving(false);
    }
  }, [current, latest]);

  const handleBrowseWorkspaceDir = useCallback(async () => {
    let folder: string | null = null;
    try {
      folder = await openDialog({ directory: true, title: "Select workspace directory" });
    } catch {
      // no picker: the field keeps its text
    }
    if (folder !== null) setValues((v) => ({ ...v, workspaceDir: folder }));
  }, []);

  const renderDialog = (lowerHalf: ReactNode) => (
    <SettingsDialog
      open={open}
      onClose={() => setOpen(false)}
      values={values}
      onChange={(changes) => setValues((v) => ({ ...v, ...changes }))}
      saving={saving}
      onSave={() => void handleSaveSettings()}
      onBrowse={() => void handleBrowseWorkspaceDir()}
      notice={<WriteChecksNote check={host.connectionCheck} />}
    >
      {lowerHalf}
    </SettingsDialog>
  );

  return { handleOpenSettings, renderDialog };
}
