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
const STAYS_WITH_NAME = ".,;:";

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

type Span = { at: number; end: number; name: string; open: string; close: string };

// Where `name` first stands in `text` clear of `taken`, with the quotes
// around it where it stands in quotes; null when it does not.
function spanOf(text: string, name: string, taken: readonly Span[]): Span | null {
  if (name === "") return null;
  for (let at = text.indexOf(name); at >= 0; at = text.indexOf(name, at + 1)) {
    let span: Span = { at, end: at + name.length, name, open: "", close: "" };
    const before = text[at - 1];
    if (before !== undefined && QUOTES[before] !== undefined && text[span.end] === QUOTES[before]) {
      span = { at: at - 1, end: span.end + 1, name, open: before, close: QUOTES[before] };
    }
    // A stop or comma right after the name stays on its line.
    const after = text[span.end];
    if (after !== undefined && STAYS_WITH_NAME.includes(after)) span = { ...span, end: span.end + 1, close: span.close + after };
    if (taken.every((t) => span.end <= t.at || span.at >= t.end)) return span;
  }
  return null;
}

// `text` with the first occurrence of each of `names` (a file's name, then
// perhaps a path) drawn as a name, with the quotes around it where it stands
// in quotes; the text unchanged where it holds none of them.
export function withName(text: string, ...names: string[]): ReactNode {
  const spans: Span[] = [];
  for (const name of names) {
    const span = spanOf(text, name, spans);
    if (span !== null) spans.push(span);
  }
  if (spans.length === 0) return text;
  spans.sort((a, b) => a.at - b.at);
  const parts: ReactNode[] = [];
  let from = 0;
  spans.forEach((span, i) => {
    parts.push(text.slice(from, span.at));
    parts.push(<NameInToast key={i} name={span.name} open={span.open} close={span.close} />);
    from = span.end;
  });
  parts.push(text.slice(from));
  return <>{parts}</>;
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
