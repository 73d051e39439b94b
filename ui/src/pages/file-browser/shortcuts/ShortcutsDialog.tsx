import type { ReactNode } from "react";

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

import { SHORTCUTS } from "./shortcuts";

export interface ShortcutsDialogProps {
  open: boolean;
  onClose: () => void;
}

function KeyCap({ children }: { children: ReactNode }) {
  return (
    <kbd
      data-slot="key-cap"
      className="inline-flex min-w-6 items-center justify-center rounded border bg-muted px-1.5 py-0.5 font-mono text-xs text-foreground"
    >
      {children}
    </kbd>
  );
}

// The key texts always show ⌘; the note says what to use elsewhere.
export function ShortcutsDialog({ open, onClose }: ShortcutsDialogProps) {
  return (
    <Dialog open={open} onOpenChange={closeWith(onClose)}>
      <DialogContent data-shortcuts-dialog="" className="sm:max-w-md">
        <DialogHeader>
          <DialogTitle>Keyboard shortcuts</DialogTitle>
          <DialogDescription>Press ⌘? at any time to open this list.</DialogDescription>
        </DialogHeader>
        <dl className="grid grid-cols-[1fr_auto] items-center gap-x-6 gap-y-2">
          {SHORTCUTS.map(([label, keys]) => (
            <div key={label} data-slot="shortcut" className="contents">
              <dt className="text-muted-foreground">{label}</dt>
              <dd>
                <KeyCap>{keys}</KeyCap>
              </dd>
            </div>
          ))}
        </dl>
        <p data-slot="shortcuts-note" className="text-xs text-muted-foreground">
          On Windows / Linux, use <KeyCap>Ctrl</KeyCap> instead of <KeyCap>⌘</KeyCap>.
        </p>
        <DialogFooter>
          <Button variant="outline" onClick={onClose}>
            Close
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
