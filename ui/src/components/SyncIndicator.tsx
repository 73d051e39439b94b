import { useEffect, useState } from "react";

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

// How fresh the page's picture of the workspace is. Only this element redraws
// every second, and only while it shows an age.
export function SyncIndicator({ lastSyncedAt, isSyncing, syncFailed = false }: SyncIndicatorProps) {
  const [, setTick] = useState(0);
  const showsAge = !isSyncing && lastSyncedAt !== null;
  useEffect(() => {
    if (!showsAge) return;
    const timer = window.setInterval(() => setTick((n) => n + 1), AGE_REDRAW_MS);
    return () => window.clearInterval(timer);
  }, [showsAge]);

  if (isSyncing) {
    return (
      <span data-slot="sync-indicator" data-state="syncing" className="flex shrink-0 items-center gap-1.5 text-xs whitespace-nowrap text-muted-foreground">
        <span aria-hidden className="size-2 animate-pulse rounded-full bg-amber-500" />
        Syncing...
      </span>
    );
  }
  if (lastSyncedAt === null) {
    return (
      <span data-slot="sync-indicator" data-state="never" className="shrink-0 text-xs whitespace-nowrap text-muted-foreground">
        Not synced
      </span>
    );
  }
  return (
    <span
      data-slot="sync-indicator"
      data-state={syncFailed ? "failed" : "synced"}
      title={syncFailed ? "Last sync failed — data may be stale" : undefined}
      className="flex shrink-0 items-center gap-1.5 text-xs whitespace-nowrap text-muted-foreground"
    >
      <span aria-hidden className={cn("size-2 rounded-full", syncFailed ? "bg-red-500" : "bg-emerald-500")} />
      {formatTimeSince(lastSyncedAt)}
    </span>
  );
}
