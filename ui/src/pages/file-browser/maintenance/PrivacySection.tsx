// "Privacy": the crash-report consent, read afresh at every opening of the
// Settings dialog. A failed change shows nothing and leaves the switch.
import { useEffect, useState } from "react";
import { ShieldIcon } from "lucide-react";

import { Button } from "@/components/ui/button";
import { crashReportsAvailable } from "@/lib/crash-report";
import { loadConsent, setConsent, type ConsentState } from "@/lib/telemetry";

export const UNAVAILABLE_TEXT = "Not available in this build — no crash report is ever sent.";

export function PrivacySection() {
  const [consent, setShownConsent] = useState<ConsentState | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let alive = true;
    loadConsent().then(
      (state) => {
        if (alive) setShownConsent(state);
      },
      () => {
        // unknown: the switch stays disabled
      },
    );
    return () => {
      alive = false;
    };
  }, []);

  const handleToggleConsent = async () => {
    if (consent === null) return;
    const next = consent === "on" ? "off" : "on";
    setBusy(true);
    try {
      await setConsent(next);
      setShownConsent(next);
    } catch {
      // left as it was
    } finally {
      setBusy(false);
    }
  };

  const on = consent === "on";
  const available = crashReportsAvailable();
  return (
    <section data-slot="privacy" className="grid gap-2 border-t pt-4">
      <h3 className="text-sm font-medium">Privacy</h3>
      <div className="flex items-center gap-3">
        <ShieldIcon aria-hidden className="size-4 shrink-0 text-muted-foreground" />
        <div className="min-w-0 flex-1">
          <p className="text-sm">Anonymous crash reports</p>
          <p data-slot="consent-state" className="text-xs text-muted-foreground">
            {!available
              ? UNAVAILABLE_TEXT
              : on
                ? "On — sends stack traces only, no file or workspace data."
                : "Off — nothing is sent."}
          </p>
        </div>
        {available && (
          <Button
            size="sm"
            variant={on ? "outline" : "default"}
            disabled={consent === null || busy}
            onClick={() => void handleToggleConsent()}
          >
            {on ? "Turn off" : "Turn on"}
          </Button>
        )}
      </div>
    </section>
  );
}
