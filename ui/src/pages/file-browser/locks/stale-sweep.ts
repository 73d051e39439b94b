// Shortly after the page opens (that is, after each connection) the core is
// asked once to release the workspace's stale locks. Closing the page before
// then cancels it; a failure says nothing.
import { useEffect } from "react";
import { toast } from "sonner";

import { api } from "@/lib/api";

import { reload, type LockContext } from "./context";

export const STALE_SWEEP_DELAY_MS = 30_000;

export function staleSweepText(count: number): string {
  return `Released ${count} stale lock${count === 1 ? "" : "s"} (more than 30 days old).`;
}

export function useStaleLockSweep(ctx: LockContext): void {
  useEffect(() => {
    let open = true;
    const timer = window.setTimeout(() => {
      api.cleanupStaleLocks().then(
        (count) => {
          if (!open || count <= 0) return;
          toast(staleSweepText(count));
          reload(ctx);
        },
        () => {
          // silent: the Settings dialog offers the same release on demand
        },
      );
    }, STALE_SWEEP_DELAY_MS);
    return () => {
      open = false;
      window.clearTimeout(timer);
    };
  }, [ctx]);
}
