// The question a checkout asks when the core refuses to write over a working
// copy that holds edits never checked in: check the file out anyway, with the
// member's copy kept beside it under a name that says so, or leave all as
// it is. One question at a time; a dialog of the kit, so the focus goes back
// to what started the checkout.
import { useCallback, useRef, useState } from "react";

import { ActionDialog } from "@/components/ActionDialog";
import { failureOf } from "@/lib/command-error";
import { Button } from "@/components/ui/button";

// The core's refusal to write over such a copy (kind unsaved_edits); its
// text is what the question shows.
export function isUnsavedEditsRefusal(thrown: unknown): boolean {
  return failureOf(thrown).kind === "unsaved_edits";
}

export const KEEP_COPY_QUESTION = "Check it out anyway? Your copy is kept beside it, under a name that says it holds your edits.";

export function keptCopyText(keptCopy: string): string {
  return "Your edits were kept in " + keptCopy;
}

interface Asked {
  refusal: string;
  answer: (yes: boolean) => void;
}

export function useKeepCopyQuestion() {
  const [asked, setAsked] = useState<Asked | null>(null);
  const current = useRef<Asked | null>(null);

  // Resolves with the member's answer; a question asked while one is open
  // is answered no.
  const ask = useCallback((refusal: string) => {
    if (current.current !== null) return Promise.resolve(false);
    return new Promise<boolean>((resolve) => {
      const next: Asked = {
        refusal,
        answer: (yes) => {
          current.current = null;
          setAsked(null);
          resolve(yes);
        },
      };
      current.current = next;
      setAsked(next);
    });
  }, []);

  const dialog = (
    <ActionDialog
      open={asked !== null}
      onClose={() => asked?.answer(false)}
      name="keep-copy"
      title="Your copy holds edits"
      description={asked?.refusal ?? ""}
      buttons={
        <>
          <Button variant="outline" onClick={() => asked?.answer(false)}>
            Cancel
          </Button>
          <Button onClick={() => asked?.answer(true)}>Check out and keep my copy</Button>
        </>
      }
    >
      <p className="text-sm">{KEEP_COPY_QUESTION}</p>
    </ActionDialog>
  );

  return { ask, dialog };
}
