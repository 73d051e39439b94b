import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { refusal, type Scenario } from "../support/fake-shell";
import { pauseClockAhead, startHarness, type AppPage, type Harness } from "../support/harness";

const DAY = 86_400_000;
const SNOOZE_KEY = "tavilund.update_snoozed_until";
const OFFER = (version: string) => ({ value: { version, currentVersion: "1.1.3", date: null, body: null } });

// The set-up page with consent answered, so only the prompt under test shows.
function scenario(answers: Scenario["answers"], extra: Partial<Scenario> = {}): Scenario {
  return {
    answers: {
      get_telemetry: { value: "off" },
      load_saved_config: { value: null },
      "plugin:updater|check": OFFER("1.2.0"),
      ...answers,
    },
    ...extra,
  };
}

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

const checks = async (app: AppPage) => (await app.calls()).filter((c) => c.cmd === "plugin:updater|check").length;
const prompt = (app: AppPage) => app.page.locator('[data-slot="update-toast"]');
const download = (app: AppPage, event: unknown) => app.dispatch("tavilund://update-download", event);

async function setupPage(app: AppPage) {
  await app.page.locator('[data-app-page="setup"]').waitFor();
}

describe("the update schedule", () => {
  it("checks at start and once a day, skipping rounds inside a snooze", async () => {
    const app = await h.open(scenario({}, { storage: { [SNOOZE_KEY]: String(Date.now() + DAY + 3_600_000) } }), {
      clock: true,
    });
    await setupPage(app);
    expect(await checks(app)).toBe(0);
    // The round one day in still falls inside the snooze; the next is past it.
    await app.page.clock.runFor(DAY);
    expect(await checks(app)).toBe(0);
    await app.page.clock.runFor(DAY);
    await expect.poll(() => checks(app)).toBe(1);
    await prompt(app).getByText("Version 1.2.0").waitFor();
    await app.page.close();
  });

  it.each([
    ["no snooze", {}],
    ["a snooze that is not a number", { [SNOOZE_KEY]: "tomorrow" }],
    ["a snooze in the past", { [SNOOZE_KEY]: "1000" }],
  ])("with %s checks at once", async (_name, storage) => {
    const app = await h.open(scenario({}, { storage }));
    await setupPage(app);
    await prompt(app).getByText("Update available").waitFor();
    expect(await checks(app)).toBe(1);
    await app.page.close();
  });

  it.each([["Later"], ["Dismiss"]])("%s snoozes for a day: the prompt goes and the next round is skipped", async (button) => {
    const app = await h.open(scenario({}), { clock: true });
    await setupPage(app);
    await prompt(app).waitFor();
    await app.page.clock.runFor(60_000);
    // Held still from here, so the time the click takes on a loaded machine
    // does not count into the snooze's day; the toaster's own timers are
    // moved on in small steps until the prompt is gone.
    await pauseClockAhead(app.page);
    const before = await app.page.evaluate(() => Date.now());
    await prompt(app).getByRole("button", { name: button, exact: true }).click();
    await expect
      .poll(async () => {
        await app.page.clock.runFor(50);
        return prompt(app).count();
      })
      .toBe(0);
    const until = Number(await app.page.evaluate((k) => localStorage.getItem(k), SNOOZE_KEY));
    expect(until - before).toBeGreaterThanOrEqual(DAY);
    expect(until - before).toBeLessThan(DAY + 5_000);
    await app.page.clock.runFor(DAY - 60_000);
    expect(await checks(app)).toBe(1);
    await app.page.clock.runFor(DAY);
    await expect.poll(() => checks(app)).toBe(2);
    await prompt(app).waitFor();
    await app.page.close();
  });

  it("a failed check shows nothing and the next round tries again", async () => {
    const app = await h.open(scenario({ "plugin:updater|check": refusal("manifest unreachable") }), { clock: true });
    await setupPage(app);
    await expect.poll(() => checks(app)).toBe(1);
    await app.answer("plugin:updater|check", OFFER("1.2.0"));
    await app.page.clock.runFor(DAY);
    await prompt(app).getByText("Version 1.2.0").waitFor();
    expect(app.errors).toEqual([]);
    await app.page.close();
  });
});

describe("the update prompt", () => {
  it("downloads with progress, keeps its phase for a newer offer, then offers the restart", async () => {
    const app = await h.open(scenario({ "plugin:updater|download_and_install": { value: null, hold: true } }), {
      clock: true,
    });
    await setupPage(app);
    await prompt(app).getByRole("button", { name: "Install now" }).click();
    await prompt(app).getByText("Downloading… 0%").waitFor();
    expect(await prompt(app).getByRole("button").count()).toBe(0);
    await download(app, { event: "Started", data: { contentLength: 200 } });
    await download(app, { event: "Progress", data: { chunkLength: 50 } });
    await download(app, { event: "Progress", data: { chunkLength: 31 } });
    await prompt(app).getByText("Downloading… 41%").waitFor();
    // A newer release found meanwhile is shown; the download goes on.
    await app.answer("plugin:updater|check", OFFER("1.3.0"));
    await app.page.clock.runFor(DAY);
    await prompt(app).getByText("Version 1.3.0").waitFor();
    await prompt(app).getByText("Downloading… 41%").waitFor();
    await app.release("plugin:updater|download_and_install");
    await prompt(app).getByRole("button", { name: "Restart to apply" }).click();
    await expect.poll(async () => (await app.calls()).some((c) => c.cmd === "plugin:process|restart")).toBe(true);
    const installs = (await app.calls()).filter((c) => c.cmd === "plugin:updater|download_and_install");
    expect(installs).toHaveLength(1);
    await app.page.close();
  });

  it("without an announced length shows 0 % until the install returns", async () => {
    const app = await h.open(scenario({ "plugin:updater|download_and_install": { value: null, hold: true } }));
    await setupPage(app);
    await prompt(app).getByRole("button", { name: "Install now" }).click();
    await download(app, { event: "Started", data: { contentLength: null } });
    await download(app, { event: "Progress", data: { chunkLength: 4096 } });
    await prompt(app).getByText("Downloading… 0%").waitFor();
    await app.release("plugin:updater|download_and_install");
    await prompt(app).getByRole("button", { name: "Restart to apply" }).waitFor();
    await app.page.close();
  });

  it("a failed install shows the error and no buttons, and stays", async () => {
    const app = await h.open(
      scenario({ "plugin:updater|download_and_install": refusal("signature verification failed") }),
    );
    await setupPage(app);
    await prompt(app).getByRole("button", { name: "Install now" }).click();
    await prompt(app).getByText("Update failed: signature verification failed").waitFor();
    expect(await prompt(app).getByRole("button").count()).toBe(0);
    await app.page.close();
  });
});

describe("the crash-report consent", () => {
  const consent = (app: AppPage) => app.page.getByRole("dialog", { name: "Help fix bugs?" });

  it.each([
    ["No thanks", "off"],
    ["Yes, send reports", "on"],
  ])("%s stores %s and closes the dialog", async (button, value) => {
    const app = await h.open(scenario({ get_telemetry: { value: "" }, set_telemetry: { value: null, hold: true } }));
    await setupPage(app);
    await consent(app).getByRole("button", { name: button }).click();
    // Both choices wait while the answer is being stored.
    for (const b of ["No thanks", "Yes, send reports"]) {
      expect(await consent(app).getByRole("button", { name: b }).isDisabled()).toBe(true);
    }
    await app.release("set_telemetry");
    await consent(app).waitFor({ state: "detached" });
    expect((await app.calls()).filter((c) => c.cmd === "set_telemetry").map((c) => c.args)).toEqual([{ value }]);
    await app.page.close();
  });

  it("a failed save closes the dialog without a message", async () => {
    const app = await h.open(scenario({ get_telemetry: { value: "" }, set_telemetry: refusal("no config dir") }));
    await setupPage(app);
    await consent(app).getByRole("button", { name: "Yes, send reports" }).click();
    await consent(app).waitFor({ state: "detached" });
    expect(await app.page.locator("[data-sonner-toast]").count()).toBe(0);
    await app.page.close();
  });

  it("cannot be dismissed by Escape, a click outside or its corner button", async () => {
    const app = await h.open(scenario({ get_telemetry: { value: "" } }));
    await setupPage(app);
    await consent(app).waitFor();
    await app.page.keyboard.press("Escape");
    await app.page.mouse.click(10, 10);
    await consent(app).getByRole("button", { name: "Close" }).click();
    // Clicks and keys are handled synchronously: a dialog about to close
    // would already say so.
    expect(await consent(app).getAttribute("data-state")).toBe("open");
    await expect(consent(app).textContent()).resolves.toContain(
      "Tavilund runs locally and never transmits your file contents. Optionally, send anonymous crash reports — stack traces and app version, no personal data, no file information — so we can fix bugs faster. You can change this anytime in Settings.",
    );
    expect((await app.calls()).some((c) => c.cmd === "set_telemetry")).toBe(false);
    await app.page.close();
  });
});
