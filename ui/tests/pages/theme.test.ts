import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { startHarness, type AppPage, type Harness } from "../support/harness";

const NO_WORKSPACE = {
  answers: {
    get_telemetry: { value: "off" },
    "plugin:updater|check": { value: null },
    load_saved_config: { value: null },
  },
};

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

const rootState = (app: AppPage) =>
  app.page.evaluate(() => ({
    classes: [...document.documentElement.classList].filter((c) => c === "light" || c === "dark"),
    scheme: document.documentElement.style.colorScheme,
    background: getComputedStyle(document.body).backgroundColor,
  }));

describe("theme", () => {
  it("follows the system while nothing is stored, and changes with it without a reload", async () => {
    const app = await h.open(NO_WORKSPACE, { colorScheme: "dark" });
    await app.page.locator('[data-app-page="setup"]').waitFor();
    const dark = await rootState(app);
    expect(dark.classes).toEqual(["dark"]);
    expect(dark.scheme).toBe("dark");

    await app.page.emulateMedia({ colorScheme: "light" });
    await expect.poll(async () => (await rootState(app)).classes).toEqual(["light"]);
    const light = await rootState(app);
    expect(light.scheme).toBe("light");
    // The page is drawn from the other theme's tokens.
    expect(light.background).not.toBe(dark.background);
    await app.page.close();
  });

  it.each([
    ["light", "dark", "light"],
    ["dark", "light", "dark"],
    ["system", "dark", "dark"],
  ] as const)("a stored %s under a %s system shows %s", async (stored, system, shown) => {
    const app = await h.open({ ...NO_WORKSPACE, storage: { theme: stored } }, { colorScheme: system });
    await app.page.locator('[data-app-page="setup"]').waitFor();
    expect((await rootState(app)).classes).toEqual([shown]);
    await app.page.close();
  });

  it("tells the shell each theme choice, for the window's colour at the next start", async () => {
    const app = await h.open({ ...NO_WORKSPACE, storage: { theme: "dark" } }, { colorScheme: "light" });
    await app.page.locator('[data-app-page="setup"]').waitFor();
    const told = async () =>
      (await app.calls()).filter((c) => c.cmd === "set_window_theme").map((c) => c.args.theme);
    await expect.poll(told).toEqual(["dark"]);
    await app.page.evaluate(() => localStorage.setItem("theme", "system"));
    // Another window of the page changing the choice reaches this one too.
    await app.page.evaluate(() =>
      window.dispatchEvent(new StorageEvent("storage", { key: "theme", newValue: "system" })),
    );
    await expect.poll(told).toEqual(["dark", "system"]);
    expect(app.errors).toEqual([]);
    await app.page.close();
  });
});
