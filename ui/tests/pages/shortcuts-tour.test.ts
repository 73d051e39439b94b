// The shortcut keys, the list of them, and the onboarding tour.
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import type { FileInfo } from "../../src/lib/api";
import type { Scenario } from "../support/fake-shell";
import { startHarness, type AppPage, type Harness } from "../support/harness";
import { PICK, browserScenario, browserShown, callsOf, file, openBrowser } from "./file-browser-fixtures";

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

const TOUR_KEY = "tavilund.tour_completed";

const browser = (files: FileInfo[], answers: Scenario["answers"] = {}) =>
  openBrowser(h, browserScenario(files, answers), files);

const search = (app: AppPage) => app.page.getByRole("textbox", { name: "Search files" });
const shortcutsDialog = (app: AppPage) => app.page.locator("[data-shortcuts-dialog]");
const focusedIndex = (app: AppPage) =>
  app.page.evaluate(() => document.querySelector<HTMLElement>("[data-focused]")?.dataset.index ?? null);
const lists = async (app: AppPage) => (await callsOf(app, "list_files")).length;

describe("the shortcuts", () => {
  // [keys, what they start, checked by]
  const KEYS: [string, string, (app: AppPage, before: number) => Promise<void>][] = [
    ["Control+k", "focus the search", async (app) => {
      await expect.poll(() => search(app).evaluate((e) => e === document.activeElement)).toBe(true);
    }],
    ["Control+r", "refresh", async (app, before) => {
      await expect.poll(() => lists(app)).toBe(before + 1);
    }],
    ["Control+Shift+R", "refresh", async (app, before) => {
      await expect.poll(() => lists(app)).toBe(before + 1);
    }],
    ["Control+R", "refresh (Caps Lock)", async (app, before) => {
      await expect.poll(() => lists(app)).toBe(before + 1);
    }],
    ["Meta+r", "refresh", async (app, before) => {
      await expect.poll(() => lists(app)).toBe(before + 1);
    }],
    ["Control+u", "upload a file", async (app) => {
      await expect.poll(() => callsOf(app, PICK)).toEqual([{ options: { directory: false, multiple: false } }]);
    }],
    ["Control+,", "open the settings", async (app) => {
      await app.page.locator("[data-settings-dialog]").waitFor();
      expect(await callsOf(app, "get_current_config")).toEqual([{}]);
    }],
    ["Control+?", "show the shortcuts", async (app) => {
      await shortcutsDialog(app).waitFor();
    }],
    ["Control+Shift+/", "show the shortcuts", async (app) => {
      await shortcutsDialog(app).waitFor();
    }],
  ];

  for (const where of ["the page", "the search field"]) {
    it.each(KEYS)(`%s from ${where}: %s, never reloading the page`, async (keys, _, started) => {
      const app = await browser([file("plan.pdf"), file("notes.txt")]);
      if (where === "the search field") await search(app).fill("pl");
      await app.page.evaluate(() => ((window as unknown as { __still: boolean }).__still = true));
      const before = await lists(app);
      await app.page.keyboard.press(keys);
      await started(app, before);
      expect(await app.page.evaluate(() => (window as unknown as { __still?: boolean }).__still)).toBe(true);
      expect(app.errors).toEqual([]);
      await app.page.close();
    });
  }

  it("Ctrl+K in an empty folder does nothing visible", async () => {
    const app = await browser([]);
    await app.page.keyboard.press("Control+k");
    expect(await app.page.evaluate(() => document.activeElement === document.body)).toBe(true);
    expect(await app.page.locator('[role="dialog"]').count()).toBe(0);
    expect(app.errors).toEqual([]);
    await app.page.close();
  });

  it("Ctrl+U uploads into the folder shown at that moment", async () => {
    const plan = file("plan.pdf", { folder: "Reports" });
    const app = await browser([plan, file("root.txt")], { [PICK]: { value: "/data/q3.xlsx" }, upload_file: { value: "0123456789ab" } });
    await app.page.locator('[data-folder="Reports"] button').first().click();
    await app.page.getByText("plan.pdf").waitFor();
    await app.page.keyboard.press("Control+u");
    await expect.poll(() => callsOf(app, "upload_file")).toEqual([{ filePath: "/data/q3.xlsx", folder: "Reports" }]);
    await app.page.close();
  });

  it("Ctrl+, over the open Settings dialog does nothing: the unsaved edits stay", async () => {
    const app = await browser([]);
    await app.page.keyboard.press("Control+,");
    const name = app.page.locator("[data-settings-dialog]").getByLabel("Display name");
    await expect.poll(() => name.inputValue()).toBe("Ana");
    await name.fill("Someone else");
    await app.page.keyboard.press("Control+,");
    await app.settled();
    expect(await name.inputValue()).toBe("Someone else");
    expect(await callsOf(app, "get_current_config")).toHaveLength(1);
    await app.page.close();
  });

  it("Escape closes the shortcuts list first, then clears the list focus, then the search", async () => {
    const app = await browser([file("plan.pdf"), file("plot.png"), file("notes.txt")]);
    await search(app).fill("pl");
    await search(app).blur();
    await app.page.keyboard.press("ArrowDown");
    await expect.poll(() => focusedIndex(app)).toBe("0");
    await app.page.keyboard.press("Control+?");
    await shortcutsDialog(app).waitFor();
    await app.page.keyboard.press("Escape");
    await shortcutsDialog(app).waitFor({ state: "detached" });
    expect(await focusedIndex(app)).toBe("0");
    expect(await search(app).inputValue()).toBe("pl");
    await app.page.keyboard.press("Escape");
    await expect.poll(() => focusedIndex(app)).toBe(null);
    expect(await search(app).inputValue()).toBe("pl");
    await app.page.keyboard.press("Escape");
    await expect.poll(() => search(app).inputValue()).toBe("");
    await app.page.close();
  });
});

describe("the shortcuts dialog", () => {
  it("lists the nine shortcuts with ⌘ and the note about Ctrl, and closes on Close", async () => {
    const app = await browser([]);
    await app.page.keyboard.press("Control+?");
    const dialog = shortcutsDialog(app);
    await dialog.waitFor();
    expect(await dialog.locator('[data-slot="dialog-title"]').textContent()).toBe("Keyboard shortcuts");
    expect(await dialog.locator('[data-slot="dialog-description"]').textContent()).toBe("Press ⌘? at any time to open this list.");
    const rows = await dialog.locator('[data-slot="shortcut"]').evaluateAll((els) =>
      els.map((e) => [e.querySelector("dt")!.textContent, e.querySelector("kbd")!.textContent]),
    );
    expect(rows).toEqual([
      ["Focus search", "⌘K"],
      ["Refresh file list", "⌘R"],
      ["Upload file", "⌘U"],
      ["Open settings", "⌘,"],
      ["Show this help", "⌘?"],
      ["Move selection up / down", "↑ / ↓"],
      ["Jump to first / last", "Home / End"],
      ["Primary action on selected", "Enter"],
      ["Clear search / focus / close", "Esc"],
    ]);
    expect(await dialog.locator('[data-slot="shortcuts-note"]').textContent()).toBe("On Windows / Linux, use Ctrl instead of ⌘.");
    await dialog.getByRole("button", { name: "Close" }).last().click();
    await dialog.waitFor({ state: "detached" });
    await app.page.close();
  });
});

describe("the onboarding tour", () => {
  const card = (app: AppPage) => app.page.locator('[data-slot="tour-card"]');
  const stored = (app: AppPage) => app.page.evaluate((k) => localStorage.getItem(k), TOUR_KEY);
  const step = async (app: AppPage) => [
    await card(app).locator("p").first().textContent(),
    await card(app).locator('[data-slot="tour-count"]').textContent(),
  ];

  async function firstStart(files: FileInfo[]) {
    const app = await h.open(browserScenario(files, {}, {}));
    await browserShown(app);
    await card(app).waitFor();
    return app;
  }

  it("walks an empty workspace through steps 1 and 3, skipping the missing search, and stores Done", async () => {
    const app = await firstStart([]);
    expect(await app.page.getByRole("dialog", { name: "Upload your first file" }).count()).toBe(1);
    expect(await step(app)).toEqual(["Upload your first file", "1 of 3"]);
    expect(await card(app).getByText("Files are encrypted on your machine before leaving it.", { exact: false }).count()).toBe(1);
    await card(app).getByRole("button", { name: "Next" }).click();
    await expect.poll(() => step(app)).toEqual(["Need help?", "3 of 3"]);
    expect(await card(app).locator("p").nth(1).textContent()).toBe(
      "Click the T logo any time to open About + version info. Press ⌘? to see all keyboard shortcuts.",
    );
    expect(await stored(app)).toBe(null);
    await card(app).getByRole("button", { name: "Done" }).click();
    await card(app).waitFor({ state: "detached" });
    expect(await stored(app)).toBe("true");
    expect(await app.page.locator('[data-slot="tour-dim"]').count()).toBe(0);
    await app.page.close();
  });

  it("shows the search step beside the search field when files are listed, and lets clicks through the dim layer", async () => {
    const app = await firstStart([file("plan.pdf")]);
    // A member who joined a workspace with files has no first file to upload.
    expect(await step(app)).toEqual(["Upload a file", "1 of 3"]);
    await card(app).getByRole("button", { name: "Next" }).click();
    await expect.poll(() => step(app)).toEqual(["Search across the workspace", "2 of 3"]);
    const target = await app.page.locator('[data-tour="search"]').boundingBox();
    const box = await card(app).boundingBox();
    expect(box!.y).toBeCloseTo(target!.y + target!.height + 12, 0);
    expect(box!.width).toBe(280);
    // The page under the dim layer still takes clicks.
    await app.page.getByRole("button", { name: "Refresh", exact: true }).click();
    await expect.poll(async () => (await callsOf(app, "list_files")).length).toBeGreaterThan(1);
    await app.page.close();
  });

  it.each([
    ["Skip", (app: AppPage) => card(app).getByRole("button", { name: "Skip", exact: true }).click()],
    ["the corner button", (app: AppPage) => card(app).getByRole("button", { name: "Skip tour" }).click()],
  ])("stores its completion when skipped with %s, and a later start shows no tour", async (_, skip) => {
    const app = await firstStart([]);
    await skip(app);
    await card(app).waitFor({ state: "detached" });
    expect(await stored(app)).toBe("true");
    await app.page.close();
    const again = await h.open(browserScenario([], {}, { [TOUR_KEY]: "true" }));
    await browserShown(again);
    await expect.poll(async () => (await callsOf(again, "list_files")).length).toBe(1);
    await again.page.getByText("Welcome to your vault").waitFor();
    expect(await card(again).count()).toBe(0);
    await again.page.close();
  });

  it("takes the focus; the page's keys work while it shows, and Escape skips only the tour", async () => {
    const app = await firstStart([file("a.txt"), file("b.txt")]);
    await expect.poll(() => app.page.evaluate(() => document.activeElement?.textContent)).toBe("Next");
    // A teammate's new file comes with Ctrl+R while the card shows.
    await app.answer("list_files", { value: [file("a.txt"), file("b.txt"), file("c.txt")] });
    await app.page.keyboard.press("Control+r");
    await expect.poll(() => lists(app)).toBe(2);
    await app.page.getByText("c.txt").waitFor();
    for (const [keys, opened] of [
      ["Control+?", "[data-shortcuts-dialog]"],
      ["Control+Comma", "[data-settings-dialog]"],
    ] as const) {
      await card(app).getByRole("button", { name: "Next" }).focus();
      await app.page.keyboard.press(keys);
      await app.page.locator(opened).waitFor();
      await app.page.keyboard.press("Escape");
      await app.page.locator(opened).waitFor({ state: "detached" });
      await card(app).waitFor();
    }
    expect(await stored(app)).toBe(null);
    await app.page.keyboard.press("ArrowDown");
    await expect.poll(() => focusedIndex(app)).toBe("0");
    expect(await card(app).count()).toBe(1);
    await app.page.keyboard.press("Escape");
    await expect.poll(() => card(app).count()).toBe(0);
    expect(await stored(app)).toBe("true");
    // That Escape was the tour's alone: the list focus stays.
    expect(await focusedIndex(app)).toBe("0");
    await app.page.close();
  });

  it("holds the card inside a small window and places it again on resize", async () => {
    const app = await firstStart([]);
    await card(app).getByRole("button", { name: "Next" }).click();
    await expect.poll(() => step(app)).toEqual(["Need help?", "3 of 3"]);
    // The About tile sits at the left: the card is pushed in to the margin.
    expect((await card(app).boundingBox())!.x).toBe(8);
    await app.page.setViewportSize({ width: 250, height: 120 });
    await expect.poll(async () => {
      const b = (await card(app).boundingBox())!;
      return [b.x, b.y];
    }).toEqual([8, 8]);
    await app.page.setViewportSize({ width: 1200, height: 800 });
    await app.page.close();
  });
});
