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

interface AboutDialogProps {
  open: boolean;
  onClose: () => void;
}

// The version is fixed into the UI when it is built; the core is not asked.
export const APP_VERSION: string = __APP_VERSION__;

const FACTS: readonly [string, string][] = [
  ["Encryption:", "XChaCha20-Poly1305 + Argon2id"],
  ["Storage:", "S3-compatible (BYOB)"],
  ["Architecture:", "Local-first, no central server"],
];

export function AboutDialog({ open, onClose }: AboutDialogProps) {
  return (
    <Dialog open={open} onOpenChange={closeWith(onClose)}>
      <DialogContent data-about-dialog="" className="sm:max-w-sm">
        <DialogHeader className="flex-row items-center gap-3">
          <div className="flex size-10 shrink-0 items-center justify-center rounded-lg bg-primary font-bold text-primary-foreground">
            T
          </div>
          <div className="flex flex-col gap-1">
            <DialogTitle>Tavilund</DialogTitle>
            <DialogDescription>Version {APP_VERSION}</DialogDescription>
          </div>
        </DialogHeader>
        <div className="space-y-3 text-sm text-muted-foreground">
          <p>
            Tavilund lets a small team share working files with check-out locks and a history of every change. It is
            local-first and zero-trust: files are encrypted on your machine before they reach the S3-compatible storage
            your team owns.
          </p>
          <div className="space-y-1 rounded-lg border bg-secondary/30 p-3 text-xs">
            {FACTS.map(([label, value]) => (
              <p key={label}>
                <span className="font-medium text-foreground">{label}</span> {value}
              </p>
            ))}
          </div>
        </div>
        <DialogFooter>
          <Button variant="outline" size="sm" onClick={onClose}>
            Close
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
