// The Settings dialog: four personal settings in the upper half, the
// maintenance and other sections (given by the page) in the lower half.
import type { ReactNode } from "react";
import { Loader2Icon } from "lucide-react";

import { Button } from "@/components/ui/button";
import {
  closeWith,
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "@/components/ui/dialog";

import { submitOnEnter } from "@/lib/enter-key";

import { canSave, type SettingsValues } from "./checks";
import { DisplayNameField, LockTypeField, TtlField, WorkspaceDirField } from "./fields";

export interface SettingsDialogProps {
  open: boolean;
  onClose: () => void;
  values: SettingsValues;
  onChange: (changes: Partial<SettingsValues>) => void;
  saving: boolean;
  onSave: () => void;
  onBrowse: () => void;
  // What the member should know of the connected storage, above the fields.
  notice?: ReactNode;
  children?: ReactNode;
}

export function SettingsDialog({ open, onClose, values, onChange, saving, onSave, onBrowse, notice, children }: SettingsDialogProps) {
  return (
    <Dialog open={open} onOpenChange={closeWith(onClose)}>
      <DialogContent data-settings-dialog="" className="flex max-h-[85vh] flex-col sm:max-w-md">
        <DialogHeader>
          <DialogTitle>Settings</DialogTitle>
          <DialogDescription>Change your preferences without disconnecting.</DialogDescription>
        </DialogHeader>
        <div
          data-slot="settings-body"
          className="-mx-4 min-h-0 flex-1 space-y-4 overflow-y-auto px-4 py-1"
          // Enter in one of the text fields saves; buttons keep their own Enter.
          onKeyDown={(event) => {
            if ((event.target as HTMLElement).tagName !== "INPUT") return;
            submitOnEnter(() => {
              if (canSave(values, saving)) onSave();
            })(event);
          }}
        >
          {notice}
          <DisplayNameField values={values} onChange={onChange} />
          <LockTypeField values={values} onChange={onChange} />
          <TtlField values={values} onChange={onChange} />
          <WorkspaceDirField values={values} onChange={onChange} onBrowse={onBrowse} />
          {children}
        </div>
        <DialogFooter>
          <Button variant="outline" onClick={onClose}>
            Cancel
          </Button>
          <Button disabled={!canSave(values, saving)} onClick={onSave}>
            {saving && <Loader2Icon className="animate-spin" />}
            Save
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
