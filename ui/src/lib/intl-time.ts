// The page's one reading of the times the core sends, and locale-aware time
// texts for the file rows, the Who's Editing tab and the activity log. Times
// arrive as RFC 3339 texts (the file list writes "+00:00", history lines "Z",
// both with 0 to 9 fraction digits); every module reads them through
// `parseRfc3339` rather than `Date.parse`, whose handling of other forms and
// of impossible dates differs between engines. Display is in the machine's
// time zone and the web view's language.
//
// One formatter per locale and kind is built on first use and kept for the
// life of the page. A tag the engine rejects gets an English formatter,
// cached under the rejected tag so it is not tried again.

const RFC3339 = /^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,9}))?([Zz]|([+-])(\d{2}):(\d{2}))$/;

function daysInMonth(year: number, month: number): number {
  return new Date(Date.UTC(year, month, 0)).getUTCDate();
}

// Milliseconds since the epoch, or null when the text is not an RFC 3339 time.
export function parseRfc3339(text: string): number | null {
  const m = RFC3339.exec(text);
  if (!m) return null;
  const [year, month, day, hour, minute, second] = m.slice(1, 7).map(Number);
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return null;
  // A leap second (:60) is accepted and read as the next second.
  if (hour > 23 || minute > 59 || second > 60) return null;
  const ms = m[7] ? Math.floor(Number(m[7].padEnd(9, "0")) / 1e6) : 0;
  let offset = 0;
  if (m[9]) {
    const oh = Number(m[10]);
    const om = Number(m[11]);
    if (oh > 23 || om > 59) return null;
    offset = (m[9] === "-" ? -1 : 1) * (oh * 60 + om) * 60_000;
  }
  const utc = new Date(0);
  utc.setUTCFullYear(year, month - 1, day);
  utc.setUTCHours(hour, minute, second, ms);
  return utc.getTime() - offset;
}

export function currentLocale(): string {
  try {
    const tag = typeof navigator === "undefined" ? "" : navigator.language;
    return tag ? tag : "en";
  } catch {
    return "en";
  }
}

function cached<F>(cache: Map<string, F>, make: (tag: string) => F): F {
  const tag = currentLocale();
  let f = cache.get(tag);
  if (f === undefined) {
    try {
      f = make(tag);
    } catch {
      f = make("en");
    }
    cache.set(tag, f);
  }
  return f;
}

const RELATIVE = new Map<string, Intl.RelativeTimeFormat>();
const SHORT_DATE = new Map<string, Intl.DateTimeFormat>();
const DATE_TIME = new Map<string, Intl.DateTimeFormat>();

const relativeFormatter = () =>
  cached(RELATIVE, (tag) => new Intl.RelativeTimeFormat(tag, { numeric: "auto", style: "long" }));
const dateFormatter = () =>
  cached(SHORT_DATE, (tag) => new Intl.DateTimeFormat(tag, { year: "numeric", month: "short", day: "numeric" }));
const datetimeFormatter = () =>
  cached(
    DATE_TIME,
    (tag) =>
      new Intl.DateTimeFormat(tag, { year: "numeric", month: "short", day: "numeric", hour: "numeric", minute: "2-digit" }),
  );

// "now", "30 seconds ago", "in 2 minutes", "yesterday", ..., and the short
// date from seven days on. Halves round toward positive infinity, which is
// what Math.round does (-1.5 gives -1).
export function formatRelativeTime(text: string, now: number = Date.now()): string {
  const at = parseRfc3339(text);
  if (at === null) return "";
  try {
    const secs = Math.round((at - now) / 1000);
    const abs = Math.abs(secs);
    const rtf = relativeFormatter();
    if (abs < 60) return rtf.format(secs, "second");
    if (abs < 3_600) return rtf.format(Math.round(secs / 60), "minute");
    if (abs < 86_400) return rtf.format(Math.round(secs / 3_600), "hour");
    if (abs < 604_800) return rtf.format(Math.round(secs / 86_400), "day");
    return dateFormatter().format(at);
  } catch {
    return "";
  }
}

export function formatDate(text: string): string {
  const at = parseRfc3339(text);
  if (at === null) return "";
  try {
    return dateFormatter().format(at);
  } catch {
    return "";
  }
}

export function formatDatetime(text: string): string {
  const at = parseRfc3339(text);
  if (at === null) return "";
  try {
    return datetimeFormatter().format(at);
  } catch {
    return "";
  }
}
