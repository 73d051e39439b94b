// A sign that an action the member started is still running, for the actions
// whose row shows none (breaking a lock, moving a file): when the core has
// not answered within a moment, a loading toast says what runs, and the
// action's own outcome toast then takes its place. A storage that hangs
// thus never leaves an action to happen minutes later unannounced.
import type { ReactNode } from "react";
import type { ExternalToast } from "sonner";

import { loadingToast } from "./toasts";

export const RUNNING_SIGN_MS = 1_000;
const OUTCOME_MS = 4_000;

let next = 0;

export interface RunningSign {
  // The options of the outcome toast: in the loading toast's place when
  // that showed.
  outcome: () => ExternalToast;
}

export function runningSign(text: ReactNode): RunningSign {
  const id = "running-" + ++next;
  let shown = false;
  const timer = window.setTimeout(() => {
    shown = true;
    loadingToast(text, { id });
  }, RUNNING_SIGN_MS);
  return {
    outcome: () => {
      window.clearTimeout(timer);
      // In the running toast's place, without its spinner.
      return shown ? { id, duration: OUTCOME_MS, icon: undefined } : {};
    },
  };
}
