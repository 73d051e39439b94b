import { useCallback } from "react";

import { useClockText } from "@/lib/clock";
import { formatRelativeTime } from "@/lib/intl-time";

// "30 seconds ago", moving on with the page's clock.
export function RelativeTime({ at }: { at: string }) {
  return <>{useClockText(useCallback((now: number) => formatRelativeTime(at, now), [at]))}</>;
}
