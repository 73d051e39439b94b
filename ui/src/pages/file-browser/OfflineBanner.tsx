import { Button } from "@/components/ui/button";

// Three failed refreshes in a row, the first one included, bring the banner.
export const OFFLINE_AFTER_FAILURES = 3;

export function OfflineBanner({ isSyncing, onRetry }: { isSyncing: boolean; onRetry: () => void }) {
  return (
    <div
      role="alert"
      data-slot="offline-banner"
      className="flex items-center justify-between gap-3 rounded-lg border border-red-300 bg-red-50 px-4 py-2 text-sm text-red-800 dark:border-red-800 dark:bg-red-950 dark:text-red-300"
    >
      <span>Connection lost — changes from other users won't appear until reconnected.</span>
      <Button variant="outline" size="sm" disabled={isSyncing} onClick={onRetry}>
        {isSyncing ? "Retrying..." : "Retry now"}
      </Button>
    </div>
  );
}
