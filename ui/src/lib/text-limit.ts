// Length limits of text fields, counted in UTF-16 code units (JavaScript's
// own string length), enforced in code rather than left to `maxlength`.

// The first `max` code units of `text`, never ending in half a surrogate
// pair: a lone high surrogate is not text the core can read.
export function clipUtf16(text: string, max: number): string {
  if (text.length <= max) return text;
  const cut = text.slice(0, max);
  const last = cut.charCodeAt(cut.length - 1);
  return last >= 0xd800 && last <= 0xdbff ? cut.slice(0, -1) : cut;
}

// The field's next value after an edit: an edit that stays within the limit
// is taken; typing into a full field is refused (the value stays); longer
// input such as a paste is cut to the limit.
export function limitEdit(previous: string, next: string, max: number): string {
  if (next.length <= max) return next;
  if (previous.length >= max) return previous;
  return clipUtf16(next, max);
}
