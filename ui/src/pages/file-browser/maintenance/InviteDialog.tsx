import { CopyIcon, TriangleAlertIcon } from "lucide-react";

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

export interface InviteDialogProps {
  open: boolean;
  code: string;
  copied: boolean;
  onCopy: () => void;
  onClose: () => void;
}

export function InviteDialog({ open, code, copied, onCopy, onClose }: InviteDialogProps) {
  return (
    <Dialog open={open} onOpenChange={closeWith(onClose)}>
      <DialogContent data-invite-dialog="" className="sm:max-w-md">
        <DialogHeader>
          <DialogTitle>Invite a teammate</DialogTitle>
          <DialogDescription>
            Share this invite code with your teammate. They'll paste it into Tavilund to connect to the same workspace.
            Share the encryption passphrase separately (in person or via a secure channel).
          </DialogDescription>
        </DialogHeader>
        <div className="relative">
          <textarea
            readOnly
            rows={3}
            aria-label="Invite code"
            value={code}
            className="w-full resize-none rounded-lg border border-input bg-muted/40 p-2 pr-24 font-mono text-xs break-all outline-none"
          />
          <Button variant="outline" size="sm" className="absolute top-2 right-2" onClick={onCopy}>
            <CopyIcon />
            {copied ? "Copied!" : "Copy"}
          </Button>
        </div>
        <div className="flex gap-2 rounded-lg border border-amber-500/40 bg-amber-500/10 p-3 text-xs text-amber-800 dark:text-amber-300">
          <TriangleAlertIcon aria-hidden className="size-4 shrink-0" />
          <p>
            This code contains your bucket credentials. Only share it with trusted teammates. The encryption passphrase
            is NOT included — share it separately.
          </p>
        </div>
        <DialogFooter>
          <Button variant="outline" onClick={onClose}>
            Done
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
