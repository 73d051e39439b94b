import { afterEach, describe, expect, it, vi } from "vitest";

import { BREACH_RANGE_URL, checkPassphraseBreached } from "./hibp";

// SHA-1 of "password": 5BAA6 | 1E4C9B93F3F0682250B6CF8331B7EE68FD8
const PREFIX = "5BAA6";
const SUFFIX = "1E4C9B93F3F0682250B6CF8331B7EE68FD8";

type Answer = { status?: number; body?: string } | Error;

// The range service as seen by the page: records every request and answers
// from the given table. Nothing leaves the machine.
function rangeService(answer: Answer) {
  const requests: { url: string; headers: Headers }[] = [];
  const fetch = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    requests.push({ url: String(input), headers: new Headers(init?.headers) });
    if (answer instanceof Error) throw answer;
    return new Response(answer.body ?? "", { status: answer.status ?? 200 });
  });
  vi.stubGlobal("fetch", fetch);
  return requests;
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("checkPassphraseBreached", () => {
  it("sends only the first five digits of the upper-case SHA-1, with padding asked for", async () => {
    const requests = rangeService({ body: `0018A45C4D1DEF81644B54AB7F969B88D65:1\r\n${SUFFIX}:3861493\r\n` });
    expect(await checkPassphraseBreached("password")).toBe(3861493);
    expect(requests).toHaveLength(1);
    expect(requests[0].url).toBe(BREACH_RANGE_URL + PREFIX);
    expect(requests[0].url.endsWith("/range/" + PREFIX)).toBe(true);
    expect(requests[0].headers.get("Add-Padding")).toBe("true");
    expect(requests[0].url).not.toContain(SUFFIX);
  });

  it("hashes the UTF-8 bytes of non-ASCII text", async () => {
    // SHA-1 of "pässwort" in UTF-8 starts with these five digits.
    const requests = rangeService({ body: "" });
    await checkPassphraseBreached("pässwort");
    expect(requests[0].url).toBe(BREACH_RANGE_URL + "051EF");
  });

  it.each<[string, string, number | null]>([
    ["no matching line", "0018A45C4D1DEF81644B54AB7F969B88D65:12\n", 0],
    ["an empty answer", "", 0],
    ["a decoy entry", `${SUFFIX}:0\n`, 0],
    ["a count that is not a number", `${SUFFIX}:many\n`, null],
    ["a count followed by other characters", `${SUFFIX}:42abc\n`, 42],
    ["white space around both pieces", `  ${SUFFIX}  :  7  \n`, 7],
    ["a matching line without a colon", `${SUFFIX}\n`, 0],
    ["a suffix that differs only in case", `${SUFFIX.toLowerCase()}:99\n`, 0],
    ["two matching lines (the first decides)", `${SUFFIX}:5\n${SUFFIX}:9\n`, 5],
    ["line feeds without carriage returns", `AAAA:1\n${SUFFIX}:8`, 8],
  ])("reads %s", async (_case, body, expected) => {
    rangeService({ body });
    expect(await checkPassphraseBreached("password")).toBe(expected);
  });

  it.each([429, 503, 404, 301])("gives none for a status of %i", async (status) => {
    rangeService({ status, body: `${SUFFIX}:10\n` });
    expect(await checkPassphraseBreached("password")).toBeNull();
  });

  it("gives none, without rejecting, when the service cannot be reached", async () => {
    rangeService(new TypeError("Failed to fetch"));
    await expect(checkPassphraseBreached("password")).resolves.toBeNull();
  });

  it("asks nothing for passphrases under four characters and asks from four on", async () => {
    const requests = rangeService({ body: "" });
    expect(await checkPassphraseBreached("")).toBe(0);
    expect(await checkPassphraseBreached("abc")).toBe(0);
    expect(requests).toHaveLength(0);
    await checkPassphraseBreached("abcd");
    expect(requests).toHaveLength(1);
  });
});
