// The set-up wizard: connects this machine to the team's workspace in three
// steps (Storage, Security, Profile) and hands over to the file browser.
//
// Each step is a component of bucket-setup/ over the wizard's one reducer
// (state.ts); the page draws the frame around the current step: the step row,
// the card with the step's title, the error box and the buttons. "Connect" on
// the last step runs the full connection in the core. The page never reads
// the saved settings: it always opens empty.
import { useRef } from "react";

import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "@/components/ui/card";
import type { ConnectionCheck } from "@/lib/api";

import { ErrorBox } from "./bucket-setup/ErrorBox";
import { ProfileStep } from "./bucket-setup/ProfileStep";
import { SecurityStep } from "./bucket-setup/SecurityStep";
import { StepFooter } from "./bucket-setup/StepFooter";
import { StepIndicator } from "./bucket-setup/StepIndicator";
import { STEP_INFO } from "./bucket-setup/steps";
import { StorageStep } from "./bucket-setup/StorageStep";
import { useStepFocus } from "./bucket-setup/use-step-focus";
import { useWizard } from "./bucket-setup/use-wizard";

export interface BucketSetupProps {
  // With what the connect measured of the storage.
  onConnected: (check: ConnectionCheck) => void;
}

export function BucketSetup({ onConnected }: BucketSetupProps) {
  const host = useWizard(onConnected);
  const { step, error, errorAt } = host.state;
  const stepFields = useRef<HTMLDivElement>(null);
  useStepFocus(step, stepFields);
  const info = STEP_INFO[step];

  return (
    <main
      data-page="setup"
      data-step={step}
      className="flex min-h-screen items-center justify-center bg-gradient-to-b from-background to-secondary/40 p-6"
    >
      <div className="flex w-full max-w-lg flex-col gap-6">
        <div className="flex flex-col items-center gap-2 text-center">
          <div className="flex size-12 items-center justify-center rounded-xl bg-primary text-xl font-bold text-primary-foreground">
            T
          </div>
          <h1 className="text-2xl font-semibold tracking-tight">Tavilund</h1>
          <p className="text-sm text-muted-foreground">Shared working files for small teams, encrypted on your machine.</p>
        </div>

        <StepIndicator step={step} />

        <Card className="shadow-lg">
          <CardHeader>
            <CardTitle>{info.title}</CardTitle>
            <CardDescription>{info.description}</CardDescription>
          </CardHeader>

          <CardContent ref={stepFields} className="grid gap-4">
            {step === "storage" && <StorageStep host={host} />}
            {step === "security" && <SecurityStep host={host} />}
            {step === "profile" && <ProfileStep host={host} />}
            {error !== null && (errorAt === "step" || step !== "storage") && <ErrorBox message={error} />}
          </CardContent>

          <StepFooter host={host} />
        </Card>

        <p className="text-center text-xs text-muted-foreground">
          Your credentials are stored locally and never leave your machine.
        </p>
      </div>
    </main>
  );
}
