import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { refusal, type Scenario } from "../support/fake-shell";
import { startHarness, ticking, type AppPage, type Harness } from "../support/harness";

const SAVED = {
  endpoint: "https://s3.example.test",
  bucket: "team-files",
  access_key: "AKIDEXAMPLE",
  secret_key: "secret",
  region: "eu-central-1",
  display_name: "Ana",
  default_lock_type: "timed",
  default_ttl_hours: 8,
  workspace_dir: null,
};
const WRONG_PASSPHRASE = "Wrong passphrase — unable to decrypt workspace data.";

// Consent already answered, no update and an empty workspace, so only the
// start-up path differs.
function scenario(answers: Scenario["answers"], extra: Partial<Scenario> = {}): Scenario {
  return {
    answers: {
      get_telemetry: { value: "off" },
      "plugin:updater|check": { value: null },
      list_files: { value: [] },
      list_folders: { value: [] },
      ...answers,
    },
    ...extra,
  };
}

function coreCalls<T extends { cmd: string }>(calls: T[]): T[] {
  return calls.filter((c) => !c.cmd.startsWith("plugin:") && c.cmd !== "get_telemetry" && c.cmd !== "set_window_theme");
}

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

async function shown(app: AppPage, page: string) {
  await app.page.locator(`[data-app-page="${page}"]`).waitFor();
}

const toasts = (app: AppPage) => app.page.locator("[data-sonner-toast]");

describe("start-up", () => {
  it("without saved settings shows the set-up page and no toast", async () => {
    const app = await h.open(scenario({ load_saved_config: { value: null } }));
    await shown(app, "setup");
    expect(coreCalls(await app.calls())).toEqual([{ key: "test-launch-key", cmd: "load_saved_config", args: {} }]);
    expect(await toasts(app).count()).toBe(0);
    expect(await app.pages()).toEqual(["loading", "setup"]);
    await app.page.close();
  });

  it.each([
    ["no stored passphrase", null],
    ["an empty stored passphrase", ""],
  ])("with settings but %s shows the set-up page and no toast", async (_name, passphrase) => {
    const app = await h.open(
      scenario({ load_saved_config: { value: SAVED }, load_saved_passphrase: { value: passphrase } }),
    );
    await shown(app, "setup");
    expect(coreCalls(await app.calls()).map((c) => [c.cmd, c.args])).toEqual([
      ["load_saved_config", {}],
      ["load_saved_passphrase", { bucket: "team-files" }],
    ]);
    expect(await toasts(app).count()).toBe(0);
    await app.page.close();
  });

  it("with a valid saved workspace goes from the loading screen to the file browser", async () => {
    const app = await h.open(
      scenario({
        load_saved_config: { value: { ...SAVED, workspace_dir: "/home/ana/work" } },
        load_saved_passphrase: { value: "correct horse" },
        setup_bucket: { value: null, hold: true },
      }),
    );
    // The loading screen stays while the connection is pending.
    await app.page.getByText("Connecting...").waitFor();
    await app.release("setup_bucket");
    await shown(app, "browser");
    expect(await app.pages()).toEqual(["loading", "browser"]);
    const setup = coreCalls(await app.calls()).find((c) => c.cmd === "setup_bucket");
    expect(setup?.args).toEqual({
      params: {
        endpoint: SAVED.endpoint,
        bucket: SAVED.bucket,
        access_key: SAVED.access_key,
        secret_key: SAVED.secret_key,
        region: SAVED.region,
        passphrase: "correct horse",
        display_name: "Ana",
        default_lock_type: "timed",
        default_ttl_hours: 8,
        workspace_dir: "/home/ana/work",
      },
    });
    expect(await toasts(app).count()).toBe(0);
    await app.page.close();
  });

  // A rejection of any of the three calls lands on the set-up page with the
  // core's text, unchanged, in one toast.
  it.each([
    ["load_saved_config", { load_saved_config: refusal("Serialization error: missing field `bucket`") }],
    [
      "load_saved_passphrase",
      { load_saved_config: { value: SAVED }, load_saved_passphrase: refusal("Keychain error: locked", "keychain") },
    ],
    [
      "setup_bucket",
      {
        load_saved_config: { value: SAVED },
        load_saved_passphrase: { value: "old pass" },
        setup_bucket: refusal(WRONG_PASSPHRASE),
      },
    ],
  ])("a rejected %s shows the set-up page with one error toast", async (cmd, answers) => {
    // The page's time moves only in the poll's steps: the toast is read
    // while it shows, however slowly the page opened.
    const app = await h.open(scenario(answers), { clock: { pausedAt: Date.now() } });
    await shown(app, "setup");
    const error = (answers as Record<string, { error?: string }>)[cmd].error!;
    await expect.poll(ticking(app, () => toasts(app).count())).toBe(1);
    await expect(toasts(app).first().locator("[data-title]").textContent()).resolves.toBe(
      "Auto-connect failed: " + error,
    );
    expect(await toasts(app).first().getAttribute("data-type")).toBe("error");
    expect(coreCalls(await app.calls()).at(-1)?.cmd).toBe(cmd);
    await app.page.close();
  });
});

describe("the auto-connect toast", () => {
  it("appears once, however often the set-up page draws again", async () => {
    const app = await h.open(
      scenario({
        get_telemetry: { value: "" },
        load_saved_config: { value: SAVED },
        load_saved_passphrase: { value: "old pass" },
        setup_bucket: refusal(WRONG_PASSPHRASE),
        set_telemetry: { value: null },
      }),
      // The toast's time runs only when the test moves the clock, so a slow
      // machine cannot let it lapse early.
      { clock: { pausedAt: Date.now() } },
    );
    await shown(app, "setup");
    await expect.poll(ticking(app, () => toasts(app).count())).toBe(1);
    // Answering the consent question redraws the page around the set-up page.
    await app.page.getByRole("button", { name: "No thanks" }).click();
    await app.page.getByRole("dialog").waitFor({ state: "detached" });
    expect(await toasts(app).count()).toBe(1);
    // The toast times out after 4 s and is not raised again.
    await app.page.clock.runFor(10_000);
    await expect.poll(() => toasts(app).count()).toBe(0);
    await app.page.clock.runFor(10_000);
    expect(await toasts(app).count()).toBe(0);
    expect((await app.calls()).filter((c) => c.cmd === "setup_bucket")).toHaveLength(1);
    await app.page.close();
  });
});

describe("held start flows", () => {
  it("shows an update found during the loading screen only once it is gone", async () => {
    const app = await h.open(
      scenario({
        "plugin:updater|check": {
          value: { version: "1.2.0", currentVersion: "1.1.3", date: null, body: null },
        },
        load_saved_config: { value: SAVED },
        load_saved_passphrase: { value: "pass" },
        setup_bucket: { value: null, hold: true },
      }),
    );
    await app.page.getByText("Connecting...").waitFor();
    await expect.poll(async () => (await app.calls()).some((c) => c.cmd === "plugin:updater|check")).toBe(true);
    expect(await app.page.getByText("Update available").count()).toBe(0);
    await app.release("setup_bucket");
    await shown(app, "browser");
    await app.page.getByText("Update available").waitFor();
    await app.page.getByText("Version 1.2.0").waitFor();
    await app.page.close();
  });

  it("asks for crash-report consent once the loading screen is gone, only when unanswered", async () => {
    for (const [stored, asked] of [
      ["", true],
      ["maybe", true],
      ["on", false],
      ["off", false],
    ] as const) {
      const app = await h.open(scenario({ get_telemetry: { value: stored }, load_saved_config: { value: null } }));
      await shown(app, "setup");
      await expect
        .poll(async () => (await app.calls()).some((c) => c.cmd === "get_telemetry"))
        .toBe(true);
      if (asked) await app.page.getByText("Help fix bugs?").waitFor();
      else expect(await app.page.getByText("Help fix bugs?").count()).toBe(0);
      await app.page.close();
    }
  });
});

describe("the served page", () => {
  it("starts under the security policy without a single violation or error", async () => {
    const app = await h.open(scenario({ load_saved_config: { value: null } }));
    await shown(app, "setup");
    expect(h.server.policy).toMatch(/script-src 'self'( 'sha256-[A-Za-z0-9+/]{43}=')+(;|$)/);
    expect(await app.violations()).toEqual([]);
    expect(app.errors).toEqual([]);
    // The font faces of the stylesheet load under font-src 'self'.
    await expect.poll(() => app.page.evaluate(() => document.fonts.check('16px "Geist Variable"'))).toBe(true);
    await app.page.close();
  });
});
