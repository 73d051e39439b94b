import { useState } from "react";
import { ShieldCheckIcon } from "lucide-react";

import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { setConsent } from "@/lib/telemetry";

// The attribute of the control a page starts from.
export const START_FOCUS = "data-start-focus";

interface TelemetryConsentDialogProps {
  open: boolean;
  onDone: () => void;
}

// Asked once; only the two choices close it. A failed save closes it without
// a message, so the question comes again at the next start. Once answered,
// the focus goes to what the page marks as its start (the wizard's "This
// computer"), or back where it was.
export function TelemetryConsentDialog({ open, onDone }: TelemetryConsentDialogProps) {
  const [busy, setBusy] = useState(false);

  const choose = async (value: "on" | "off") => {
    setBusy(true);
    try {
      await setConsent(value);
    } catch {
      // nothing stored: asked again next time
    } finally {
      setBusy(false);
      onDone();
    }
  };

  return (
    <Dialog open={open} onOpenChange={() => {}}>
      <DialogContent
        className="sm:max-w-md"
        onCloseAutoFocus={(event) => {
          const start = document.querySelector<HTMLElement>(`[${START_FOCUS}]`);
          if (start === null) return;
          event.preventDefault();
          start.focus();
        }}
      >
        <DialogHeader>
          <div className="flex size-10 items-center justify-center rounded-full bg-primary/10 text-primary">
            <ShieldCheckIcon className="size-5" />
          </div>
          <DialogTitle>Help fix bugs?</DialogTitle>
          <DialogDescription>
            Tavilund runs locally and never transmits your file contents. Optionally, send anonymous crash reports —
            stack traces and app version, no personal data, no file information — so we can fix bugs faster. You can
            change this anytime in Settings.
          </DialogDescription>
        </DialogHeader>
        <DialogFooter>
          <Button variant="ghost" size="sm" disabled={busy} onClick={() => void choose("off")}>
            No thanks
          </Button>
          <Button size="sm" disabled={busy} onClick={() => void choose("on")}>
            Yes, send reports
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
