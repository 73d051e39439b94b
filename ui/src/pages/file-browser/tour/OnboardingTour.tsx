// The onboarding tour: once, after the page's first listing, three cards
// that point at the upload button, the search field and the About tile. A
// step whose target is missing is skipped; only finishing (or skipping)
// stores the completion, so a tour left in the middle starts again.
import { useCallback, useEffect, useId, useLayoutEffect, useRef, useState } from "react";
import { XIcon } from "lucide-react";

import { Button } from "@/components/ui/button";
import { CONTROL, focusAndShow } from "@/lib/keyboard-focus";

import { CARD_WIDTH, placeCard, type Position } from "./placement";
import { useModalDialogOpen } from "./use-modal-dialog-open";
import { STEPS, storeTourCompleted, tourCompleted } from "./steps";

function canTakeFocus(el: Element | null): boolean {
  return el instanceof HTMLElement && el.isConnected && el.matches(CONTROL) && !(el as HTMLButtonElement).disabled;
}

// The control a step points at: the target itself, or the first control in it.
function pointedAt(selector: string): HTMLElement | null {
  const target = document.querySelector<HTMLElement>(selector);
  if (target === null || canTakeFocus(target)) return target;
  return target.querySelector<HTMLElement>(CONTROL);
}

export function OnboardingTour({ ready, workspaceHasFiles }: { ready: boolean; workspaceHasFiles: boolean }) {
  const [active, setActive] = useState(false);
  const [stepIndex, setStepIndex] = useState(0);
  const stepRef = useRef(0);
  stepRef.current = stepIndex;
  const [position, setPosition] = useState<Position | null>(null);
  const started = useRef(false);
  const titleId = useId();
  const nextRef = useRef<HTMLButtonElement>(null);
  // Where the keyboard focus was before the card took it.
  const before = useRef<Element | null>(null);
  const dialogOpen = useModalDialogOpen(active);

  useEffect(() => {
    if (!ready || started.current) return;
    started.current = true;
    if (!tourCompleted()) setActive(true);
  }, [ready]);

  // The focus, when the card holds it, goes back to where it was before the
  // card took it; when it was nowhere, to what the card pointed at.
  const finish = useCallback(() => {
    storeTourCompleted();
    setActive(false);
    const back = before.current;
    before.current = null;
    if (!document.activeElement?.closest('[data-slot="tour-card"]')) return;
    const target = back instanceof HTMLElement && canTakeFocus(back) ? back : pointedAt(STEPS[stepRef.current].target);
    if (target) focusAndShow(target);
  }, []);

  // The card takes the keyboard focus on its "Next" button at every step,
  // unless a modal dialog holds it.
  const shown = active && position !== null && !dialogOpen;
  useEffect(() => {
    if (!shown) return;
    if (before.current === null) before.current = document.activeElement;
    nextRef.current?.focus({ preventScroll: true });
  }, [shown, stepIndex]);

  // Escape skips the tour, before the page's own Escape (the card is the
  // topmost thing shown); one that an open menu or a dialog above it takes
  // is not the tour's.
  useEffect(() => {
    if (!shown) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.defaultPrevented || document.querySelector('[role="menu"]')) return;
      event.preventDefault();
      finish();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [shown, finish]);

  useLayoutEffect(() => {
    if (!active) return;
    const place = () => {
      const step = STEPS[stepIndex];
      const target = document.querySelector(step.target);
      if (!target) {
        if (stepIndex < STEPS.length - 1) setStepIndex(stepIndex + 1);
        else finish();
        return;
      }
      setPosition(placeCard(target.getBoundingClientRect(), step.side, { width: window.innerWidth, height: window.innerHeight }));
    };
    place();
    window.addEventListener("resize", place);
    // Captured, so a scroll inside any element counts too.
    window.addEventListener("scroll", place, true);
    return () => {
      window.removeEventListener("resize", place);
      window.removeEventListener("scroll", place, true);
    };
  }, [active, stepIndex, finish]);

  if (!shown || position === null) return null;
  const step = STEPS[stepIndex];
  const last = stepIndex === STEPS.length - 1;
  return (
    <>
      <div data-slot="tour-dim" aria-hidden className="pointer-events-none fixed inset-0 z-30 bg-black/10" />
      <div
        role="dialog"
        aria-modal="false"
        aria-labelledby={titleId}
        data-slot="tour-card"
        style={{ top: position.top, left: position.left, width: CARD_WIDTH }}
        className="fixed z-40 rounded-lg border bg-card p-4 text-card-foreground shadow-lg"
      >
        <Button
          variant="ghost"
          size="icon-xs"
          aria-label="Skip tour"
          className="absolute top-2 right-2"
          onClick={finish}
        >
          <XIcon />
        </Button>
        <p id={titleId} className="pr-6 text-sm font-semibold">
          {workspaceHasFiles && step.titleWithFiles !== undefined ? step.titleWithFiles : step.title}
        </p>
        <p className="mt-1 text-xs text-muted-foreground">{step.body}</p>
        <div className="mt-3 flex items-center justify-between">
          <span data-slot="tour-count" className="text-xs text-muted-foreground">
            {stepIndex + 1} of {STEPS.length}
          </span>
          <div className="flex gap-1">
            <Button variant="ghost" size="sm" onClick={finish}>
              Skip
            </Button>
            <Button ref={nextRef} size="sm" onClick={() => (last ? finish() : setStepIndex(stepIndex + 1))}>
              {last ? "Done" : "Next"}
            </Button>
          </div>
        </div>
      </div>
    </>
  );
}
