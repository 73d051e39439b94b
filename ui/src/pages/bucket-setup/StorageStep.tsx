// The storage step: the bucket connection, typed by hand, seeded from a
// provider preset or filled from a teammate's invite code; a connection test
// must pass for the values that stand in the fields.
import { CircleCheck, ExternalLink } from "lucide-react";

import { Button } from "@/components/ui/button";
import { WriteChecksNote } from "@/components/WriteChecksNote";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { submitOnEnter } from "@/lib/enter-key";
import { PROVIDERS } from "@/lib/providers";
import { cn } from "@/lib/utils";

import { ErrorBox } from "./ErrorBox";
import { FOCUS_RING, Field, FieldHint, NO_ASSIST, SecretInput } from "./fields";
import type { WizardHost } from "./host";
import { LOCAL_CHOICE, LocalBucketChoice } from "./LocalBucketChoice";
import type { StorageValues } from "./state";

// What an applied invite filled in.
export function inviteAppliedText(s: StorageValues): string {
  return `Filled in from the invite: endpoint ${s.endpoint}, bucket ${s.bucket}, region ${s.region} and the keys. Test the connection next.`;
}

// A storage value's text field: every edit goes through the reducer's rule
// for storage values (it voids a passed test).
function StorageInput({
  host,
  field,
  id,
  placeholder,
  className,
}: {
  host: WizardHost;
  field: keyof StorageValues;
  id: string;
  placeholder?: string;
  className?: string;
}) {
  return (
    <Input
      id={id}
      value={host.state.storage[field]}
      placeholder={placeholder}
      onChange={(e) => host.dispatch({ type: "storage", patch: { [field]: e.target.value } })}
      onKeyDown={submitOnEnter(() => storageEnter(host))}
      className={className}
      {...NO_ASSIST}
    />
  );
}

// Enter in a storage field does what the step's main button does at that
// moment: tests the connection until one passed for these values, then
// continues.
function storageEnter({ state, view, dispatch, testConnection }: WizardHost): void {
  if (state.connectionTested) {
    if (view.canAdvance) dispatch({ type: "next" });
  } else if (view.storageFieldsFilled && !state.testingConnection) {
    void testConnection();
  }
}

export function StorageStep({ host }: { host: WizardHost }) {
  const { state, view, dispatch } = host;
  const { provider } = state;
  const { secretKey } = state.storage;
  const applyInvite = () => void host.applyInvite();
  return (
    <>
      <div className="grid gap-2">
        <Label>Pick your storage provider</Label>
        <div className="grid grid-cols-2 gap-2" data-testid="providers">
          {PROVIDERS.map((p) => (
            <div
              key={p.id}
              data-provider={p.id}
              data-selected={provider === p.id}
              className={cn(
                "relative rounded-lg border transition-colors",
                provider === p.id ? "border-primary bg-primary/5" : "border-border hover:border-primary",
              )}
            >
              <button
                type="button"
                onClick={() => dispatch({ type: "pickProvider", id: p.id })}
                aria-pressed={provider === p.id}
                className={cn("flex w-full flex-col items-start gap-0.5 rounded-lg p-3 pb-7 text-left", FOCUS_RING)}
              >
                <span className="flex w-full items-center justify-between gap-2">
                  <span className="text-sm font-medium">{p.name}</span>
                  {p.recommended && (
                    <span className="text-[0.625rem] font-semibold tracking-wide text-primary uppercase">
                      Recommended
                    </span>
                  )}
                </span>
                {p.free_tier && <span className="text-xs text-muted-foreground">{p.free_tier}</span>}
              </button>
              {p.signup_url !== "" && (
                <a
                  href={p.signup_url}
                  onClick={(e) => {
                    e.preventDefault();
                    host.openSignup(p.signup_url);
                  }}
                  className={cn(
                    "absolute bottom-2 left-3 inline-flex items-center gap-1 rounded-sm text-xs text-primary hover:underline",
                    FOCUS_RING,
                  )}
                >
                  Sign up
                  <ExternalLink className="size-3" aria-hidden />
                </a>
              )}
            </div>
          ))}
          <LocalBucketChoice
            selected={provider === LOCAL_CHOICE}
            onPick={(connection) => dispatch({ type: "pickLocal", connection })}
            onError={host.showError}
          />
        </div>
      </div>

      <div className="flex items-center gap-3" role="separator">
        <span className="h-px flex-1 bg-border" />
        <span className="text-xs text-muted-foreground uppercase">or paste an invite</span>
        <span className="h-px flex-1 bg-border" />
      </div>

      <div className="grid gap-1.5">
        <Label htmlFor="invite-code">Have an invite code?</Label>
        <div className="flex gap-2">
          <Input
            id="invite-code"
            value={state.inviteCode}
            onChange={(e) => dispatch({ type: "set", field: "inviteCode", value: e.target.value })}
            onKeyDown={submitOnEnter(() => view.inviteReady && applyInvite())}
            placeholder="Paste tavi:... invite code"
            className="font-mono text-xs md:text-xs"
            {...NO_ASSIST}
          />
          <Button variant="outline" size="sm" disabled={!view.inviteReady} onClick={applyInvite}>
            Apply
          </Button>
        </div>
        <FieldHint>
          Your teammate can share an invite code from their Tavilund app. Otherwise complete the fields below.
        </FieldHint>
        {state.error !== null && state.errorAt === "invite" && <ErrorBox message={state.error} />}
        {state.appliedInvite !== null && state.appliedInvite.edits === state.storageEdits && (
          <p role="status" data-slot="invite-applied" className="text-sm text-emerald-700 dark:text-emerald-400">
            {inviteAppliedText(state.storage)}
          </p>
        )}
      </div>

      <div className="grid gap-1.5">
        <Label htmlFor="endpoint">Endpoint URL</Label>
        <StorageInput host={host} field="endpoint" id="endpoint" placeholder={PROVIDERS[0].endpoint} />
        <FieldHint>Your S3-compatible storage endpoint — Tigris, Backblaze B2, MinIO, AWS, etc.</FieldHint>
      </div>

      <Field label="Bucket name" htmlFor="bucket">
        <StorageInput host={host} field="bucket" id="bucket" placeholder="my-team-files" />
      </Field>

      <div className="grid gap-1.5">
        <Label htmlFor="region">Region</Label>
        <StorageInput host={host} field="region" id="region" />
        <FieldHint>Usually "auto" works. Check your storage provider if unsure.</FieldHint>
      </div>

      <div className="grid gap-1.5">
        <Label htmlFor="access-key">Access key</Label>
        <StorageInput host={host} field="accessKey" id="access-key" className="font-mono" />
        {provider === "aws" && (
          <FieldHint>
            Tip: create a dedicated IAM user for Tavilund with only <code className="font-mono">s3:*</code> on
            this bucket. Don’t use your root account access key.
          </FieldHint>
        )}
      </div>

      <Field label="Secret key" htmlFor="secret-key">
        <SecretInput
          id="secret-key"
          value={secretKey}
          onChange={(v) => dispatch({ type: "storage", patch: { secretKey: v } })}
          shown={state.showSecretKey}
          onToggle={() => dispatch({ type: "toggle", field: "showSecretKey" })}
          onEnter={() => storageEnter(host)}
          className="font-mono"
        />
      </Field>

      {state.connectionTested && (
        <div className="grid gap-2" data-testid="test-passed">
          <div className="flex items-center gap-2 rounded-lg border border-emerald-500/30 bg-emerald-500/10 px-3 py-2 text-sm text-emerald-700 dark:text-emerald-400">
            <CircleCheck className="size-4" aria-hidden />
            Connected successfully
          </div>
          <WriteChecksNote check={state.connectionCheck} />
          <FieldHint>
            Quick check: in your provider’s console, confirm this bucket is<strong> not public-read</strong>.
            Tavilund encrypts file contents, but a public bucket lets anyone enumerate object names — and the
            provider you gave us may show the bucket name as a hint.
          </FieldHint>
        </div>
      )}
    </>
  );
}
