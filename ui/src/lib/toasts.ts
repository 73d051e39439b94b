// Toasts the notifier would draw without a close button: a "something runs"
// toast is drawn as a plain toast with the spinning ring for its icon, so
// that, like every toast of the page, the member can close it (with the
// pointer or Escape). Closing one of them only takes it off the screen; what
// runs goes on, and `onDismiss` says the member closed it.
import { createElement, type ReactNode } from "react";
import { Loader2Icon } from "lucide-react";
import { toast, type ExternalToast } from "sonner";

const SPINNER = createElement(Loader2Icon, { className: "size-4 animate-spin", "aria-hidden": true });

// Shows (or, given the id of a shown toast, replaces) a toast that stays
// until it is replaced, dismissed or closed.
export function loadingToast(title: ReactNode, options: ExternalToast = {}): string | number {
  return toast(title, { duration: Infinity, ...options, icon: SPINNER });
}

// A toast that names files or says what was left out stays until the member
// closes it: it is read, not timed.
export const UNTIL_READ = { duration: Infinity } as const satisfies ExternalToast;
