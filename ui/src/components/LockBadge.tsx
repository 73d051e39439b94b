import type { FileStatus } from "@/lib/api";
import { Badge } from "@/components/ui/badge";

export interface LockBadgeProps {
  status: FileStatus;
  lockedBy?: string | null;
  isModified?: boolean;
}

// The first character of a text, whole: a name that starts outside the basic
// plane gives its whole first code point, never half of it.
export function firstCharacter(text: string): string {
  const cp = text.codePointAt(0);
  return cp === undefined ? "" : String.fromCodePoint(cp);
}

// A file's lock state, plus "Modified" when the member's local copy changed.
export function LockBadge({ status, lockedBy, isModified }: LockBadgeProps) {
  return (
    <span data-slot="lock-badge" className="flex shrink-0 items-center gap-1.5">
      {status === "Available" && <Badge variant="outline">Available</Badge>}
      {status === "LockedByYou" && (
        <Badge variant="default">
          <span aria-hidden className="size-2 rounded-full bg-emerald-500" />
          You are editing
        </Badge>
      )}
      {status === "LockedByOther" && (
        <Badge variant="destructive" className="pl-0.5">
          <span
            aria-hidden
            className="flex size-5 items-center justify-center rounded-full bg-amber-700 text-[9px] font-bold text-white"
          >
            {lockedBy ? firstCharacter(lockedBy).toUpperCase() : "S"}
          </span>
          Being edited by {lockedBy ?? "someone"}
        </Badge>
      )}
      {status === "LockedExpired" && (
        <Badge variant="secondary">Lock expired{lockedBy ? ` (${lockedBy})` : ""}</Badge>
      )}
      {isModified && (
        <Badge variant="outline" className="border-amber-500 text-amber-700 dark:text-amber-400">
          Modified
        </Badge>
      )}
    </span>
  );
}
