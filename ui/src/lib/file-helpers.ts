// Helpers of the file browser page.
//
// `friendly_error` turns whatever a failed action threw into the text of its
// error toast. Most of the core's texts are already written for members and
// pass through untouched; the rules below replace the ones that describe
// storage and network conditions in technical words, and take the "S3 error: "
// prefix off storage failures. Rules are tried in order, the first match
// decides, and every test is case-sensitive.
import { error_text } from "./api";

const S3_PREFIX = "S3 error: ";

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

export function friendly_error(thrown: unknown): string {
  const raw = error_text(thrown);
  for (const rule of RULES) {
    if (rule.matches(raw)) return rule.text(raw);
  }
  return raw;
}
