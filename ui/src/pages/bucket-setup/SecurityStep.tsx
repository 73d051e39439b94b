// The security step: the shared passphrase with a strength meter (the gate)
// and a breach warning (never a gate).
import { Label } from "@/components/ui/label";

import { SecretInput } from "./fields";
import type { WizardHost } from "./host";
import { PassphraseStrength } from "./PassphraseStrength";

export function SecurityStep({ host }: { host: WizardHost }) {
  const { state, view, dispatch } = host;
  const { passphrase } = state;
  const { breachCount } = view;
  return (
    <>
      <div className="grid gap-2">
        <Label htmlFor="passphrase">Encryption passphrase</Label>
        <SecretInput
          id="passphrase"
          value={passphrase}
          onChange={(value) => dispatch({ type: "set", field: "passphrase", value })}
          shown={state.showPassphrase}
          onToggle={() => dispatch({ type: "toggle", field: "showPassphrase" })}
          onEnter={() => view.canAdvance && dispatch({ type: "next" })}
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
  );
}
