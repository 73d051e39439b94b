import { useEffect, useState } from "react";

import { Tooltip } from "@/components/ui/tooltip";
import { cn } from "@/lib/utils";

export interface SyncIndicatorProps {
  lastSyncedAt: Date | null;
  isSyncing: boolean;
  syncFailed?: boolean;
}

// "Synced 59s ago", "Synced 1m ago", "Synced 1h ago": whole units, rounded
// down, with no unit above hours.
export function formatTimeSince(since: Date, now: number = Date.now()): string {
  const s = Math.max(0, Math.floor((now - since.getTime()) / 1000));
  if (s < 60) return `Synced ${s}s ago`;
  const m = Math.floor(s / 60);
  if (m < 60) return `Synced ${m}m ago`;
  return `Synced ${Math.floor(m / 60)}h ago`;
}

const AGE_REDRAW_MS = 1_000;

export const SYNC_FAILED_TEXT = "Last sync failed";
export const SYNC_FAILED_TOOLTIP = "Last sync failed — data may be stale";

// How fresh the page's picture of the workspace is. Once a refresh has
// failed, it says so in words ahead of the rest until one succeeds, also
// while the next one runs. Only this element redraws every second, and only
// while it shows an age.
export function SyncIndicator({ lastSyncedAt, isSyncing, syncFailed = false }: SyncIndicatorProps) {
  const [, setTick] = useState(0);
  const showsAge = !isSyncing && lastSyncedAt !== null;
  useEffect(() => {
    if (!showsAge) return;
    const timer = window.setInterval(() => setTick((n) => n + 1), AGE_REDRAW_MS);
    return () => window.clearInterval(timer);
  }, [showsAge]);

  const state = isSyncing ? "syncing" : lastSyncedAt === null ? "never" : syncFailed ? "failed" : "synced";
  const dot = isSyncing ? "animate-pulse bg-amber-500" : syncFailed ? "bg-red-500" : lastSyncedAt === null ? null : "bg-emerald-500";
  const rest = isSyncing ? "Syncing..." : lastSyncedAt === null ? "Not synced" : formatTimeSince(lastSyncedAt);
  return (
    <Tooltip text={syncFailed ? SYNC_FAILED_TOOLTIP : undefined}>
      <span
        data-slot="sync-indicator"
        data-state={state}
        data-failed={syncFailed ? "" : undefined}
        className="flex shrink-0 items-center gap-1.5 text-xs whitespace-nowrap text-muted-foreground"
      >
        {dot !== null && <span aria-hidden className={cn("size-2 rounded-full", dot)} />}
        {syncFailed && (
          <>
            <span data-slot="sync-failed" className="font-medium text-destructive">
              {SYNC_FAILED_TEXT}
            </span>
            <span aria-hidden>·</span>
          </>
        )}
        <span data-slot="sync-age">{rest}</span>
      </span>
    </Tooltip>
  );
}
