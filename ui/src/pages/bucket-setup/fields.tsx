// The wizard's field parts: hints under fields, labelled fields, and the
// masked field with its show/hide button.
import type { ReactNode } from "react";
import { Eye, EyeOff } from "lucide-react";

import { Input } from "@/components/ui/input";
import { submitOnEnter } from "@/lib/enter-key";
import { Label } from "@/components/ui/label";
import { cn } from "@/lib/utils";

// Typed values are names, keys and addresses: no correction of any kind.
export const NO_ASSIST = {
  autoComplete: "off",
  autoCorrect: "off",
  autoCapitalize: "off",
  spellCheck: false,
} as const;

// The widget kit's keyboard-focus ring, for the page's own controls that are
// not kit buttons (preset cards, links, the eye button).
export const FOCUS_RING = "outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50";

export function FieldHint({ children }: { children: ReactNode }) {
  return <p className="text-xs text-muted-foreground">{children}</p>;
}

// A masked field with the eye button that shows or hides its text.
export function SecretInput({
  id,
  value,
  onChange,
  shown,
  onToggle,
  className,
  placeholder,
  onEnter,
}: {
  onEnter?: () => void;
  id: string;
  value: string;
  onChange: (value: string) => void;
  shown: boolean;
  onToggle: () => void;
  className?: string;
  placeholder?: string;
}) {
  const Icon = shown ? EyeOff : Eye;
  return (
    <div className="relative">
      <Input
        id={id}
        type={shown ? "text" : "password"}
        value={value}
        placeholder={placeholder}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={onEnter && submitOnEnter(onEnter)}
        className={cn("pr-9", className)}
        {...NO_ASSIST}
      />
      <button
        type="button"
        onClick={onToggle}
        aria-label={shown ? "Hide" : "Show"}
        data-testid={id + "-toggle"}
        className={cn(
          "absolute inset-y-0 right-0 flex w-9 items-center justify-center rounded-r-lg text-muted-foreground hover:text-foreground",
          FOCUS_RING,
        )}
      >
        <Icon className="size-4" aria-hidden />
      </button>
    </div>
  );
}

export function Field({ label, htmlFor, children }: { label: string; htmlFor: string; children: ReactNode }) {
  return (
    <div className="grid gap-1.5">
      <Label htmlFor={htmlFor}>{label}</Label>
      {children}
    </div>
  );
}
