// Every form and field of the window given what a member may type or paste:
// fractions, signs, exponents, spaces, emoji, 10,000 characters. Whatever is
// typed, a call goes out only with arguments of the types the core takes
// (whole numbers where it counts, texts elsewhere), so no member ever sees
// the core's "invalid args" text; a field refuses what it cannot send with
// its own limit text.
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { refusal, type RecordedCall, type Scenario } from "../support/fake-shell";
import { startHarness, type AppPage, type Harness } from "../support/harness";
import { SAVED, connected, file, listing, rowsShown } from "./file-browser-fixtures";
import { menu, theirs } from "./lock-fixtures";

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

const HOSTILE = ["2.5", "-3", "+7", "1e3", "  12  ", " ", "0x1F", "Infinity", "NaN", "🙂🙃", "名前", "a\u0301", "x".repeat(10_000)];

// The core's argument types: the one number any form sends is the lock
// duration, a whole number of hours.
function badArgs(calls: RecordedCall[]): string[] {
  const bad: string[] = [];
  const walk = (cmd: string, key: string, v: unknown) => {
    if (typeof v === "number" && !Number.isSafeInteger(v)) bad.push(`${cmd}.${key} = ${v}`);
    else if (v !== null && typeof v === "object") for (const [k, x] of Object.entries(v)) walk(cmd, key + "." + k, x);
  };
  for (const c of calls) walk(c.cmd, "args", c.args);
  return bad;
}

async function showsNoInvalidArgs(app: AppPage) {
  expect(await app.page.evaluate(() => document.body.innerText.includes("invalid args"))).toBe(false);
  expect(badArgs(await app.calls())).toEqual([]);
}

// Answers for what the forms may send.
const STRICT: Scenario["answers"] = {
  update_tray_menu: { value: null },
  cleanup_stale_locks: { value: 0 },
  get_current_config: { value: SAVED },
  // Refused, so the Settings dialog stays open for the next value.
  update_config: refusal("Display name cannot be empty."),
  force_unlock_file: { value: null },
  get_file_history: { value: [] },
};

describe("hostile values", () => {
  it("in the file browser's search, Settings, Break Lock and New Folder fields", async () => {
    const app = await h.open(connected(listing([file("plan.pdf"), theirs("brief.doc", "Bo")]), STRICT));
    await rowsShown(app);
    const search = app.page.getByRole("textbox", { name: "Search files" });
    for (const value of HOSTILE) {
      await search.fill(value);
      await search.press("Enter");
    }
    await search.fill("");

    await app.page.getByRole("button", { name: "Settings", exact: true }).click();
    const settings = app.page.locator("[data-settings-dialog]");
    for (const value of HOSTILE) {
      for (const label of ["Display name", "Default TTL (hours)"]) {
        const field = settings.getByLabel(label);
        await field.fill(value);
        await field.press("Enter");
        await showsNoInvalidArgs(app);
        await settings.getByLabel("Display name").fill("Ana");
        await settings.getByLabel("Default TTL (hours)").fill("8");
      }
    }
    await app.page.keyboard.press("Escape");

    await menu(app, "brief.doc", "Break lock");
    const reason = app.page.locator("#breakLockReason");
    await reason.fill("x".repeat(10_000));
    expect((await reason.inputValue()).length).toBe(200);
    await app.page.keyboard.press("Escape");

    await app.page.getByRole("button", { name: "Create new folder" }).click();
    const name = app.page.locator("#newFolderName");
    for (const value of ["a/b", "x".repeat(10_000), "🙂"]) {
      await name.fill(value);
      await name.press("Enter");
      if ((await name.count()) === 0) await app.page.getByRole("button", { name: "Create new folder" }).click();
    }
    await showsNoInvalidArgs(app);
    await app.page.close();
  });

  it("in the set-up wizard's fields", async () => {
    const app = await h.open({
      answers: {
        get_telemetry: { value: "off" },
        "plugin:updater|check": { value: null },
        load_saved_config: { value: null },
        test_connection: refusal("S3 error: S3 operation failed: Connection failed: dns error", "storage", { cause: "name_lookup" }),
        parse_invite: refusal("Invalid invite code"),
      },
    });
    await app.page.locator('[data-app-page="setup"]').waitFor();
    for (const value of HOSTILE) {
      for (const label of ["Endpoint URL", "Bucket name", "Access key", "Secret key", "Region"]) {
        const field = app.page.getByLabel(label, { exact: true });
        if ((await field.count()) === 0) continue;
        await field.fill(value);
      }
      await app.page.getByLabel("Have an invite code?", { exact: true }).fill("tavi:" + value);
      await app.page.getByLabel("Have an invite code?", { exact: true }).press("Enter");
      const test = app.page.getByRole("button", { name: "Test Connection", exact: true });
      if (await test.isEnabled()) await test.click();
      await showsNoInvalidArgs(app);
    }
    await app.page.close();
  });
});

