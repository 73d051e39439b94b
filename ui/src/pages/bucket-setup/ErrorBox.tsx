// The wizard's error box. It scrolls itself into view when it appears or its
// text changes: the step is taller than the window, and a failure reported
// below the fold looks like nothing happened.
import { useEffect, useRef } from "react";

import { cn } from "@/lib/utils";

export function ErrorBox({ message, className }: { message: string; className?: string }) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    box.current?.scrollIntoView({ block: "nearest" });
  }, [message]);
  return (
    <div
      ref={box}
      role="alert"
      data-testid="error-box"
      className={cn(
        "rounded-lg border border-destructive/30 bg-destructive/10 px-3 py-2 text-sm break-words text-destructive",
        className,
      )}
    >
      {message}
    </div>
  );
}
