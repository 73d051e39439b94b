// Debian's Chromium as the page tests and page benchmarks start it: never a
// downloaded browser, headless, without the background traffic of a
// first start.
export const CHROMIUM = "/usr/bin/chromium";
// The page tests' browser: Debian's headless shell of the same Chromium (the
// same engine, without the desktop browser around it), which opens a page
// for well under half the processor time.
export const CHROMIUM_HEADLESS_SHELL = "/usr/lib/chromium/chromium-headless-shell";
export const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];
