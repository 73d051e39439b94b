// The wizard's own reading of a failed connection test: the storage failure
// the core names (its cause, status and the service's error code) turned into
// advice on what to check, in this order; any other failure shows its text as
// it came.
import { failureOf } from "@/lib/command-error";
import type { ErrorFields } from "@/lib/records";

const CREDENTIAL_CODES = new Set(["InvalidAccessKeyId", "SignatureDoesNotMatch", "Forbidden"]);

const TEST_ERROR_RULES: readonly (readonly [(f: ErrorFields) => boolean, string])[] = [
  [
    (f) => f.cause === "missing" || (f.cause === "status" && f.status === 404) || f.code === "NoSuchBucket",
    "Bucket not found. Double-check the bucket name and that you've created it on your provider.",
  ],
  [
    (f) => f.cause === "answer" && CREDENTIAL_CODES.has(f.code ?? ""),
    "Storage credentials look invalid. Re-paste the access key and secret key — they are case-sensitive.",
  ],
  [(f) => f.cause === "name_lookup", "Could not resolve the endpoint. Check the endpoint URL and your internet connection."],
  [
    (f) => f.cause === "timeout" || (f.cause === "answer" && f.code === "RequestTimeout"),
    "Connection timed out. Check your network or your provider's status page.",
  ],
  [(f) => f.cause === "tls", "TLS/certificate error. Double-check the endpoint URL."],
];

export function friendlyTestError(thrown: unknown): string {
  const { text, kind, fields } = failureOf(thrown);
  if (kind !== "storage") return text;
  for (const [matches, shown] of TEST_ERROR_RULES) {
    if (matches(fields)) return shown;
  }
  return text;
}
