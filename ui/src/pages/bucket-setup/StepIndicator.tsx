// The row of the three steps above the card: done, current and upcoming.
import { cn } from "@/lib/utils";

import { STEPS, STEP_INFO, type Step } from "./steps";

export function StepIndicator({ step }: { step: Step }) {
  const current = STEPS.indexOf(step);
  return (
    <ol className="flex items-center justify-center gap-2" aria-label="Set-up steps" data-testid="step-indicator">
      {STEPS.map((s, i) => {
        const { label, icon: Icon } = STEP_INFO[s];
        const state = i < current ? "done" : i === current ? "current" : "upcoming";
        return (
          <li key={s} className="flex items-center gap-2" data-step={s} data-state={state}>
            {i > 0 && <span className={cn("h-px w-8", i < current ? "bg-primary" : "bg-border")} aria-hidden />}
            <span
              className={cn(
                "flex size-7 items-center justify-center rounded-full",
                state === "done" && "bg-primary/15 text-primary",
                state === "current" && "bg-primary text-primary-foreground",
                state === "upcoming" && "bg-muted text-muted-foreground",
              )}
            >
              <Icon className="size-3.5" aria-hidden />
            </span>
            <span
              className={cn(
                "hidden text-sm sm:inline",
                state === "current" ? "font-medium text-foreground" : "text-muted-foreground",
              )}
              aria-current={state === "current" ? "step" : undefined}
            >
              {label}
            </span>
          </li>
        );
      })}
    </ol>
  );
}
