// Pieces of a toast's text. A name (a file's, a folder's, a path) stays on
// one line inside the toast, cut with an ellipsis where it does not fit and
// whole in its tooltip, while the words around it wrap as usual; a failure
// says in plain words what happened, with the storage's own words folded
// behind a "Details" line. Runs on the page's one script thread.
import type { ReactNode } from "react";
import { toast, type ExternalToast } from "sonner";

import { isCut, Tooltip } from "@/components/ui/tooltip";
import { failureOf } from "@/lib/command-error";
import { friendlyError } from "@/lib/file-helpers";

// Quotes that stay with the name they stand around.
const QUOTES: Readonly<Record<string, string>> = { "“": "”", '"': '"', "'": "'" };

function NameInToast({ name, open, close }: { name: string; open: string; close: string }) {
  return (
    <span data-slot="toast-name" className="inline-flex max-w-full align-bottom whitespace-nowrap">
      {open}
      <Tooltip text={name} when={isCut}>
        <span className="min-w-0 truncate">{name}</span>
      </Tooltip>
      {close}
    </span>
  );
}

// `text` with the first occurrence of `name` drawn as a name (with the quotes
// around it, where it stands in quotes); the text unchanged when it does not
// hold the name.
export function withName(text: string, name: string): ReactNode {
  let at = name === "" ? -1 : text.indexOf(name);
  if (at < 0) return text;
  let end = at + name.length;
  let open = "";
  let close = "";
  const before = text[at - 1];
  if (before !== undefined && QUOTES[before] !== undefined && text[end] === QUOTES[before]) {
    open = before;
    close = text[end];
    at -= 1;
    end += 1;
  }
  return (
    <>
      {text.slice(0, at)}
      <NameInToast name={name} open={open} close={close} />
      {text.slice(end)}
    </>
  );
}

// A failure's error-toast text (friendlyError), with the name of the file or
// the member its fields give drawn as a name.
export function failureText(thrown: unknown): ReactNode {
  const { fields } = failureOf(thrown);
  return withName(friendlyError(thrown), fields.name ?? fields.holder ?? "");
}

export const DETAILS_LABEL = "Details";

function FailureDescription({
  plain,
  details,
  open,
  onToggle,
}: {
  plain: string;
  details: string;
  open: boolean;
  onToggle: (open: boolean) => void;
}) {
  return (
    <span data-slot="failure-description" className="flex flex-col gap-1">
      <span>{plain}</span>
      <details
        data-slot="failure-details"
        open={open}
        onToggle={(event) => {
          if (event.currentTarget.open !== open) onToggle(event.currentTarget.open);
        }}
      >
        <summary className="w-fit cursor-pointer rounded-sm underline-offset-2 outline-none hover:underline focus-visible:ring-2 focus-visible:ring-ring">
          {DETAILS_LABEL}
        </summary>
        <span className="mt-1 block [overflow-wrap:anywhere] select-text">{details}</span>
      </details>
    </span>
  );
}

let shown = 0;

// An error toast that says what a failure means for the member (`plain`),
// with the storage's own text behind "Details" (Enter or Space on it opens
// it). Opening or closing Details shows the toast anew, so that the notifier
// measures its new height and the toast stays inside the window.
export function failureToast(title: ReactNode, plain: string, details: string, options: ExternalToast = {}): string | number {
  const id = options.id ?? "failure-" + ++shown;
  const show = (open: boolean) =>
    toast.error(title, {
      ...options,
      id,
      description: <FailureDescription plain={plain} details={details} open={open} onToggle={show} />,
    });
  return show(false);
}
