// The set-up wizard in Chromium, against the fake shell: what each step lets
// through, what reaches the core, and how late answers are treated.
import { createHash } from "node:crypto";
import type { Page, Route } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { refusal, type RecordedCall, type Scenario } from "../support/fake-shell";
import type { ErrorFields } from "../../src/lib/records";
import { pauseClockAhead, startHarness, type AppPage, type Harness } from "../support/harness";
import { STORAGE, fillStorage, openWizard, storageValues } from "./wizard-fixtures";

const S3 = "S3 operation failed: ";
const WRONG_PASSPHRASE = "Wrong passphrase — unable to decrypt workspace data.";

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

// The wizard as a first start shows it.
const wizard = (answers: Scenario["answers"] = {}, options: { clock?: boolean } = {}): Promise<AppPage> =>
  openWizard(h, answers, options);

const button = (page: Page, name: string) => page.getByRole("button", { name, exact: true });
const field = (page: Page, label: string) => page.getByLabel(label, { exact: true });
const errorBox = (page: Page) => page.getByTestId("error-box");
const passed = (page: Page) => page.getByTestId("test-passed");
const presetTile = (page: Page, id: string) => page.locator(`[data-provider="${id}"]`);
const step = (page: Page) => page.locator('main[data-page="setup"]').getAttribute("data-step");


const callsOf = async (app: AppPage, cmd: string): Promise<RecordedCall[]> =>
  (await app.calls()).filter((c) => c.cmd === cmd);

async function passTest(app: AppPage) {
  await button(app.page, "Test Connection").click();
  await passed(app.page).waitFor();
}

// Storage passed, on the Security step.
async function toSecurity(app: AppPage) {
  await fillStorage(app.page);
  await passTest(app);
  await button(app.page, "Continue").click();
  await field(app.page, "Encryption passphrase").waitFor();
}

async function toProfile(app: AppPage, passphrase = "Correct horse 42") {
  await toSecurity(app);
  await field(app.page, "Encryption passphrase").fill(passphrase);
  await button(app.page, "Continue").click();
  await field(app.page, "Your name").waitFor();
}

describe("Storage step", () => {
  it("tests the values exactly as typed and only then lets the member continue", async () => {
    const app = await wizard({ test_connection: { value: null } });
    const { page } = app;
    expect(await step(page)).toBe("storage");
    expect(await field(page, "Region").inputValue()).toBe("auto");
    expect(await button(page, "Test Connection").isDisabled()).toBe(true);
    expect(await button(page, "Continue").isDisabled()).toBe(true);

    // Fields of white space only are not filled; the region is not required.
    await fillStorage(page, { endpoint: "  ", bucket: "b", access_key: "a", secret_key: "s", region: "" });
    expect(await button(page, "Test Connection").isDisabled()).toBe(true);
    await fillStorage(page, { endpoint: " https://s3.example.test " });
    expect(await button(page, "Test Connection").isDisabled()).toBe(false);

    await passTest(app);
    expect(await passed(page).textContent()).toContain("Connected successfully");
    expect(await passed(page).textContent()).toContain("confirm this bucket is not public-read.");
    expect(await button(page, "Test Connection").count()).toBe(0);
    expect(await button(page, "Continue").isDisabled()).toBe(false);
    expect((await callsOf(app, "test_connection")).map((c) => c.args)).toEqual([
      { params: { endpoint: " https://s3.example.test ", bucket: "b", access_key: "a", secret_key: "s", region: "" } },
    ]);
    expect(app.errors).toEqual([]);
    await page.close();
  });

  const NOTE = "This storage cannot check writes, so two members changing the workspace at the same moment are caught by a check afterwards rather than by the storage itself. Connecting still works.";
  const note = (page: Page) => page.locator('[data-slot="write-checks-note"]');
  it.each([
    ["none", 1],
    ["kept", 0],
    ["unknown", 0],
  ] as const)("a test that measured write checks %s shows the note %i times, and lets the member connect", async (checks, shown) => {
    const app = await wizard({ test_connection: { value: { write_checks: checks } } });
    await fillStorage(app.page);
    await passTest(app);
    expect(await note(app.page).count()).toBe(shown);
    if (shown > 0) expect(await note(app.page).textContent()).toBe(NOTE);
    expect(await button(app.page, "Continue").isDisabled()).toBe(false);
    // Values changed since are not the ones measured.
    await fillStorage(app.page, { bucket: "other" });
    expect(await note(app.page).count()).toBe(0);
    await app.page.close();
  });

  it("reads 'Testing...' and holds both buttons while a test runs", async () => {
    const app = await wizard({ test_connection: { value: null, hold: true } });
    await fillStorage(app.page);
    await button(app.page, "Test Connection").click();
    const testing = button(app.page, "Testing...");
    await testing.waitFor();
    expect(await testing.isDisabled()).toBe(true);
    expect(await button(app.page, "Continue").isDisabled()).toBe(true);
    // The fields stay editable meanwhile.
    expect(await field(app.page, "Bucket name").isEditable()).toBe(true);
    await app.release("test_connection");
    await passed(app.page).waitFor();
    await app.page.close();
  });

  // What the core answers for a failed test, and what the member reads.
  it.each<[string, ErrorFields, string]>([
    [S3 + "HTTP 404 — Resource not found. The bucket or file may have been deleted.", { cause: "status", status: 404 }, "Bucket not found. Double-check the bucket name and that you've created it on your provider."],
    [S3 + "Bucket is readable but not writable. Check your IAM permissions. (HTTP 404 — Resource not found. The bucket or file may have been deleted.)", { cause: "status", status: 404 }, "Bucket not found. Double-check the bucket name and that you've created it on your provider."],
    [S3 + "HTTP 400 — <Error><Code>NoSuchBucket</Code></Error>", { cause: "answer", status: 400, code: "NoSuchBucket" }, "Bucket not found. Double-check the bucket name and that you've created it on your provider."],
    [S3 + "HTTP 400 — <Error><Code>InvalidAccessKeyId</Code></Error>", { cause: "answer", status: 400, code: "InvalidAccessKeyId" }, "Storage credentials look invalid. Re-paste the access key and secret key — they are case-sensitive."],
    [S3 + "HTTP 400 — <Error><Code>SignatureDoesNotMatch</Code></Error>", { cause: "answer", status: 400, code: "SignatureDoesNotMatch" }, "Storage credentials look invalid. Re-paste the access key and secret key — they are case-sensitive."],
    [S3 + "Connection failed: dns error: failed to lookup address information", { cause: "name_lookup" }, "Could not resolve the endpoint. Check the endpoint URL and your internet connection."],
    [S3 + "Connection timed out. Check your network and endpoint URL.", { cause: "timeout" }, "Connection timed out. Check your network or your provider's status page."],
    [S3 + "Connection failed: invalid peer certificate: UnknownIssuer", { cause: "tls" }, "TLS/certificate error. Double-check the endpoint URL."],
    // Matches no rule: shown as it came, not lower-cased.
    [S3 + "HTTP 403 — Access denied. Check that your access key and secret key are correct.", { cause: "status", status: 403, code: "InvalidAccessKeyId" }, S3 + "HTTP 403 — Access denied. Check that your access key and secret key are correct."],
    [S3 + "Connection failed: Connection refused (os error 111)", { cause: "connect" }, S3 + "Connection failed: Connection refused (os error 111)"],
  ])("maps %s", async (core, fields, shown) => {
    const app = await wizard({ test_connection: { error: core, kind: "storage", fields } });
    await fillStorage(app.page);
    await button(app.page, "Test Connection").click();
    await errorBox(app.page).waitFor();
    expect(await errorBox(app.page).textContent()).toBe(shown);
    expect(await button(app.page, "Continue").isDisabled()).toBe(true);
    expect(await button(app.page, "Test Connection").isDisabled()).toBe(false);
    // Every entered value stays.
    expect(await storageValues(app.page)).toEqual(STORAGE);
    await app.page.close();
  });

  it("voids a passed test when any storage value changes, and nothing else voids it", async () => {
    const app = await wizard({ test_connection: { value: null } });
    const { page } = app;
    await fillStorage(page);
    await passTest(app);
    await field(page, "Region").fill("eu-west-1");
    expect(await passed(page).count()).toBe(0);
    expect(await button(page, "Continue").isDisabled()).toBe(true);
    expect(await button(page, "Test Connection").isDisabled()).toBe(false);

    // Passed again; moving to Security and back keeps it.
    await passTest(app);
    await button(page, "Continue").click();
    await field(page, "Encryption passphrase").fill("something else");
    await button(page, "Back").click();
    await passed(page).waitFor();
    expect(await button(page, "Continue").isDisabled()).toBe(false);
    expect(await callsOf(app, "test_connection")).toHaveLength(2);
    await page.close();
  });

  it("clears the error box when a storage value changes", async () => {
    const app = await wizard({ test_connection: refusal(S3 + "HTTP 403 — Access denied.", "storage", { cause: "status", status: 403, code: "AccessDenied" }) });
    await fillStorage(app.page);
    await button(app.page, "Test Connection").click();
    await errorBox(app.page).waitFor();
    await field(app.page, "Secret key").fill("another");
    expect(await errorBox(app.page).count()).toBe(0);
    await app.page.close();
  });

  it.each([
    ["a pass", { value: null }],
    ["a failure", refusal(S3 + "HTTP 404 — Resource not found.", "storage", { cause: "status", status: 404 })],
  ])("drops %s that arrives after the values it tested were edited", async (_name, answer) => {
    const app = await wizard({ test_connection: { ...answer, hold: true } });
    await fillStorage(app.page);
    await button(app.page, "Test Connection").click();
    await button(app.page, "Testing...").waitFor();
    await field(app.page, "Bucket name").fill("other-bucket");
    await app.release("test_connection");
    await button(app.page, "Test Connection").waitFor();
    expect(await passed(app.page).count()).toBe(0);
    expect(await errorBox(app.page).count()).toBe(0);
    expect(await button(app.page, "Continue").isDisabled()).toBe(true);
    await app.page.close();
  });
});

describe("provider presets", () => {
  it("seed the endpoint and region, and choosing the preset already in place keeps a passed test", async () => {
    const app = await wizard({ test_connection: { value: null } });
    const { page } = app;
    await presetTile(page, "b2").getByRole("button").first().click();
    expect(await presetTile(page, "b2").getAttribute("data-selected")).toBe("true");
    expect(await field(page, "Endpoint URL").inputValue()).toBe("https://s3.us-east-005.backblazeb2.com");
    expect(await field(page, "Region").inputValue()).toBe("us-east-005");

    await fillStorage(page, { bucket: "b", access_key: "a", secret_key: "s" });
    await passTest(app);
    await presetTile(page, "b2").getByRole("button").first().click();
    expect(await passed(page).count()).toBe(1);
    // Another preset changes the endpoint and so voids the test.
    await presetTile(page, "tigris").getByRole("button").first().click();
    expect(await passed(page).count()).toBe(0);
    expect(await field(page, "Region").inputValue()).toBe("auto");
    expect(await presetTile(page, "b2").getAttribute("data-selected")).toBe("false");
    await page.close();
  });

  it("'Other S3-compatible' keeps a typed endpoint and sets the region to auto", async () => {
    const app = await wizard();
    await fillStorage(app.page, { endpoint: "https://storage.internal:9443", region: "eu-1" });
    await presetTile(app.page, "custom").getByRole("button").click();
    expect(await field(app.page, "Endpoint URL").inputValue()).toBe("https://storage.internal:9443");
    expect(await field(app.page, "Region").inputValue()).toBe("auto");
    await app.page.close();
  });

  it("are recognised from a pasted endpoint while none is selected, and the choice then stays", async () => {
    const app = await wizard();
    const { page } = app;
    await field(page, "Endpoint URL").fill("https://fly.storage.TIGRIS.dev");
    expect(await presetTile(page, "tigris").getAttribute("data-selected")).toBe("true");
    await field(page, "Endpoint URL").fill("https://s3.us-east-1.amazonaws.com");
    expect(await presetTile(page, "tigris").getAttribute("data-selected")).toBe("true");
    await page.close();

    // Typed character by character, the first character already decides.
    const typed = await wizard();
    await field(typed.page, "Endpoint URL").pressSequentially("https://s3.amazonaws.com");
    expect(await presetTile(typed.page, "custom").getAttribute("data-selected")).toBe("true");
    expect(await typed.page.getByText("Tip: create a dedicated IAM user").count()).toBe(0);
    // Clearing the endpoint keeps the selection.
    await field(typed.page, "Endpoint URL").fill("");
    expect(await presetTile(typed.page, "custom").getAttribute("data-selected")).toBe("true");
    await typed.page.close();
  });

  it("show the IAM tip only while Amazon S3 is selected", async () => {
    const app = await wizard();
    const tip = app.page.getByText("Tip: create a dedicated IAM user for Tavilund with only");
    expect(await tip.count()).toBe(0);
    await presetTile(app.page, "aws").getByRole("button").first().click();
    expect(await tip.textContent()).toBe(
      "Tip: create a dedicated IAM user for Tavilund with only s3:* on this bucket. Don’t use your root account access key.",
    );
    await presetTile(app.page, "minio").getByRole("button").first().click();
    expect(await tip.count()).toBe(0);
    await app.page.close();
  });

  it("open their sign-up pages in the system browser without selecting the preset", async () => {
    const app = await wizard();
    const { page } = app;
    expect(await presetTile(page, "custom").getByText("Sign up").count()).toBe(0);
    expect(await presetTile(page, "tigris").getByText("Recommended").count()).toBe(1);
    expect(await page.getByText("Recommended").count()).toBe(1);
    for (const id of ["tigris", "b2", "aws", "minio"]) {
      await presetTile(page, id).getByText("Sign up").click();
    }
    await expect.poll(async () => (await callsOf(app, "plugin:shell|open")).length).toBe(4);
    expect((await callsOf(app, "plugin:shell|open")).map((c) => c.args)).toEqual([
      { path: "https://www.tigrisdata.com/" },
      { path: "https://www.backblaze.com/sign-up/cloud-storage" },
      { path: "https://aws.amazon.com/s3/" },
      { path: "https://min.io/download" },
    ]);
    expect(await page.locator('[data-provider][data-selected="true"]').count()).toBe(0);
    expect(await field(page, "Endpoint URL").inputValue()).toBe("");
    // The page itself never navigated away.
    expect(page.url()).toBe(h.server.origin + "/");
    await page.close();
  });
});

describe("invite codes", () => {
  const INVITE = { ...STORAGE, endpoint: "https://s3.us-east-005.backblazeb2.com" };

  it("fill the storage fields from a trimmed code and void a passed test", async () => {
    const app = await wizard({ test_connection: { value: null }, parse_invite: { value: INVITE } });
    const { page } = app;
    await fillStorage(page, { endpoint: "https://old.example", bucket: "b", access_key: "a", secret_key: "s" });
    await passTest(app);
    await field(page, "Have an invite code?").fill("  tavi:eyJ2IjoxfQ \t");
    await button(page, "Apply").click();
    await expect.poll(() => field(page, "Bucket name").inputValue()).toBe(INVITE.bucket);
    expect((await callsOf(app, "parse_invite")).map((c) => c.args)).toEqual([{ code: "tavi:eyJ2IjoxfQ" }]);
    expect(await storageValues(page)).toEqual(INVITE);
    expect(await field(page, "Have an invite code?").inputValue()).toBe("");
    expect(await passed(page).count()).toBe(0);
    expect(await button(page, "Continue").isDisabled()).toBe(true);
    // A preset was already chosen by the first endpoint: it stays.
    expect(await presetTile(page, "custom").getAttribute("data-selected")).toBe("true");
    await page.close();
  });

  it("applied by keyboard, say what they filled and hand the focus to Test Connection, in view", async () => {
    const app = await wizard({ parse_invite: { value: INVITE } });
    const { page } = app;
    await page.setViewportSize({ width: 800, height: 600 });
    await field(page, "Have an invite code?").fill("tavi:eyJ2IjoxfQ");
    await page.keyboard.press("Enter");
    await expect.poll(() => field(page, "Bucket name").inputValue()).toBe(INVITE.bucket);
    const told = page.locator('[data-slot="invite-applied"]');
    expect(await told.textContent()).toBe(
      `Filled in from the invite: endpoint ${INVITE.endpoint}, bucket ${INVITE.bucket}, region ${INVITE.region} and the keys. Test the connection next.`,
    );
    expect(await told.getAttribute("role")).toBe("status");
    await expect.poll(() => button(page, "Test Connection").evaluate((b) => b === document.activeElement)).toBe(true);
    const box = await button(page, "Test Connection").boundingBox();
    expect(box!.y + box!.height).toBeLessThanOrEqual(600);
    // A value changed since is the member's: the note goes.
    await field(page, "Region").fill("auto");
    expect(await told.count()).toBe(0);
    await page.close();
  });

  it("let the invite's endpoint pick the preset when none is selected", async () => {
    const app = await wizard({ parse_invite: { value: INVITE } });
    await field(app.page, "Have an invite code?").fill("tavi:abc");
    await button(app.page, "Apply").click();
    await expect.poll(() => presetTile(app.page, "b2").getAttribute("data-selected")).toBe("true");
    await app.page.close();
  });

  it("enable Apply only for a code that begins with tavi: once trimmed", async () => {
    const app = await wizard();
    for (const [code, disabled] of [
      ["", true],
      ["   ", true],
      ["TAVI:abc", true],
      ["Tavi:abc", true],
      ["x tavi:abc", true],
      ["tavi:", false],
      [" tavi:abc ", false],
    ] as const) {
      await field(app.page, "Have an invite code?").fill(code);
      expect([code, await button(app.page, "Apply").isDisabled()]).toEqual([code, disabled]);
    }
    await app.page.close();
  });

  it("show the core's refusal unchanged and leave every field as it was", async () => {
    const refused = "Invite code version 2 not supported. Please update Tavilund.";
    const app = await wizard({ parse_invite: refusal(refused) });
    await fillStorage(app.page);
    await field(app.page, "Have an invite code?").fill("tavi:eyJ2IjoyfQ");
    await button(app.page, "Apply").click();
    await errorBox(app.page).waitFor();
    expect(await errorBox(app.page).textContent()).toBe(refused);
    expect(await storageValues(app.page)).toEqual(STORAGE);
    expect(await field(app.page, "Have an invite code?").inputValue()).toBe("tavi:eyJ2IjoyfQ");
    await app.page.close();
  });
});

describe("Security step", () => {
  const bars = (page: Page) => page.locator('[data-testid="passphrase-strength"] [data-filled="true"]');

  it("scores the passphrase as it is typed and lets only Fair or Strong continue", async () => {
    const app = await wizard({ test_connection: { value: null } });
    await toSecurity(app);
    const { page } = app;
    expect(await page.getByTestId("passphrase-strength").count()).toBe(0);
    expect(await button(page, "Continue").isDisabled()).toBe(true);
    for (const [passphrase, score, label, enabled] of [
      ["Ab1!xyz", 0, "Too short (min 8)", false],
      ["abcdefgh1", 1, "Weak — add length or variety", false],
      ["abcdefgh1!", 2, "Fair — meets minimum", true],
      ["Ab1!efghijkl", 3, "Strong", true],
      ["", 0, null, false],
    ] as const) {
      await field(page, "Encryption passphrase").fill(passphrase);
      const meter = page.getByTestId("passphrase-strength");
      expect([
        passphrase,
        await bars(page).count(),
        (await meter.count()) === 0 ? null : await meter.textContent(),
        !(await button(page, "Continue").isDisabled()),
      ]).toEqual([passphrase, score, label, enabled]);
    }
    await page.close();
  });

  it("masks the passphrase until the eye button shows it", async () => {
    const app = await wizard({ test_connection: { value: null } });
    await toSecurity(app);
    const input = field(app.page, "Encryption passphrase");
    expect(await input.getAttribute("type")).toBe("password");
    await app.page.getByTestId("passphrase-toggle").click();
    expect(await input.getAttribute("type")).toBe("text");
    expect(await input.getAttribute("spellcheck")).toBe("false");
    expect(await input.getAttribute("autocapitalize")).toBe("off");
    await app.page.close();
  });
});

// The range service, answered by the test: every request is recorded and
// waits until the test answers it. Nothing reaches the network. The page's
// side is watched too: the look-ups it asked for (recorded when it calls
// fetch), whether a hash for one is still being computed, and every breach
// warning it has shown.
async function rangeService(app: AppPage) {
  const { page } = app;
  await page.evaluate(() => {
    const watch = { digests: 0, asked: [] as string[], warnings: [] as string[] };
    (window as unknown as { __BREACH__: typeof watch }).__BREACH__ = watch;
    const subtle = crypto.subtle;
    const digest = subtle.digest.bind(subtle);
    subtle.digest = (...args: Parameters<SubtleCrypto["digest"]>) => {
      watch.digests += 1;
      return digest(...args).finally(() => {
        watch.digests -= 1;
      });
    };
    const fetchOf = window.fetch.bind(window);
    window.fetch = (input: RequestInfo | URL, init?: RequestInit) => {
      watch.asked.push(new URL(String(input)).pathname.replace("/range/", ""));
      return fetchOf(input, init);
    };
    new MutationObserver(() => {
      const text = document.querySelector('[data-testid="breach-warning"]')?.textContent ?? null;
      if (text !== null && watch.warnings[watch.warnings.length - 1] !== text) watch.warnings.push(text);
    }).observe(document, { subtree: true, childList: true, characterData: true });
  });
  const watched = <T>(pick: "digests" | "asked" | "warnings") =>
    page.evaluate((k) => (window as unknown as { __BREACH__: Record<string, unknown> }).__BREACH__[k], pick) as Promise<T>;
  const pending: { prefix: string; route: Route }[] = [];
  const seen: string[] = [];
  const headers = { "Access-Control-Allow-Origin": "*", "Access-Control-Allow-Headers": "*" };
  void page.route("https://api.pwnedpasswords.com/**", async (route) => {
    if (route.request().method() === "OPTIONS") return route.fulfill({ status: 204, headers });
    const prefix = new URL(route.request().url()).pathname.replace("/range/", "");
    seen.push(prefix);
    pending.push({ prefix, route });
  });
  return {
    seen,
    // The look-ups the page asked for, once every hash it had begun is done
    // and the page has run its course: a look-up it was going to make by now
    // is among them.
    async asked(): Promise<string[]> {
      await expect.poll(() => watched<number>("digests")).toBe(0);
      await app.settled();
      return watched<string[]>("asked");
    },
    // The counts of every breach warning the page has shown, in order.
    async warnings(): Promise<string[]> {
      const texts = await watched<string[]>("warnings");
      return texts.map((t) => /\(([^)]*) times\)/.exec(t)?.[1] ?? t);
    },
    async answer(passphrase: string, body: (suffix: string) => string, status = 200) {
      const { prefix, suffix } = split(passphrase);
      await expect.poll(() => pending.some((p) => p.prefix === prefix)).toBe(true);
      const i = pending.findIndex((p) => p.prefix === prefix);
      const [{ route }] = pending.splice(i, 1);
      await route.fulfill({ status, headers: { ...headers, "Content-Type": "text/plain" }, body: body(suffix) });
    },
  };
}

function split(passphrase: string) {
  const hash = createHash("sha1").update(passphrase, "utf8").digest("hex").toUpperCase();
  return { prefix: hash.slice(0, 5), suffix: hash.slice(5) };
}

describe("breach warning", () => {
  const warning = (page: Page) => page.getByTestId("breach-warning");

  async function securityWithClock() {
    const app = await wizard({ test_connection: { value: null } }, { clock: true });
    const range = await rangeService(app);
    await toSecurity(app);
    await pauseClockAhead(app.page);
    return { app, range, input: field(app.page, "Encryption passphrase") };
  }

  it("asks once per settled passphrase, 600 ms after the last change, and never under four characters", async () => {
    const { app, range, input } = await securityWithClock();
    await input.fill("abc");
    await app.page.clock.runFor(2_000);
    expect(await range.asked()).toEqual([]);
    expect(range.seen).toEqual([]);
    await input.fill("passw");
    await app.page.clock.runFor(300);
    await input.fill("password");
    await app.page.clock.runFor(599);
    expect(await range.asked()).toEqual([]);
    expect(range.seen).toEqual([]);
    await app.page.clock.runFor(1);
    await range.answer("password", (s) => `0018A45C4D1DEF81644B54AB7F969B88D65:1\r\n${s}:3861493\r\n`);
    await warning(app.page).waitFor();
    expect(range.seen).toEqual([split("password").prefix]);
    expect(await range.asked()).toEqual([split("password").prefix]);
    expect(await warning(app.page).textContent()).toBe(
      "Found in known data breaches (" +
        (await app.page.evaluate(() => (3861493).toLocaleString())) +
        " times). Pick a different passphrase — this one isn’t secret anymore.",
    );
    // The warning does not block a passphrase that is otherwise good enough.
    await input.fill("Password1!");
    await expect.poll(() => warning(app.page).count()).toBe(0);
    await app.page.clock.runFor(600);
    await range.answer("Password1!", (s) => `${s}:12\n`);
    await warning(app.page).waitFor();
    expect(await button(app.page, "Continue").isDisabled()).toBe(false);
    expect(range.seen).toHaveLength(2);
    await app.page.close();
  });

  it("ignores an answer for a passphrase that has changed since", async () => {
    const { app, range, input } = await securityWithClock();
    await input.fill("first phrase");
    await app.page.clock.runFor(600);
    await expect.poll(() => range.seen.length).toBe(1);
    await input.fill("second phrase");
    await range.answer("first phrase", (s) => `${s}:99\n`);
    expect(await warning(app.page).count()).toBe(0);
    // The answer for the passphrase in the field is shown.
    await app.page.clock.runFor(600);
    await range.answer("second phrase", (s) => `${s}:7\n`);
    await warning(app.page).waitFor();
    expect(await warning(app.page).textContent()).toContain("(7 times)");
    // The answer for the current passphrase came after the stale one: that
    // one showed nothing, not even for a moment.
    expect(await range.warnings()).toEqual(["7"]);
    expect(range.seen).toHaveLength(2);
    await app.page.close();
  });

  it.each([
    ["a decoy entry of count 0", 200, (s: string) => `${s}:0\n`],
    ["a busy service", 503, (s: string) => `${s}:50\n`],
    ["an unreadable count", 200, (s: string) => `${s}:lots\n`],
  ])("shows nothing for %s", async (_name, status, body) => {
    const { app, range, input } = await securityWithClock();
    await input.fill("some passphrase");
    await app.page.clock.runFor(600);
    await range.answer("some passphrase", body, status);
    expect(await warning(app.page).count()).toBe(0);
    // A later passphrase's answer is shown; the one before it showed nothing.
    await input.fill("another passphrase");
    await app.page.clock.runFor(600);
    await range.answer("another passphrase", (s) => `${s}:5\n`);
    await warning(app.page).waitFor();
    expect(await range.warnings()).toEqual(["5"]);
    // The page logs nothing of its own (the browser's note on a failed load aside).
    expect(app.errors.filter((e) => !e.startsWith("Failed to load resource"))).toEqual([]);
    await app.page.close();
  });
});

describe("Profile step and connecting", () => {
  it("sends the exact record: typed values, name untrimmed, lock defaults, no folder key unless chosen", async () => {
    const app = await wizard({ test_connection: { value: null }, setup_bucket: { value: null } });
    await toProfile(app);
    const { page } = app;
    expect(await button(page, "Connect").isDisabled()).toBe(true);
    await field(page, "Your name").fill("   ");
    expect(await button(page, "Connect").isDisabled()).toBe(true);
    await field(page, "Your name").fill("  Ana Lind ");
    await button(page, "Connect").click();
    await page.locator('[data-app-page="browser"]').waitFor();
    expect((await callsOf(app, "setup_bucket")).map((c) => c.args)).toEqual([
      {
        params: {
          ...STORAGE,
          passphrase: "Correct horse 42",
          display_name: "  Ana Lind ",
          default_lock_type: "timed",
          default_ttl_hours: 2,
        },
      },
    ]);
    expect(await app.pages()).toEqual(["loading", "setup", "browser"]);
    await page.close();
  });

  it("sends the folder chosen in the picker; a cancelled picker changes nothing", async () => {
    const app = await wizard({
      test_connection: { value: null },
      setup_bucket: { value: null },
      "plugin:dialog|open": { value: "/home/ana/Tavilund work" },
    });
    await toProfile(app);
    await field(app.page, "Your name").fill("Ana");
    await button(app.page, "Browse").click();
    await expect.poll(() => field(app.page, "Workspace folder").inputValue()).toBe("/home/ana/Tavilund work");
    expect((await callsOf(app, "plugin:dialog|open")).map((c) => c.args)).toEqual([
      { options: { directory: true, multiple: false, title: "Choose workspace folder" } },
    ]);
    await button(app.page, "Connect").click();
    await app.page.locator('[data-app-page="browser"]').waitFor();
    const [sent] = await callsOf(app, "setup_bucket");
    expect((sent.args.params as Record<string, unknown>).workspace_dir).toBe("/home/ana/Tavilund work");
    await app.page.close();

    const cancelled = await wizard({ test_connection: { value: null }, "plugin:dialog|open": { value: null } });
    await toProfile(cancelled);
    await button(cancelled.page, "Browse").click();
    await expect.poll(async () => (await callsOf(cancelled, "plugin:dialog|open")).length).toBe(1);
    expect(await field(cancelled.page, "Workspace folder").inputValue()).toBe("");
    await cancelled.page.close();
  });

  it("holds Back and Connect while connecting, with the values of the moment Connect was clicked", async () => {
    const app = await wizard({ test_connection: { value: null }, setup_bucket: { value: null, hold: true } });
    await toProfile(app);
    const { page } = app;
    await field(page, "Your name").fill("Ana");
    await button(page, "Connect").click();
    const connecting = button(page, "Connecting...");
    await connecting.waitFor();
    expect(await connecting.isDisabled()).toBe(true);
    expect(await button(page, "Back").isDisabled()).toBe(true);
    // The name stays editable; the attempt already has its values.
    await field(page, "Your name").fill("Bo");
    await app.release("setup_bucket");
    await page.locator('[data-app-page="browser"]').waitFor();
    const [sent] = await callsOf(app, "setup_bucket");
    expect((sent.args.params as Record<string, unknown>).display_name).toBe("Ana");
    await page.close();
  });

  it("shows a failed connection's text unchanged on Profile; Back takes it away", async () => {
    const app = await wizard({ test_connection: { value: null }, setup_bucket: refusal(WRONG_PASSPHRASE) });
    await toProfile(app);
    const { page } = app;
    await field(page, "Your name").fill("Ana");
    await button(page, "Connect").click();
    await errorBox(page).waitFor();
    expect(await errorBox(page).textContent()).toBe(WRONG_PASSPHRASE);
    expect(await step(page)).toBe("profile");
    expect(await field(page, "Your name").inputValue()).toBe("Ana");
    expect(await button(page, "Connect").isDisabled()).toBe(false);
    // The wizard raises no toast of its own.
    expect(await page.locator("[data-sonner-toast]").count()).toBe(0);
    await button(page, "Back").click();
    expect(await errorBox(page).count()).toBe(0);
    // The passphrase is kept for the retry.
    expect(await field(page, "Encryption passphrase").inputValue()).toBe("Correct horse 42");
    await page.close();
  });
});

describe("keyboard focus and errors in view", () => {
  const activeId = (page: Page) => page.evaluate(() => document.activeElement?.id ?? "");
  // The element's box lies wholly inside the 800 px high window.
  const inView = (page: Page, testId: string) =>
    page.getByTestId(testId).evaluate((el) => {
      const r = el.getBoundingClientRect();
      return r.height > 0 && r.top >= 0 && r.bottom <= window.innerHeight;
    });

  it("moves the focus to each step's first field as the step opens, so typing goes on after Enter", async () => {
    const app = await wizard({ test_connection: { value: null } });
    const { page } = app;
    // Storage: its first field is the invite code (the presets above it are buttons).
    await expect.poll(() => activeId(page)).toBe("invite-code");
    await fillStorage(page);
    await passTest(app);
    await button(page, "Continue").press("Enter");
    await expect.poll(() => activeId(page)).toBe("passphrase");
    await page.keyboard.type("Correct horse 42");
    expect(await field(page, "Encryption passphrase").inputValue()).toBe("Correct horse 42");
    await button(page, "Continue").press("Enter");
    await expect.poll(() => activeId(page)).toBe("display-name");
    await page.keyboard.type("Ana");
    expect(await field(page, "Your name").inputValue()).toBe("Ana");
    await button(page, "Back").press("Enter");
    await expect.poll(() => activeId(page)).toBe("passphrase");
    await button(page, "Back").press("Enter");
    await expect.poll(() => activeId(page)).toBe("invite-code");
    await page.close();
  });

  it("draws the kit's focus ring, not the engine's outline, on presets, Sign up links and eye buttons", async () => {
    const app = await wizard({ test_connection: { value: null } });
    const { page } = app;
    const ring = (selector: string) =>
      page.locator(selector).first().evaluate((el) => {
        (el as HTMLElement).focus();
        const style = getComputedStyle(el);
        return { focused: document.activeElement === el, outline: style.outlineStyle, ring: style.boxShadow !== "none" };
      });
    const want = { focused: true, outline: "none", ring: true };
    // Focus from the keyboard, so :focus-visible applies to what is focused next.
    await page.keyboard.press("Tab");
    expect(await ring('[data-provider] button')).toEqual(want);
    expect(await ring('[data-provider] a')).toEqual(want);
    expect(await ring('[data-testid="secret-key-toggle"]')).toEqual(want);
    await toSecurity(app);
    await page.keyboard.press("Tab");
    expect(await ring('[data-testid="passphrase-toggle"]')).toEqual(want);
    await page.close();
  });

  it("shows a refused invite beside the invite field, in view", async () => {
    const app = await wizard({ parse_invite: refusal("Invalid invite code — corrupted data") });
    const { page } = app;
    await field(page, "Have an invite code?").fill("tavi:not-a-code");
    await button(page, "Apply").click();
    await errorBox(page).waitFor();
    expect(await errorBox(page).count()).toBe(1);
    expect(await errorBox(page).textContent()).toBe("Invalid invite code — corrupted data");
    const invite = (await field(page, "Have an invite code?").boundingBox())!;
    const box = (await errorBox(page).boundingBox())!;
    // Right under the field and its hint, above the endpoint field.
    expect(box.y).toBeGreaterThan(invite.y);
    expect(box.y - (invite.y + invite.height)).toBeLessThan(80);
    expect(box.y).toBeLessThan((await field(page, "Endpoint URL").boundingBox())!.y);
    expect(await inView(page, "error-box")).toBe(true);
    await page.close();
  });

  it("scrolls a failed test's message into view at the foot of the step", async () => {
    const app = await wizard({ test_connection: { ...refusal(`${S3}Access denied. Check that your access key and secret key are correct.`, "storage", { cause: "other" }), hold: true } });
    const { page } = app;
    await fillStorage(page);
    await button(page, "Test Connection").click();
    // The member looks back up the page while the test runs.
    await page.evaluate(() => window.scrollTo(0, 0));
    expect(await page.evaluate(() => document.documentElement.scrollHeight > window.innerHeight)).toBe(true);
    await app.release("test_connection");
    await errorBox(page).waitFor();
    await expect.poll(() => inView(page, "error-box")).toBe(true);
    expect(await errorBox(page).textContent()).toContain("Access denied.");
    await page.close();
  });
});

describe("Enter in the wizard's fields", () => {
  it("applies an invite code, and moves on from the passphrase only once it is strong enough", async () => {
    const app = await wizard({ test_connection: { value: null }, parse_invite: { value: STORAGE } });
    const { page } = app;
    await field(page, "Have an invite code?").fill("not an invite");
    await field(page, "Have an invite code?").press("Enter");
    await field(page, "Have an invite code?").fill("tavi:abc");
    await field(page, "Have an invite code?").press("Enter");
    await expect.poll(() => field(page, "Bucket name").inputValue()).toBe(STORAGE.bucket);
    expect((await callsOf(app, "parse_invite")).map((c) => c.args)).toEqual([{ code: "tavi:abc" }]);

    await passTest(app);
    await button(page, "Continue").click();
    const passphrase = field(page, "Encryption passphrase");
    await passphrase.fill("weak");
    await passphrase.press("Enter");
    expect(await step(page)).toBe("security");
    await passphrase.fill("Correct horse 42");
    await passphrase.press("Enter");
    await field(page, "Your name").waitFor();
    expect(await step(page)).toBe("profile");
    await page.close();
  });

  it.each(["Endpoint URL", "Bucket name", "Region", "Access key", "Secret key"])(
    "Enter in %s tests the connection once the fields are filled, then continues",
    async (label) => {
      const app = await wizard({ test_connection: { value: null, hold: true } });
      const { page } = app;
      await fillStorage(page, { ...STORAGE, secret_key: "" });
      // Not all filled: nothing to test yet.
      await field(page, label).press("Enter");
      await app.settled();
      expect(await callsOf(app, "test_connection")).toEqual([]);
      await fillStorage(page, { secret_key: STORAGE.secret_key });
      await field(page, label).press("Enter");
      await expect.poll(async () => (await callsOf(app, "test_connection")).length).toBe(1);
      // A second Enter while the test runs starts none.
      await field(page, label).press("Enter");
      await app.release("test_connection");
      await passed(page).waitFor();
      expect(await callsOf(app, "test_connection")).toHaveLength(1);
      await field(page, label).press("Enter");
      await field(page, "Encryption passphrase").waitFor();
      await page.close();
    },
  );

  it("Enter in Your name connects once a name is typed, and only once", async () => {
    const app = await wizard({ test_connection: { value: null }, setup_bucket: { value: null, hold: true } });
    const { page } = app;
    await toProfile(app);
    const name = field(page, "Your name");
    await name.press("Enter");
    await app.settled();
    expect(await callsOf(app, "setup_bucket")).toEqual([]);
    await name.fill("Ana");
    await name.press("Enter");
    await expect.poll(async () => (await callsOf(app, "setup_bucket")).length).toBe(1);
    await name.press("Enter");
    await app.settled();
    expect(await callsOf(app, "setup_bucket")).toHaveLength(1);
    expect((await callsOf(app, "setup_bucket"))[0].args.params).toMatchObject({ display_name: "Ana" });
    await app.release("setup_bucket");
    await page.close();
  });
});
