// The buttons under the step: Back, the connection test on the storage step,
// and Continue (on the last step Connect).
import { useEffect, useRef } from "react";
import { ArrowLeft, ArrowRight } from "lucide-react";

import { Button } from "@/components/ui/button";
import { CardFooter } from "@/components/ui/card";
import { focusAndShow } from "@/lib/keyboard-focus";

import type { WizardHost } from "./host";

export function StepFooter({ host }: { host: WizardHost }) {
  const { state, view, dispatch } = host;
  const { step, loading } = state;
  // An applied invite leaves its Apply button disabled: the focus goes on to
  // the connection test, the member's next step.
  const test = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (state.appliedInvite !== null && test.current) focusAndShow(test.current);
  }, [state.appliedInvite]);
  return (
    <CardFooter className="gap-2">
      {step !== "storage" && (
        <Button variant="outline" disabled={loading} onClick={() => dispatch({ type: "back" })}>
          <ArrowLeft aria-hidden />
          Back
        </Button>
      )}
      <div className="flex-1" />
      {step === "storage" && !state.connectionTested && (
        <Button
          ref={test}
          variant="outline"
          disabled={state.testingConnection || !view.storageFieldsFilled}
          onClick={() => void host.testConnection()}
        >
          {state.testingConnection ? "Testing..." : "Test Connection"}
        </Button>
      )}
      {step !== "profile" ? (
        <Button disabled={!view.canAdvance} onClick={() => dispatch({ type: "next" })}>
          Continue
          <ArrowRight aria-hidden />
        </Button>
      ) : (
        <Button disabled={!view.canAdvance} onClick={() => void host.connect()}>
          {loading ? (
            "Connecting..."
          ) : (
            <>
              Connect
              <ArrowRight aria-hidden />
            </>
          )}
        </Button>
      )}
    </CardFooter>
  );
}
