// Creating a folder: only an entry of the page's folder list until a file is
// moved or uploaded into it.
import { useCallback, useState } from "react";
import { toast } from "sonner";

import { withName } from "@/components/ToastText";
import { ActionDialog } from "@/components/ActionDialog";
import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";

import type { LockContext } from "./context";
import { checkFolderName } from "./folder-name";

export function useNewFolder(ctx: LockContext) {
  const [open, setOpen] = useState(false);
  const [name, setName] = useState("");

  const openNewFolder = useCallback(() => {
    setName("");
    setOpen(true);
  }, []);
  const close = () => {
    setOpen(false);
    setName("");
  };

  const handleCreateFolder = () => {
    const host = ctx.host.current;
    const checked = checkFolderName(name, host.folders);
    if (!checked.ok) {
      if (checked.error !== null) toast.error(checked.error);
      return;
    }
    host.addFolder(checked.name);
    host.setCurrentFolder(checked.name);
    close();
    toast.success(withName(`Folder "${checked.name}" created`, checked.name));
  };

  const dialog = (
    <ActionDialog
      open={open}
      onClose={close}
      name="new-folder"
      title="New Folder"
      description="Create a new folder to organize your files."
      buttons={
        <>
          <Button variant="outline" onClick={close}>
            Cancel
          </Button>
          <Button disabled={name.trim() === ""} onClick={handleCreateFolder}>
            Create
          </Button>
        </>
      }
    >
      <div className="flex flex-col gap-2">
        <Label htmlFor="newFolderName">Folder name</Label>
        <Input
          id="newFolderName"
          placeholder="e.g. Patient Records"
          value={name}
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key !== "Enter") return;
            e.preventDefault();
            handleCreateFolder();
          }}
        />
      </div>
    </ActionDialog>
  );

  return { openNewFolder, dialog };
}
