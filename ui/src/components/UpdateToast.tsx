import { useState } from "react";
import { AlertCircleIcon, DownloadIcon, RotateCwIcon, XIcon } from "lucide-react";

import { Button } from "@/components/ui/button";
import { errorText } from "@/lib/api";
import { downloadAndInstall, relaunchApp, snoozeUpdates, type Update } from "@/lib/updater";

type Phase =
  | { kind: "available" }
  | { kind: "downloading"; progress: number }
  | { kind: "ready" }
  | { kind: "error"; message: string };

interface UpdateToastProps {
  update: Update;
  onDismiss: () => void;
}

// The update prompt. Only the "available" phase can be put off; once an
// install started the prompt stays until the program ends.
export function UpdateToast({ update, onDismiss }: UpdateToastProps) {
  const [phase, setPhase] = useState<Phase>({ kind: "available" });

  const later = () => {
    snoozeUpdates(Date.now());
    onDismiss();
  };

  const install = async () => {
    setPhase({ kind: "downloading", progress: 0 });
    try {
      await downloadAndInstall(update, (progress) => setPhase({ kind: "downloading", progress }));
      setPhase({ kind: "ready" });
    } catch (reason) {
      setPhase({ kind: "error", message: errorText(reason) });
    }
  };

  const percent = phase.kind === "downloading" ? Math.round(phase.progress * 100) : 0;

  return (
    <div
      data-slot="update-toast"
      className="fixed right-4 bottom-4 z-40 w-80 rounded-lg border bg-card p-4 text-card-foreground shadow-lg"
    >
      <div className="flex items-start justify-between gap-2">
        <div>
          <p className="text-sm font-medium">Update available</p>
          <p className="text-xs text-muted-foreground">Version {update.version}</p>
        </div>
        {phase.kind === "available" && (
          <Button variant="ghost" size="icon-xs" aria-label="Dismiss" onClick={later}>
            <XIcon />
          </Button>
        )}
      </div>
      {phase.kind === "available" && (
        <div className="mt-3 flex gap-2">
          <Button size="sm" className="flex-1" onClick={() => void install()}>
            <DownloadIcon />
            Install now
          </Button>
          <Button size="sm" variant="ghost" onClick={later}>
            Later
          </Button>
        </div>
      )}
      {phase.kind === "downloading" && (
        <div className="mt-3 space-y-1.5">
          <div className="h-1.5 overflow-hidden rounded-full bg-secondary">
            <div className="h-full bg-primary transition-all" style={{ width: `${percent}%` }} />
          </div>
          <p className="text-xs text-muted-foreground">Downloading… {percent}%</p>
        </div>
      )}
      {phase.kind === "ready" && (
        <Button size="sm" className="mt-3 w-full" onClick={() => void relaunchApp()}>
          <RotateCwIcon />
          Restart to apply
        </Button>
      )}
      {phase.kind === "error" && (
        <p className="mt-3 flex items-center gap-1.5 text-xs text-destructive">
          <AlertCircleIcon className="size-3.5 shrink-0" />
          Update failed: {phase.message}
        </p>
      )}
    </div>
  );
}
