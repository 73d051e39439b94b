// Strength of the workspace passphrase as the set-up wizard judges it. The
// wizard accepts score 2 ("Fair") and up; nothing else in the program checks
// the passphrase, so this is the only gate against a trivially weak one.
//
// Lengths are UTF-16 code units, like every text length in the UI.

export interface Strength {
  score: 0 | 1 | 2 | 3;
  label: string;
  // Colour of the meter's filled bars.
  color_class: string;
}

export const MIN_PASSPHRASE_LENGTH = 8;
// The lowest score the wizard lets through.
export const MIN_ACCEPTED_SCORE = 2;

const TOO_SHORT: Strength = { score: 0, label: "Too short (min 8)", color_class: "bg-destructive" };
const WEAK: Strength = { score: 1, label: "Weak — add length or variety", color_class: "bg-destructive" };
const FAIR: Strength = { score: 2, label: "Fair — meets minimum", color_class: "bg-accent" };
const STRONG: Strength = { score: 3, label: "Strong", color_class: "bg-emerald-500" };

// One point per class that occurs: a-z, A-Z, 0-9, and anything else (space,
// punctuation, any non-ASCII character).
function variety(text: string): number {
  let lower = 0;
  let upper = 0;
  let digit = 0;
  let other = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c >= 0x61 && c <= 0x7a) lower = 1;
    else if (c >= 0x41 && c <= 0x5a) upper = 1;
    else if (c >= 0x30 && c <= 0x39) digit = 1;
    else other = 1;
  }
  return lower + upper + digit + other;
}

function lengthBonus(length: number): number {
  if (length >= 16) return 2;
  if (length >= 12) return 1;
  return 0;
}

export function scorePassphrase(passphrase: string): Strength {
  if (passphrase.length < MIN_PASSPHRASE_LENGTH) return { ...TOO_SHORT };
  const total = variety(passphrase) + lengthBonus(passphrase.length);
  if (total <= 2) return { ...WEAK };
  if (total <= 4) return { ...FAIR };
  return { ...STRONG };
}
