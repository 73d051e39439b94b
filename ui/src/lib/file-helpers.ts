// Helpers of the file browser page: the list order (`sortFiles`), the
// member's checked-out files (`checkedOutCount`), the lock holder named in a
// checkout conflict (`parseLockHolder`), where a search match lies in a name
// (`highlightRange`) and the error-toast text (`friendlyError`).
//
// `friendlyError` turns whatever a failed action threw into the text of its
// error toast. Most of the core's texts are already written for members and
// pass through untouched; the rules below replace the ones that describe
// storage and network conditions in technical words, and take the "S3 error: "
// prefix off storage failures. Rules are tried in order, the first match
// decides, and every test is case-sensitive.
import { errorText, type FileInfo } from "./api";
import { parseRfc3339 } from "./intl-time";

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

// The holder in "File is locked by NAME (race condition)" or "... NAME since
// TIME", wherever the phrase stands in the message; null when there is none.
// The name is the shortest run on one line before " since ", " (race" or the
// end, so a name with parentheses of its own comes out whole.
const LOCK_HOLDER = /file is locked by (.+?)(?=\s+since\s|\s+\(race\b|$)/i;

export function parseLockHolder(message: string): string | null {
  const m = LOCK_HOLDER.exec(message);
  const name = m?.[1].trim();
  return name ? name : null;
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

const S3_PREFIX = "S3 error: ";

// Texts of the core that are written for members and carry a file name, id,
// folder or member name of their own: the storage and connection rules must
// not read those names ("Cannot delete — file is being edited by Timeout Tim").
const MEMBER_FACING = [
  "File not found",
  "A file named '",
  "Cannot delete — ",
  "Cannot discard — ",
  "The stored content of '",
  "File is locked by ",
  "File is already locked",
  "Invalid file name: ",
  "Not connected",
];
// The rules that describe storage and network conditions (the first seven).
const CONDITION_RULES = 7;

type Rule = { matches: (raw: string) => boolean; text: (raw: string) => string };

const has =
  (...words: string[]) =>
  (raw: string) =>
    words.some((w) => raw.includes(w));
const fixed = (text: string) => () => text;

const RULES: readonly Rule[] = [
  { matches: has("credentials", "InvalidAccessKeyId"), text: fixed("Storage credentials are invalid or expired.") },
  { matches: has("NoSuchBucket"), text: fixed("Bucket not found — check your bucket name.") },
  {
    matches: has("AccessDenied", "Forbidden"),
    text: fixed("Access denied — your storage credentials don't have permission for this operation."),
  },
  {
    matches: has("SlowDown", "503"),
    text: fixed("Storage provider is throttling requests — retry in a few seconds."),
  },
  { matches: has("timeout", "Timeout"), text: fixed("Connection timed out — check your network.") },
  { matches: has("NetworkError", "dns"), text: fixed("Network error — check your internet connection.") },
  {
    matches: has("keychain", "Keychain"),
    text: fixed("Could not read from the system keychain — unlock it and try again."),
  },
  // Lock conflicts and name clashes keep their words (the lock holder is read
  // out of the text later); only the storage prefix goes.
  { matches: has("File is locked by", "already exists"), text: (raw) => raw.replace(S3_PREFIX, "") },
  { matches: has("exceeds maximum"), text: (raw) => raw },
  { matches: (raw) => raw.startsWith(S3_PREFIX), text: (raw) => raw.slice(S3_PREFIX.length) },
];

export function friendlyError(thrown: unknown): string {
  const raw = errorText(thrown);
  const first = MEMBER_FACING.some((form) => raw.startsWith(form)) ? CONDITION_RULES : 0;
  for (const rule of RULES.slice(first)) {
    if (rule.matches(raw)) return rule.text(raw);
  }
  return raw;
}
