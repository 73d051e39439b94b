import { memo, useEffect, useState, type ReactNode } from "react";
import { BanIcon, CircleAlertIcon, CircleCheckIcon, CircleXIcon, CopyIcon, Loader2Icon, RecycleIcon } from "lucide-react";

import { Button } from "@/components/ui/button";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "@/components/ui/dialog";
import { api, type BatchEntryOutcome } from "@/lib/api";
import {
  addOutcome,
  batchFigures,
  emptySummary,
  hasProblems,
  problemBlocks,
  setProgress,
  type BatchGate,
  type BatchSummary,
  type ProblemOutcome,
} from "@/lib/batch-summary";
import { useCoreEvent } from "@/lib/core-event";
import { frameQueue } from "@/lib/frame-queue";
import { cn } from "@/lib/utils";

interface BatchProgressProps {
  active: boolean;
  onClose: () => void;
  // Which batch of the page runs; events between batches are not shown.
  gate: BatchGate;
}

const EMERALD = "text-emerald-600 dark:text-emerald-400";
const AMBER = "text-amber-600 dark:text-amber-400";

export function describeOutcome(outcome: BatchEntryOutcome): string {
  switch (outcome.kind) {
    case "uploaded":
      return "Uploaded";
    case "blob_reused":
      return "Reused existing blob";
    case "skipped_duplicate":
      return `Already in workspace as "${outcome.existing_name}".`;
    case "skipped_name_conflict":
      return "A different file with this name already exists. Rename the source and retry.";
    case "rejected":
    case "failed":
      return outcome.reason;
  }
}

function OutcomeIcon({ kind }: { kind: ProblemOutcome["kind"] }) {
  const className = "mt-0.5 size-4 shrink-0";
  if (kind === "skipped_name_conflict") return <BanIcon className={cn(className, AMBER)} />;
  if (kind === "rejected") return <CircleAlertIcon className={cn(className, AMBER)} />;
  return <CircleXIcon className={cn(className, "text-destructive")} />;
}

function SummaryRow({ icon, label, count }: { icon: ReactNode; label: string; count: number }) {
  return (
    <div
      data-slot="batch-summary-row"
      data-muted={count === 0 ? "" : undefined}
      className={cn("flex items-center gap-2 [&_svg]:size-4", count === 0 && "text-muted-foreground [&_svg]:text-muted-foreground")}
    >
      {icon}
      <span>{label}</span>
      <span className="ml-auto font-mono">{count}</span>
    </div>
  );
}

// One block of problem entries; a full block keeps its identity, so it is not
// drawn again as later outcomes arrive.
const ProblemBlock = memo(function ProblemBlock({ items }: { items: readonly ProblemOutcome[] }) {
  return items.map((outcome, i) => (
    <li key={i} className="flex gap-2 px-3 py-2">
      <OutcomeIcon kind={outcome.kind} />
      <div className="min-w-0">
        <p className="truncate font-bold">{outcome.name}</p>
        <p className="text-xs text-muted-foreground">{describeOutcome(outcome)}</p>
      </div>
    </li>
  ));
});

interface Change {
  batch: number;
  apply: (s: BatchSummary) => BatchSummary;
}

// The modal summary of a multi-item upload: counters, problems, cancel.
export function BatchProgress({ active, onClose, gate }: BatchProgressProps) {
  const [summary, setSummary] = useState<BatchSummary | null>(null);
  // "sending": the cancel is on its way; "sent": the core took it, and the
  // batch stops (no Cancel again until the next batch).
  const [cancelling, setCancelling] = useState<"no" | "sending" | "sent">("no");
  const [wasActive, setWasActive] = useState(active);
  if (active !== wasActive) {
    setWasActive(active);
    if (active) setCancelling("no");
  }

  // Each event joins the summary of the batch running when it arrives; the
  // first event of a new batch starts that batch's summary afresh. Events
  // are folded in once per frame, however fast they come.
  const [queue] = useState(() =>
    frameQueue<Change>((changes) =>
      setSummary((prev) =>
        changes.reduce<BatchSummary | null>(
          (s, { batch, apply }) => apply(s !== null && s.batch === batch ? s : emptySummary(batch)),
          prev,
        ),
      ),
    ),
  );
  useEffect(() => () => queue.cancel(), [queue]);
  const take = (apply: Change["apply"]) => {
    const batch = gate.running;
    if (batch !== null) queue.push({ batch, apply });
  };
  useCoreEvent("upload_progress", (p) => take((s) => setProgress(s, p)));
  useCoreEvent("upload_batch_outcome", (o) => take((s) => addOutcome(s, o)));

  // A summary of an earlier batch stands aside once the next one started.
  const shown = summary !== null && summary.batch === gate.last ? summary : null;
  if (!active && shown === null) return null;

  const close = () => {
    setSummary(null);
    setCancelling("no");
    onClose();
  };

  const cancel = () => {
    setCancelling("sending");
    api.cancelUpload().then(
      () => setCancelling((c) => (c === "sending" ? "sent" : c)),
      // not reported: the button becomes usable again
      () => setCancelling((c) => (c === "sending" ? "no" : c)),
    );
  };

  const figures = shown ? batchFigures(shown) : { total: 0, completed: 0, fraction: 0 };
  const counts = shown?.counts;
  // The files the cancel did not start, as the core's closing event says.
  const notStarted = shown?.progress?.cancelled ?? 0;
  const processed = shown?.progress
    ? `${figures.completed} of ${figures.total} processed`
    : shown && shown.outcomes > 0
      ? `${shown.outcomes} files processed`
      : "Preparing…";
  const description = notStarted > 0 ? `${processed} · ${notStarted} not uploaded (cancelled)` : processed;
  const title = active ? (cancelling === "sent" ? "Cancelling…" : "Uploading…") : notStarted > 0 ? "Upload cancelled" : "Upload complete";

  return (
    <Dialog
      open={active || (shown !== null && shown.outcomes > 0)}
      onOpenChange={(open) => {
        if (!open && !active) close();
      }}
    >
      <DialogContent data-batch-progress="" className="sm:max-w-lg">
        <DialogHeader>
          <DialogTitle>{title}</DialogTitle>
          <DialogDescription>{description}</DialogDescription>
        </DialogHeader>
        <div className="h-2 overflow-hidden rounded-full bg-secondary">
          <div
            data-slot="batch-progress-fill"
            className="h-full rounded-full bg-primary transition-all"
            style={{ width: `${Math.round(figures.fraction * 100)}%` }}
          />
        </div>
        <div className="grid grid-cols-2 gap-x-4 gap-y-2">
          <SummaryRow icon={<CircleCheckIcon className={EMERALD} />} label="Uploaded" count={counts?.uploaded ?? 0} />
          <SummaryRow icon={<RecycleIcon className={EMERALD} />} label="Blob reused" count={counts?.reused ?? 0} />
          <SummaryRow
            icon={<CopyIcon className="text-muted-foreground" />}
            label="Already in workspace"
            count={counts?.duplicate ?? 0}
          />
          <SummaryRow icon={<BanIcon className={AMBER} />} label="Name conflict" count={counts?.name_conflict ?? 0} />
          <SummaryRow icon={<CircleAlertIcon className={AMBER} />} label="Rejected" count={counts?.rejected ?? 0} />
          <SummaryRow icon={<CircleXIcon className="text-destructive" />} label="Failed" count={counts?.failed ?? 0} />
        </div>
        {shown && hasProblems(shown.counts) && (
          <ul data-slot="batch-problems" className="max-h-48 divide-y overflow-y-auto rounded-lg border">
            {problemBlocks(shown.problems).map((block, i) => (
              <ProblemBlock key={i} items={block} />
            ))}
          </ul>
        )}
        <DialogFooter>
          {active ? (
            // Marked disabled rather than disabled, so the keyboard focus
            // stays on it while the batch stops.
            <Button
              variant="outline"
              size="sm"
              aria-disabled={cancelling !== "no" || undefined}
              className={cn(cancelling !== "no" && "opacity-50")}
              onClick={cancelling === "no" ? cancel : undefined}
            >
              {cancelling !== "no" && <Loader2Icon className="animate-spin" />}
              {cancelling === "sent" ? "Cancelling…" : "Cancel batch"}
            </Button>
          ) : (
            <Button size="sm" onClick={close}>
              Close
            </Button>
          )}
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
