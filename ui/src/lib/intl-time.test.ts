import { describe, expect, it } from "vitest";

import { formatDate, formatDatetime, formatRelativeTime, parseRfc3339 } from "./intl-time";

// The texts below are US English in UTC; the formatters use the machine's
// zone, so the run fixes it.
process.env.TZ = "UTC";

const NOW = Date.UTC(2025, 2, 12, 15, 7, 0);
const ago = (secs: number) => new Date(NOW - secs * 1000).toISOString().replace("Z", "+00:00");

describe("parseRfc3339", () => {
  it.each<[string, number | null]>([
    ["2025-03-12T15:07:00+00:00", NOW],
    ["2025-03-12T15:07:00Z", NOW],
    ["2025-03-12T15:07:00.5Z", NOW + 500],
    ["2025-03-12T15:07:00.123456789+00:00", NOW + 123],
    ["2025-03-12T17:07:00+02:00", NOW],
    ["2025-03-12t15:07:00z", NOW],
    ["2025-02-29T00:00:00Z", null],
    ["2025-03-12T24:00:00Z", null],
    ["2025-03-12T15:07:00", null],
    ["2025-03-12", null],
    ["", null],
    ["yesterday", null],
  ])("%j", (text, ms) => {
    expect(parseRfc3339(text)).toBe(ms);
  });
});

describe("formatRelativeTime", () => {
  it.each<[string, number, string]>([
    ["now", 0, "now"],
    ["30 seconds in the past", 30, "30 seconds ago"],
    ["half a second in the past", 0.4, "now"],
    ["90 seconds in the past", 90, "1 minute ago"],
    ["90 seconds in the future", -90, "in 2 minutes"],
    ["150 seconds in the past", 150, "2 minutes ago"],
    ["23.6 hours in the past", 23.6 * 3600, "24 hours ago"],
    ["36 hours in the past", 36 * 3600, "yesterday"],
    ["6.5 days in the past", 6.5 * 86400, "6 days ago"],
    ["seven days in the past", 7 * 86400, "Mar 5, 2025"],
  ])("%s reads %j", (_name, secs, text) => {
    expect(formatRelativeTime(ago(secs), NOW)).toBe(text);
  });

  it("gives an empty text for a time that does not parse", () => {
    expect(formatRelativeTime("not a time", NOW)).toBe("");
    expect(formatRelativeTime("", NOW)).toBe("");
  });
});

describe("formatDate and formatDatetime", () => {
  it.each<[string, string, string]>([
    ["2025-03-12T15:07:00+00:00", "Mar 12, 2025", "Mar 12, 2025, 3:07 PM"],
    ["2025-03-12T09:05:00.123Z", "Mar 12, 2025", "Mar 12, 2025, 9:05 AM"],
    ["garbage", "", ""],
  ])("%s", (text, date, datetime) => {
    expect(formatDate(text)).toBe(date);
    expect(formatDatetime(text)).toBe(datetime);
  });
});
