// Pieces of a toast's text. A name (a file's, a folder's, a path) stays on
// one line inside the toast, cut with an ellipsis where it does not fit and
// whole in its tooltip, while the words around it wrap as usual; a failure
// says in plain words what happened, with the storage's own words folded
// behind a "Details" line. Runs on the page's one script thread.
import type { ReactNode } from "react";

import { isCut, Tooltip } from "@/components/ui/tooltip";

function NameInToast({ name }: { name: string }) {
  return (
    <Tooltip text={name} when={isCut}>
      <span data-slot="toast-name" className="inline-block max-w-full truncate align-bottom">
        {name}
      </span>
    </Tooltip>
  );
}

// `text` with the first occurrence of `name` drawn as a name; the text
// unchanged when it does not hold the name.
export function withName(text: string, name: string): ReactNode {
  const at = name === "" ? -1 : text.indexOf(name);
  if (at < 0) return text;
  return (
    <>
      {text.slice(0, at)}
      <NameInToast name={name} />
      {text.slice(at + name.length)}
    </>
  );
}

export const DETAILS_LABEL = "Details";

// A failure's second line: what it means for the member, then the storage's
// own text behind "Details" (Enter or Space on it opens it).
export function FailureDescription({ plain, details }: { plain: string; details: string }) {
  return (
    <span data-slot="failure-description" className="flex flex-col gap-1">
      <span>{plain}</span>
      <details data-slot="failure-details">
        <summary className="w-fit cursor-pointer rounded-sm underline-offset-2 outline-none hover:underline focus-visible:ring-2 focus-visible:ring-ring">
          {DETAILS_LABEL}
        </summary>
        <span className="mt-1 block [overflow-wrap:anywhere] select-text">{details}</span>
      </details>
    </span>
  );
}
