// One card per history line: what happened, who did it, when, and the reason
// given for a broken lock.
import { Badge } from "@/components/ui/badge";
import type { LockHistoryEntry } from "@/lib/api";
import { formatDatetime } from "@/lib/intl-time";

const ACTIONS: Record<string, { label: string; variant: "default" | "outline" | "destructive" }> = {
  locked: { label: "Started editing", variant: "default" },
  unlocked: { label: "Released", variant: "outline" },
  force_unlocked: { label: "Lock broken", variant: "destructive" },
};

export function actionLabel(action: string): string {
  return ACTIONS[action]?.label ?? action;
}

export function actionVariant(action: string): "default" | "outline" | "destructive" {
  return ACTIONS[action]?.variant ?? "outline";
}

// The entry's time for the member, or the text as received when it does not parse.
export function formatTimestamp(at: string): string {
  return formatDatetime(at) || at;
}

export interface ActivityLogProps {
  entries: readonly LockHistoryEntry[];
  fileName?: string;
}

export function ActivityLog({ entries, fileName }: ActivityLogProps) {
  return (
    <div data-slot="activity-log" className="flex flex-col gap-2">
      {entries.map((entry, i) => (
        <div
          key={i}
          data-slot="activity-entry"
          data-action={entry.action}
          className="flex items-start gap-3 rounded-lg border px-4 py-3"
        >
          <Badge variant={actionVariant(entry.action)}>{actionLabel(entry.action)}</Badge>
          <div className="flex min-w-0 flex-col text-sm">
            <span>
              <span data-slot="activity-by" className="font-medium">
                {entry.by}
              </span>{" "}
              <span className="text-muted-foreground">{"on " + (fileName ?? entry.file_id)}</span>
            </span>
            <span data-slot="activity-time" className="text-xs text-muted-foreground">
              {formatTimestamp(entry.at)}
            </span>
            {entry.reason ? (
              <span data-slot="activity-reason" className="text-xs text-muted-foreground italic">
                {"Reason: " + entry.reason}
              </span>
            ) : null}
          </div>
        </div>
      ))}
    </div>
  );
}
