// The strength meter under the passphrase: three bars and the score's label.
import { scorePassphrase } from "@/lib/passphrase";
import { cn } from "@/lib/utils";

export function PassphraseStrength({ passphrase }: { passphrase: string }) {
  if (passphrase === "") return null;
  const strength = scorePassphrase(passphrase);
  return (
    <div className="flex items-center gap-3" data-testid="passphrase-strength" data-score={strength.score}>
      <div className="flex flex-1 gap-1">
        {[1, 2, 3].map((n) => (
          <span
            key={n}
            data-filled={n <= strength.score}
            className={cn("h-1.5 flex-1 rounded-full", n <= strength.score ? strength.color_class : "bg-muted")}
          />
        ))}
      </div>
      <span className="text-xs text-muted-foreground">{strength.label}</span>
    </div>
  );
}
