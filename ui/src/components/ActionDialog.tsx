// The frame the file browser's action dialogs share (its file and folder
// actions, a file's history): the open state owned by its hook, a title and a
// description, its body and its buttons. Escape, a press outside and the
// corner button all close it, unless `closable` is false (while its work
// runs).
import type { ReactNode } from "react";

import {
  closeWith,
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "@/components/ui/dialog";

export interface ActionDialogProps {
  open: boolean;
  onClose: () => void;
  // The dialog's `data-dialog` name, for tests and the end-to-end runs.
  name: string;
  title: ReactNode;
  description: ReactNode;
  children?: ReactNode;
  buttons?: ReactNode;
  closable?: boolean;
  className?: string;
}

export function ActionDialog({
  open,
  onClose,
  name,
  title,
  description,
  children,
  buttons,
  closable = true,
  className,
}: ActionDialogProps) {
  return (
    <Dialog
      open={open}
      onOpenChange={closeWith(() => {
        if (closable) onClose();
      })}
    >
      <DialogContent data-dialog={name} className={className}>
        <DialogHeader>
          <DialogTitle>{title}</DialogTitle>
          <DialogDescription>{description}</DialogDescription>
        </DialogHeader>
        {children}
        {buttons !== undefined && <DialogFooter>{buttons}</DialogFooter>}
      </DialogContent>
    </Dialog>
  );
}
