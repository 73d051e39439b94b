// The set-up wizard: connects this machine to the team's workspace in three
// steps (Storage, Security, Profile) and hands over to the file browser.
//
// Storage: the bucket connection, typed by hand, seeded from a provider preset
// or filled from a teammate's invite code; a connection test must pass for the
// values that stand in the fields. Security: the shared passphrase with a
// strength meter (the gate) and a breach warning (never a gate). Profile: the
// member's display name and the local workspace folder; "Connect" runs the
// full connection in the core.
//
// Values are sent exactly as typed (the core trims nothing either), except the
// invite code, which is trimmed. The page never reads the saved settings: it
// always opens empty.
import { useEffect, useRef, useState } from "react";
import { ArrowLeft, ArrowRight, CircleCheck, ExternalLink, FolderOpen } from "lucide-react";

import { Button } from "@/components/ui/button";
import { Card, CardContent, CardDescription, CardFooter, CardHeader, CardTitle } from "@/components/ui/card";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { api, error_text, type InviteConnection, type SetupParams } from "@/lib/api";
import { submit_on_enter } from "@/lib/enter-key";
import { check_passphrase_breached } from "@/lib/hibp";
import { MIN_ACCEPTED_SCORE, score_passphrase } from "@/lib/passphrase";
import { PROVIDERS, find_provider, provider_from_endpoint, type ProviderId } from "@/lib/providers";
import { open_dialog, open_url } from "@/lib/shell";
import type { LocalBucketConnection } from "@/lib/shell/local-bucket";
import { cn } from "@/lib/utils";

import { ErrorBox } from "./bucket-setup/ErrorBox";
import { FOCUS_RING, Field, FieldHint, NO_ASSIST, SecretInput } from "./bucket-setup/fields";
import { LOCAL_CHOICE, LocalBucketChoice } from "./bucket-setup/LocalBucketChoice";
import { PassphraseStrength } from "./bucket-setup/PassphraseStrength";
import { StepIndicator } from "./bucket-setup/StepIndicator";
import { STEPS, STEP_INFO, type Step } from "./bucket-setup/steps";
import { friendly_test_error } from "./bucket-setup/test-errors";
import { useStepFocus } from "./bucket-setup/use-step-focus";

export interface BucketSetupProps {
  onConnected: () => void;
}

export { STEPS, type Step } from "./bucket-setup/steps";
export { friendly_test_error } from "./bucket-setup/test-errors";

// How long the passphrase must stay unchanged before it is looked up.
export const BREACH_CHECK_DELAY_MS = 600;
const INVITE_PREFIX = "tavi:";
// First-time lock defaults; the settings dialog changes them later.
const DEFAULT_LOCK_TYPE = "timed";
const DEFAULT_TTL_HOURS = 2;

interface StorageValues {
  endpoint: string;
  bucket: string;
  accessKey: string;
  secretKey: string;
  region: string;
}

// The five storage values of a connection record (an invite's, the local bucket's).
function storageOf(c: InviteConnection): StorageValues {
  return { endpoint: c.endpoint, bucket: c.bucket, accessKey: c.access_key, secretKey: c.secret_key, region: c.region };
}

const STORAGE_KEYS: readonly (keyof StorageValues)[] = ["endpoint", "bucket", "accessKey", "secretKey", "region"];
const INITIAL_STORAGE: StorageValues = { endpoint: "", bucket: "", accessKey: "", secretKey: "", region: "auto" };

// The breach result belongs to the passphrase it was asked for; a result for
// any other text is as good as pending.
type BreachResult = { passphrase: string; count: number | null };
// A preset, or the local test bucket ("This computer").
type StorageChoice = ProviderId | typeof LOCAL_CHOICE;

export function BucketSetup({ onConnected }: BucketSetupProps) {
  const [step, setStep] = useState<Step>("storage");
  const [provider, setProviderState] = useState<StorageChoice | null>(null);
  const [storage, setStorageState] = useState<StorageValues>(INITIAL_STORAGE);
  const [showSecretKey, setShowSecretKey] = useState(false);
  const [showPassphrase, setShowPassphrase] = useState(false);
  const [passphrase, setPassphrase] = useState("");
  const [breach, setBreach] = useState<BreachResult | null>(null);
  const [displayName, setDisplayName] = useState("");
  const [workspaceDir, setWorkspaceDir] = useState("");
  const [inviteCode, setInviteCode] = useState("");
  const [error, setError] = useState<string | null>(null);
  // Where the error box stands: beside the invite field for a failed invite,
  // otherwise at the end of the step.
  const [errorAt, setErrorAt] = useState<"invite" | "step">("step");
  const [loading, setLoading] = useState(false);
  const [testingConnection, setTestingConnection] = useState(false);
  const [connectionTested, setConnectionTested] = useState(false);

  // Handlers that finish after an await read the latest values from here, not
  // from the render they started in. `storageEdits` counts changes of the
  // storage values: a test outcome counts only while it is unchanged.
  const storageRef = useRef(storage);
  const providerRef = useRef(provider);
  const storageEdits = useRef(0);
  const stepFields = useRef<HTMLDivElement>(null);
  useStepFocus(step, stepFields);

  const showError = (text: string, at: "invite" | "step" = "step") => {
    setErrorAt(at);
    setError(text);
  };

  const setProvider = (id: StorageChoice) => {
    providerRef.current = id;
    setProviderState(id);
  };

  // Every change of a storage value, by typing, a preset or an invite, voids a
  // passed test and clears the error box. A "change" to the same value is none.
  const changeStorage = (patch: Partial<StorageValues>) => {
    const current = storageRef.current;
    const next = { ...current, ...patch };
    if (STORAGE_KEYS.every((k) => next[k] === current[k])) return;
    storageRef.current = next;
    storageEdits.current += 1;
    setStorageState(next);
    setConnectionTested(false);
    setError(null);
    // A pasted or typed endpoint picks the matching preset, but only while
    // none is chosen: afterwards the member's choice stands.
    if (next.endpoint !== current.endpoint && next.endpoint !== "" && providerRef.current === null) {
      setProvider(provider_from_endpoint(next.endpoint));
    }
  };

  const pickProvider = (id: string) => {
    const preset = find_provider(id);
    if (!preset) return;
    setProvider(preset.id);
    const patch: Partial<StorageValues> = {};
    if (preset.endpoint !== "") patch.endpoint = preset.endpoint;
    if (preset.region !== "") patch.region = preset.region;
    changeStorage(patch);
  };

  // "This computer": the local bucket's connection, as the shell read it.
  const pickLocalBucket = (conn: LocalBucketConnection) => {
    setProvider(LOCAL_CHOICE);
    changeStorage(storageOf(conn));
  };

  const openSignup = (url: string) => {
    open_url(url).catch((reason: unknown) => showError(error_text(reason)));
  };

  const handleApplyInvite = async () => {
    setError(null);
    try {
      const conn = await api.parseInvite(inviteCode.trim());
      changeStorage(storageOf(conn));
      setInviteCode("");
    } catch (reason) {
      showError(error_text(reason), "invite");
    }
  };

  const handleTestConnection = async () => {
    setError(null);
    setTestingConnection(true);
    const tested = storageRef.current;
    const edits = storageEdits.current;
    try {
      await api.testConnection({
        endpoint: tested.endpoint,
        bucket: tested.bucket,
        access_key: tested.accessKey,
        secret_key: tested.secretKey,
        region: tested.region,
      });
      if (storageEdits.current === edits) setConnectionTested(true);
    } catch (reason) {
      // An outcome for values no longer in the fields says nothing about them.
      if (storageEdits.current === edits) {
        setConnectionTested(false);
        showError(friendly_test_error(error_text(reason)));
      }
    } finally {
      setTestingConnection(false);
    }
  };

  const handleBrowseWorkspace = async () => {
    try {
      const chosen = await open_dialog({ directory: true, title: "Choose workspace folder" });
      if (chosen) setWorkspaceDir(chosen);
    } catch (reason) {
      showError(error_text(reason));
    }
  };

  const handleConnect = async () => {
    setError(null);
    setLoading(true);
    const s = storageRef.current;
    const params: SetupParams = {
      endpoint: s.endpoint,
      bucket: s.bucket,
      access_key: s.accessKey,
      secret_key: s.secretKey,
      region: s.region,
      passphrase,
      display_name: displayName,
      default_lock_type: DEFAULT_LOCK_TYPE,
      default_ttl_hours: DEFAULT_TTL_HOURS,
    };
    if (workspaceDir !== "") params.workspace_dir = workspaceDir;
    try {
      await api.setupBucket(params);
      onConnected();
    } catch (reason) {
      showError(error_text(reason));
    } finally {
      setLoading(false);
    }
  };

  // The breach look-up waits for the passphrase to settle; a look-up already
  // sent runs on, and its answer is dropped unless the passphrase is still the
  // one it was asked for.
  useEffect(() => {
    if (passphrase === "") return;
    let current = true;
    const timer = window.setTimeout(() => {
      void check_passphrase_breached(passphrase).then((count) => {
        if (current) setBreach({ passphrase, count });
      });
    }, BREACH_CHECK_DELAY_MS);
    return () => {
      current = false;
      window.clearTimeout(timer);
    };
  }, [passphrase]);

  const stepIndex = STEPS.indexOf(step);
  const goNext = () => {
    if (stepIndex < STEPS.length - 1) {
      setStep(STEPS[stepIndex + 1]);
      setError(null);
    }
  };
  const goBack = () => {
    if (stepIndex > 0) {
      setStep(STEPS[stepIndex - 1]);
      setError(null);
    }
  };

  const { endpoint, bucket, accessKey, secretKey, region } = storage;
  const storageFieldsFilled = [endpoint, bucket, accessKey, secretKey].every((v) => v.trim() !== "");
  const strength = score_passphrase(passphrase);
  const canAdvance =
    step === "storage"
      ? connectionTested
      : step === "security"
        ? strength.score >= MIN_ACCEPTED_SCORE
        : displayName.trim() !== "" && !loading;
  const breachCount = breach !== null && breach.passphrase === passphrase ? breach.count : null;
  const inviteReady = inviteCode.trim().startsWith(INVITE_PREFIX);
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
            {step === "storage" && (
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
                          onClick={() => pickProvider(p.id)}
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
                              openSignup(p.signup_url);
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
                      onPick={pickLocalBucket}
                      onError={showError}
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
                      value={inviteCode}
                      onChange={(e) => setInviteCode(e.target.value)}
                      onKeyDown={submit_on_enter(() => inviteReady && void handleApplyInvite())}
                      placeholder="Paste tavi:... invite code"
                      className="font-mono text-xs md:text-xs"
                      {...NO_ASSIST}
                    />
                    <Button variant="outline" size="sm" disabled={!inviteReady} onClick={() => void handleApplyInvite()}>
                      Apply
                    </Button>
                  </div>
                  <FieldHint>
                    Your teammate can share an invite code from their Tavilund app. Otherwise complete the fields below.
                  </FieldHint>
                  {error !== null && errorAt === "invite" && <ErrorBox message={error} />}
                </div>

                <div className="grid gap-1.5">
                  <Label htmlFor="endpoint">Endpoint URL</Label>
                  <Input
                    id="endpoint"
                    value={endpoint}
                    placeholder={PROVIDERS[0].endpoint}
                    onChange={(e) => changeStorage({ endpoint: e.target.value })}
                    {...NO_ASSIST}
                  />
                  <FieldHint>Your S3-compatible storage endpoint — Tigris, Backblaze B2, MinIO, AWS, etc.</FieldHint>
                </div>

                <Field label="Bucket name" htmlFor="bucket">
                  <Input
                    id="bucket"
                    value={bucket}
                    placeholder="my-team-files"
                    onChange={(e) => changeStorage({ bucket: e.target.value })}
                    {...NO_ASSIST}
                  />
                </Field>

                <div className="grid gap-1.5">
                  <Label htmlFor="region">Region</Label>
                  <Input
                    id="region"
                    value={region}
                    onChange={(e) => changeStorage({ region: e.target.value })}
                    {...NO_ASSIST}
                  />
                  <FieldHint>Usually "auto" works. Check your storage provider if unsure.</FieldHint>
                </div>

                <div className="grid gap-1.5">
                  <Label htmlFor="access-key">Access key</Label>
                  <Input
                    id="access-key"
                    value={accessKey}
                    onChange={(e) => changeStorage({ accessKey: e.target.value })}
                    className="font-mono"
                    {...NO_ASSIST}
                  />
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
                    onChange={(v) => changeStorage({ secretKey: v })}
                    shown={showSecretKey}
                    onToggle={() => setShowSecretKey((v) => !v)}
                    className="font-mono"
                  />
                </Field>

                {connectionTested && (
                  <div className="grid gap-2" data-testid="test-passed">
                    <div className="flex items-center gap-2 rounded-lg border border-emerald-500/30 bg-emerald-500/10 px-3 py-2 text-sm text-emerald-700 dark:text-emerald-400">
                      <CircleCheck className="size-4" aria-hidden />
                      Connected successfully
                    </div>
                    <FieldHint>
                      Quick check: in your provider’s console, confirm this bucket is<strong> not public-read</strong>.
                      Tavilund encrypts file contents, but a public bucket lets anyone enumerate object names — and the
                      provider you gave us may show the bucket name as a hint.
                    </FieldHint>
                  </div>
                )}
              </>
            )}

            {step === "security" && (
              <>
                <div className="grid gap-2">
                  <Label htmlFor="passphrase">Encryption passphrase</Label>
                  <SecretInput
                    id="passphrase"
                    value={passphrase}
                    onChange={setPassphrase}
                    shown={showPassphrase}
                    onToggle={() => setShowPassphrase((v) => !v)}
                    onEnter={() => canAdvance && goNext()}
                  />
                  <PassphraseStrength passphrase={passphrase} />
                  {breachCount !== null && breachCount > 0 && (
                    <div
                      data-testid="breach-warning"
                      className="rounded-lg border border-destructive/30 bg-destructive/5 px-3 py-2 text-xs text-destructive"
                    >
                      <strong>Found in known data breaches</strong> ({breachCount.toLocaleString()} times). Pick a
                      different passphrase — this one isn’t secret anymore.
                    </div>
                  )}
                </div>
                <div className="rounded-lg border bg-secondary/40 p-3 text-sm">
                  <p className="font-medium text-foreground">How encryption works</p>
                  <ul className="mt-2 list-disc space-y-1 pl-5 text-xs text-muted-foreground">
                    <li>Your passphrase derives a 256-bit key using Argon2id</li>
                    <li>Every file is encrypted with XChaCha20-Poly1305 before upload</li>
                    <li>Tavilund never sees your files — only encrypted blobs reach the bucket</li>
                    <li>All teammates use the same passphrase to decrypt</li>
                  </ul>
                  <p className="mt-2 text-xs text-destructive">If you lose this passphrase, your files cannot be recovered.</p>
                </div>
              </>
            )}

            {step === "profile" && (
              <>
                <div className="grid gap-1.5">
                  <Label htmlFor="display-name">Your name</Label>
                  <Input
                    id="display-name"
                    value={displayName}
                    placeholder="Alex Morgan"
                    onChange={(e) => setDisplayName(e.target.value)}
                    {...NO_ASSIST}
                  />
                  <FieldHint>Shown to teammates when you check out a file for editing.</FieldHint>
                </div>
                <div className="grid gap-1.5">
                  <Label htmlFor="workspace-dir">Workspace folder</Label>
                  <FieldHint>Files you check out will be saved here for editing. Defaults to ~/.tavilund</FieldHint>
                  <div className="flex gap-2">
                    <Input id="workspace-dir" value={workspaceDir} readOnly placeholder="~/.tavilund" {...NO_ASSIST} />
                    <Button variant="outline" size="sm" onClick={() => void handleBrowseWorkspace()}>
                      <FolderOpen aria-hidden />
                      Browse
                    </Button>
                  </div>
                </div>
              </>
            )}

            {error !== null && (errorAt === "step" || step !== "storage") && <ErrorBox message={error} />}
          </CardContent>

          <CardFooter className="gap-2">
            {step !== "storage" && (
              <Button variant="outline" disabled={loading} onClick={goBack}>
                <ArrowLeft aria-hidden />
                Back
              </Button>
            )}
            <div className="flex-1" />
            {step === "storage" && !connectionTested && (
              <Button
                variant="outline"
                disabled={testingConnection || !storageFieldsFilled}
                onClick={() => void handleTestConnection()}
              >
                {testingConnection ? "Testing..." : "Test Connection"}
              </Button>
            )}
            {step !== "profile" ? (
              <Button disabled={!canAdvance} onClick={goNext}>
                Continue
                <ArrowRight aria-hidden />
              </Button>
            ) : (
              <Button disabled={!canAdvance} onClick={() => void handleConnect()}>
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
        </Card>

        <p className="text-center text-xs text-muted-foreground">
          Your credentials are stored locally and never leave your machine.
        </p>
      </div>
    </main>
  );
}
