// Keyboard focus through the wizard: when a step opens (also the first one),
// the focus moves to its first field the member can type into, or to its
// first control when it has none, so Tab and typing go on from there instead
// of being lost on a button that has gone.
import { useEffect, type RefObject } from "react";

import type { Step } from "./steps";

const FIELDS = "input:not([readonly]):not([disabled]):not([type=hidden]), textarea:not([disabled]), select:not([disabled])";
const CONTROLS = "button:not([disabled]), a[href], [tabindex]:not([tabindex='-1'])";

export function firstFocusTarget(root: ParentNode): HTMLElement | null {
  return root.querySelector<HTMLElement>(FIELDS) ?? root.querySelector<HTMLElement>(CONTROLS);
}

export function useStepFocus(step: Step, container: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    const root = container.current;
    if (root) firstFocusTarget(root)?.focus();
  }, [step, container]);
}
