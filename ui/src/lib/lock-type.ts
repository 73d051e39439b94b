// The two kinds of lock, as the UI names them: "timed" (released by itself
// when its time runs out) and "indefinite" (held until checked in). The
// commands take this spelling and the lock history answers with it; only the
// listing's rows carry the core's capitalised one (`ListedLockType`), which
// is read and written through the two functions here.
export type LockType = "timed" | "indefinite";
export type ListedLockType = "Timed" | "Indefinite";

// A member's first lock type, before the settings dialog changes it.
export const DEFAULT_LOCK_TYPE: LockType = "timed";

export function listedLockType(type: LockType): ListedLockType {
  return type === "timed" ? "Timed" : "Indefinite";
}

// The lock type of a listed row, in either spelling; null for none.
export function lockTypeOfListed(listed: string | null | undefined): LockType | null {
  if (listed === "Timed" || listed === "timed") return "timed";
  if (listed === "Indefinite" || listed === "indefinite") return "indefinite";
  return null;
}
