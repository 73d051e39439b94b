// The four fields of the Settings dialog.
import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import type { LockType } from "@/lib/lock-type";
import { limitEdit } from "@/lib/text-limit";

import {
  DEFAULT_DIR_PLACEHOLDER,
  DISPLAY_NAME_MAX,
  ttlOutOfRange,
  ttlRefusal,
  type SettingsValues,
} from "./checks";

export interface FieldProps {
  values: SettingsValues;
  onChange: (changes: Partial<SettingsValues>) => void;
}

export function DisplayNameField({ values, onChange }: FieldProps) {
  return (
    <div className="grid gap-2">
      <Label htmlFor="settings-display-name">Display name</Label>
      <Input
        id="settings-display-name"
        placeholder="Your name"
        value={values.displayName}
        onChange={(e) => onChange({ displayName: limitEdit(values.displayName, e.target.value, DISPLAY_NAME_MAX) })}
      />
    </div>
  );
}

const LOCK_TYPES: readonly (readonly [LockType, string])[] = [
  ["timed", "Timed"],
  ["indefinite", "Indefinite"],
];

export function LockTypeField({ values, onChange }: FieldProps) {
  return (
    <div className="grid gap-2">
      <span className="text-sm leading-none font-medium">Default lock type</span>
      <div className="grid grid-cols-2 gap-2" role="group" aria-label="Default lock type">
        {LOCK_TYPES.map(([type, label]) => (
          <Button
            key={type}
            type="button"
            variant={values.lockType === type ? "default" : "secondary"}
            aria-pressed={values.lockType === type}
            onClick={() => onChange({ lockType: type })}
          >
            {label}
          </Button>
        ))}
      </div>
    </div>
  );
}

// Long enough to show what was typed wrong, short of a pasted essay.
const TTL_FIELD_MAX = 12;

export function TtlField({ values, onChange }: FieldProps) {
  if (values.lockType !== "timed") return null;
  const outOfRange = ttlOutOfRange(values);
  return (
    <div className="grid gap-2">
      <Label htmlFor="settings-ttl">Default TTL (hours)</Label>
      <Input
        id="settings-ttl"
        inputMode="numeric"
        maxLength={TTL_FIELD_MAX}
        aria-invalid={outOfRange || undefined}
        aria-describedby={outOfRange ? "settings-ttl-range" : undefined}
        value={values.ttlText}
        onChange={(e) => onChange({ ttlText: e.target.value })}
      />
      {outOfRange && (
        <p id="settings-ttl-range" data-slot="ttl-range" className="text-xs text-destructive">
          {ttlRefusal(values.ttlText)}
        </p>
      )}
    </div>
  );
}

export function WorkspaceDirField({ values, onChange, onBrowse }: FieldProps & { onBrowse: () => void }) {
  return (
    <div className="grid gap-2">
      <Label htmlFor="settings-workspace-dir">Workspace directory</Label>
      <div className="flex gap-2">
        <Input
          id="settings-workspace-dir"
          placeholder={DEFAULT_DIR_PLACEHOLDER}
          value={values.workspaceDir}
          onChange={(e) => onChange({ workspaceDir: e.target.value })}
        />
        <Button type="button" variant="outline" size="sm" className="h-8" onClick={onBrowse}>
          Browse
        </Button>
      </div>
    </div>
  );
}
