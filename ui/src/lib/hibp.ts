// Looks the passphrase up among passwords known from data breaches, by
// k-anonymity: only the first five hexadecimal digits of its SHA-1 leave the
// machine, and the range service answers every suffix it knows under that
// prefix (padded with decoys of count 0, so the answer's size tells nothing).
// The match happens here.
//
// The answer only ever feeds a warning: every failure comes back as null, is
// not logged and is never shown, so a member offline sees no difference.

export const BREACH_RANGE_URL = "https://api.pwnedpasswords.com/range/";
// Shorter passphrases are not worth a request (the wizard refuses them anyway).
export const MIN_BREACH_CHECK_LENGTH = 4;

async function sha1UpperHex(text: string): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-1", new TextEncoder().encode(text));
  let hex = "";
  for (const byte of new Uint8Array(digest)) hex += byte.toString(16).padStart(2, "0");
  return hex.toUpperCase();
}

// Reads the count the way a leading-number parse does: an optional sign, then
// digits up to the first other character; null when no digit comes.
function leadingInt(text: string): number | null {
  const match = /^[+-]?\d+/.exec(text);
  if (!match) return null;
  const value = Number.parseInt(match[0], 10);
  return Number.isFinite(value) ? value : null;
}

// The count for `suffix` in a range answer: the first line whose suffix
// matches exactly decides; no such line means not found (0).
export function countInRange(body: string, suffix: string): number | null {
  for (const line of body.split(/\r?\n/)) {
    const pieces = line.split(":");
    if (pieces[0].trim() !== suffix) continue;
    const count = pieces.length > 1 ? pieces[1].trim() : "0";
    return leadingInt(count);
  }
  return 0;
}

// How often the passphrase appears in known breaches (0 when never), or null
// when the look-up failed. Never rejects.
export async function checkPassphraseBreached(passphrase: string): Promise<number | null> {
  if (passphrase.length < MIN_BREACH_CHECK_LENGTH) return 0;
  try {
    const hash = await sha1UpperHex(passphrase);
    const prefix = hash.slice(0, 5);
    const suffix = hash.slice(5);
    const response = await fetch(BREACH_RANGE_URL + prefix, { headers: { "Add-Padding": "true" } });
    if (!response.ok) return null;
    return countInRange(await response.text(), suffix);
  } catch {
    return null;
  }
}
