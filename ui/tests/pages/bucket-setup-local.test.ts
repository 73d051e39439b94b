// The wizard's "This computer" choice in Chromium, against the fake shell:
// shown only while the shell reports the local bucket answering, and picking
// it fills the storage fields from the shell's answer, keys included.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { refusal, type Scenario, type ScenarioAnswer } from "../support/fake-shell";
import { startHarness, type AppPage, type Harness, type PageClock } from "../support/harness";
import { openWizard, storageValues } from "./wizard-fixtures";

const STATUS = "plugin:local-bucket|status";
const CONNECTION = "plugin:local-bucket|connection";
const POLL_MS = 5_000;
const TEXT = "A local test bucket on this machine — for trying Tavilund; your team needs shared storage.";
const GONE = "The local bucket on this computer no longer answers.";
const LOCAL = { endpoint: "http://127.0.0.1:41229", bucket: "tavilund-local", region: "us-east-1" };
const KEYS = { access_key: "LOCALACCESSKEY0123", secret_key: "local/Secret+Key=0123456789" };

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

const wizard = (answers: Scenario["answers"], options: { clock?: PageClock } = {}) => openWizard(h, answers, options);

const choice = (page: Page) => page.getByRole("button", { name: /^This computer/ });
const tile = (page: Page, id: string) => page.locator(`[data-provider="${id}"]`);
const field = (page: Page, label: string) => page.getByLabel(label, { exact: true });
const count = async (app: AppPage, cmd: string) => (await app.calls()).filter((c) => c.cmd === cmd).length;

// Moves the paused clock one poll ahead and waits until the page has asked.
async function nextPoll(app: AppPage) {
  const before = await count(app, STATUS);
  await app.page.clock.runFor(POLL_MS);
  await expect.poll(() => count(app, STATUS)).toBeGreaterThan(before);
}

describe("This computer", () => {
  it("stands only while the shell reports the local bucket answering", async () => {
    const answers: ScenarioAnswer[] = [{ value: null }, { value: LOCAL }];
    // Held from the start: the page asks once at once, and again only when
    // the test moves its clock, however long the wizard takes to open.
    const app = await wizard({ [STATUS]: answers }, { clock: { pausedAt: Date.now() } });
    const { page } = app;
    await expect.poll(() => count(app, STATUS)).toBe(1);
    await field(page, "Endpoint URL").waitFor();
    expect(await choice(page).count()).toBe(0);

    await nextPoll(app);
    await choice(page).waitFor();
    expect(await tile(page, "local").textContent()).toBe("This computer" + TEXT);
    // It comes after the presets, which keep their order.
    const order = await page
      .locator("[data-testid=providers] > [data-provider]")
      .evaluateAll((tiles) => tiles.map((t) => t.getAttribute("data-provider")));
    expect(order).toEqual(["tigris", "b2", "aws", "minio", "custom", "local"]);

    // Stopped: the next answer is null, and the choice goes.
    await app.answer(STATUS, { value: null });
    await nextPoll(app);
    await expect.poll(() => choice(page).count()).toBe(0);
    // Asking for its state never fetched its keys.
    expect(await count(app, CONNECTION)).toBe(0);
    expect(app.errors).toEqual([]);
    await page.close();
  });

  it("fills the storage fields from the shell's answer; they stay editable and are tested as they stand", async () => {
    const app = await wizard({
      [STATUS]: { value: LOCAL },
      [CONNECTION]: { value: { ...LOCAL, ...KEYS } },
      test_connection: { value: null },
    });
    const { page } = app;
    await choice(page).click();
    await expect.poll(() => storageValues(page)).toEqual({ ...LOCAL, ...KEYS });
    expect(await count(app, CONNECTION)).toBe(1);
    expect(await tile(page, "local").getAttribute("data-selected")).toBe("true");
    // The loopback endpoint selects no preset as well.
    for (const id of ["tigris", "b2", "aws", "minio", "custom"]) {
      expect(await tile(page, id).getAttribute("data-selected")).toBe("false");
    }

    await field(page, "Bucket name").fill("tavilund-local-2");
    await page.getByRole("button", { name: "Test Connection", exact: true }).click();
    await page.getByTestId("test-passed").waitFor();
    const tests = (await app.calls()).filter((c) => c.cmd === "test_connection").map((c) => c.args);
    expect(tests).toEqual([{ params: { ...LOCAL, ...KEYS, bucket: "tavilund-local-2" } }]);
    expect(await page.getByRole("button", { name: "Continue" }).isDisabled()).toBe(false);

    // A preset picked afterwards takes over the selection as usual.
    await tile(page, "custom").getByRole("button").click();
    expect(await tile(page, "local").getAttribute("data-selected")).toBe("false");
    expect(app.errors).toEqual([]);
    await page.close();
  });

  const REFUSED = "Command plugin:local-bucket|connection not allowed by ACL";
  it.each<[string, ScenarioAnswer, string]>([
    ["gone by the time it is picked", { value: null }, GONE],
    ["refused by the shell", refusal(REFUSED, "invalid_call"), REFUSED],
  ])("a connection %s fills nothing and says why", async (_name, answer, shown) => {
    const app = await wizard({ [STATUS]: { value: LOCAL }, [CONNECTION]: answer });
    const { page } = app;
    await choice(page).click();
    await page.getByTestId("error-box").waitFor();
    expect(await page.getByTestId("error-box").textContent()).toBe(shown);
    const empty = { endpoint: "", bucket: "", access_key: "", secret_key: "", region: "auto" };
    expect(await storageValues(page)).toEqual(empty);
    await page.close();
  });

  it("stays away when the shell refuses the question", async () => {
    const app = await wizard({ [STATUS]: refusal("Command plugin:local-bucket|status not allowed by ACL", "invalid_call") });
    await expect.poll(() => count(app, STATUS)).toBe(1);
    await field(app.page, "Endpoint URL").waitFor();
    expect(await choice(app.page).count()).toBe(0);
    expect(app.errors).toEqual([]);
    await app.page.close();
  });
});

describe("after the crash-report question", () => {
  it("the keyboard's focus is on This computer, the first thing a new member picks", async () => {
    const app = await wizard({
      get_telemetry: { value: "" },
      set_telemetry: { value: null },
      [STATUS]: { value: LOCAL },
    });
    const { page } = app;
    const consent = page.getByRole("dialog", { name: "Help fix bugs?" });
    await consent.waitFor();
    // Drawn under the question (which hides the page from the keyboard).
    const local = tile(page, "local").locator("button");
    await local.waitFor();
    await consent.getByRole("button", { name: "No thanks" }).press("Enter");
    await consent.waitFor({ state: "detached" });
    await expect.poll(() => local.evaluate((b) => b === document.activeElement)).toBe(true);
    await page.close();
  });
});
