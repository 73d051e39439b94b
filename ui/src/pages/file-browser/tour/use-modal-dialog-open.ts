// Whether one of the kit's modal dialogs is open. The tour card stands aside
// while one is: it never floats above a dialog nor takes its focus.
import { useEffect, useState } from "react";

const MODAL = '[data-slot="dialog-content"]';

export function useModalDialogOpen(watch: boolean): boolean {
  const [open, setOpen] = useState(false);
  useEffect(() => {
    if (!watch) return;
    const look = () => setOpen(document.querySelector(MODAL) !== null);
    look();
    const observer = new MutationObserver(look);
    observer.observe(document.body, { childList: true, subtree: true });
    return () => observer.disconnect();
  }, [watch]);
  return watch && open;
}
