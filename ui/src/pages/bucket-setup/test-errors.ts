// The wizard's own reading of a failed connection test: the core's storage
// texts turned into advice on what to check. Tried in order on the
// lower-cased message; no match shows the message as it came.
const TEST_ERROR_RULES: readonly (readonly [readonly string[], string])[] = [
  [
    ["nosuchbucket", "not found"],
    "Bucket not found. Double-check the bucket name and that you've created it on your provider.",
  ],
  [
    ["invalidaccesskey", "signaturedoesnotmatch", "forbidden"],
    "Storage credentials look invalid. Re-paste the access key and secret key — they are case-sensitive.",
  ],
  [["dns", "getaddrinfo"], "Could not resolve the endpoint. Check the endpoint URL and your internet connection."],
  [["timeout", "timed out"], "Connection timed out. Check your network or your provider's status page."],
  [["certificate", "ssl"], "TLS/certificate error. Double-check the endpoint URL."],
];

export function friendlyTestError(message: string): string {
  const lowered = message.toLowerCase();
  for (const [words, text] of TEST_ERROR_RULES) {
    if (words.some((w) => lowered.includes(w))) return text;
  }
  return message;
}
