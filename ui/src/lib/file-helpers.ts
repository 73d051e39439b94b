// Helpers of the file browser page: the list order (`sortFiles`), the
// member's checked-out files (`checkedOutCount`), the lock holder named in a
// checkout conflict (`parseLockHolder`), where a search match lies in a name
// (`highlightRange`) and the error-toast text (`friendlyError`).
//
// `friendlyError` turns whatever a failed action threw into the text of its
// error toast, decided on the failure's kind and fields (./command-error).
// Most of the core's texts are already written for members and pass through
// untouched; storage and network conditions described in technical words and
// the credential store's failure are told in other words, and other storage
// failures in the storage's own words.
import type { FileInfo } from "./api";
import { failureOf } from "./command-error";
import { parseRfc3339 } from "./intl-time";
import type { ErrorFields } from "./records";

export type SortKey = "name" | "size" | "date" | "status";

export const STATUS_ORDER: Readonly<Record<string, number>> = {
  LockedByYou: 0,
  LockedByOther: 1,
  LockedExpired: 2,
  Available: 3,
};
const UNKNOWN_STATUS_RANK = 9;

// How many files of the listing the member has checked out (what the settings
// and disconnect questions count).
export function checkedOutCount(files: readonly FileInfo[]): number {
  return files.filter((f) => f.status === "LockedByYou").length;
}

// The time of an upload for sorting; an empty or unparsable time is the epoch,
// so such files come last in the newest-first order.
export function dateForSort(text: string): number {
  return parseRfc3339(text) ?? 0;
}

// The default locale's collation at default strength: case only breaks ties,
// digits compare as characters.
let collator: Intl.Collator | undefined;
function nameCollator(): Intl.Collator {
  collator ??= new Intl.Collator();
  return collator;
}

const COMPARE: Record<SortKey, (a: FileInfo, b: FileInfo) => number> = {
  name: (a, b) => nameCollator().compare(a.name, b.name),
  size: (a, b) => b.size - a.size,
  date: (a, b) => dateForSort(b.uploaded_at) - dateForSort(a.uploaded_at),
  status: (a, b) =>
    (STATUS_ORDER[a.status] ?? UNKNOWN_STATUS_RANK) - (STATUS_ORDER[b.status] ?? UNKNOWN_STATUS_RANK),
};

// A sorted copy; the sort is stable, so ties keep their input order.
export function sortFiles(files: readonly FileInfo[], key: SortKey): FileInfo[] {
  if (key === "date") {
    // Each time is parsed once, not once per comparison.
    const at = new Map(files.map((f) => [f, dateForSort(f.uploaded_at)]));
    return [...files].sort((a, b) => at.get(b)! - at.get(a)!);
  }
  return [...files].sort(COMPARE[key]);
}

// The member holding the lock that refused a checkout, as the core names
// them beside its refusal; null when the failure is no such refusal or names
// nobody ("File is already locked"). A name is taken trimmed, and only when
// it fits on one line (the conflict toast's title).
export function parseLockHolder(thrown: unknown): string | null {
  const { kind, fields } = failureOf(thrown);
  if (kind !== "lock_held") return null;
  const name = fields.holder?.trim();
  return name && !/[\r\n]/.test(name) ? name : null;
}

// Where the first occurrence of `query` lies in `name`, both compared
// lower-cased, as [start, end) in UTF-16 units of `name` itself. Lower-casing
// can change a text's length ("İ" becomes two units), so the match is mapped
// back through each code point's own lower-case length; a match that starts or
// ends inside one character's expansion cannot be marked exactly, and gives
// null like no match at all.
export function highlightRange(name: string, query: string): [number, number] | null {
  if (query === "") return null;
  const lowered = name.toLowerCase();
  const at = lowered.indexOf(query.toLowerCase());
  if (at < 0) return null;
  const end = at + query.toLowerCase().length;
  // Original offset of each code-point boundary in the lowered text.
  const boundary = new Map<number, number>([[0, 0]]);
  let low = 0;
  let orig = 0;
  for (const ch of name) {
    low += ch.toLowerCase().length;
    orig += ch.length;
    boundary.set(low, orig);
  }
  // Context rules (final sigma) keep lengths; anything else that does not add
  // up means the offsets cannot be trusted.
  if (low !== lowered.length) return null;
  const start = boundary.get(at);
  const stop = boundary.get(end);
  return start === undefined || stop === undefined ? null : [start, stop];
}

// The storage failures told in other words, decided on the failure's cause,
// its status and the service's own error code. A rule's words are looked for
// within the code, as services spell their codes their own ways
// ("Forbidden_timeout", "request_timeout"); the first rule that matches
// decides. Only an answer the core quotes ("answer") is read for its code:
// for a status with a sentence of the core's own, the member reads that
// sentence.
const within = (code: string, ...words: string[]) => code !== "" && words.some((w) => code.includes(w));

const STORAGE_RULES: readonly (readonly [(code: string, f: ErrorFields) => boolean, string])[] = [
  [(c) => within(c, "credentials", "InvalidAccessKeyId", "ExpiredToken"), "Storage credentials are invalid or expired."],
  [(c) => within(c, "NoSuchBucket"), "Bucket not found — check your bucket name."],
  [
    (c) => within(c, "AccessDenied", "Forbidden"),
    "Access denied — your storage credentials don't have permission for this operation.",
  ],
  [
    (c, f) => within(c, "SlowDown") || (f.cause === "status" && f.status === 503),
    "Storage provider is throttling requests — retry in a few seconds.",
  ],
  [(c) => within(c, "timeout", "Timeout"), "Connection timed out — check your network."],
  [(c, f) => within(c, "NetworkError", "dns") || f.cause === "name_lookup", "Network error — check your internet connection."],
];

// Any other storage failure is told in the storage's own words (the core's
// `storage_text`), or as the core's text when it sends none (a lock's
// storage failure, told in the lock's words).
function storageText(raw: string, fields: ErrorFields): string {
  const code = fields.cause === "answer" ? (fields.code ?? "") : "";
  for (const [matches, shown] of STORAGE_RULES) {
    if (matches(code, fields)) return shown;
  }
  return fields.storage_text ?? raw;
}

export function friendlyError(thrown: unknown): string {
  const { text, kind, fields } = failureOf(thrown);
  switch (kind) {
    case "storage":
      return storageText(text, fields);
    case "keychain":
      return "Could not read from the system keychain — unlock it and try again.";
    default:
      return text;
  }
}
