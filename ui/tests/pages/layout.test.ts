// The file browser at the smallest window the application opens (800×600)
// and at its default size: nothing reaches past the window's right edge, the
// folder bar keeps the selected chip and "New" in view, and the sync text
// stays on one line.
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { startHarness, type AppPage, type Harness } from "../support/harness";
import { connected, file, indicator, listing, rowsShown } from "./file-browser-fixtures";

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

const FOLDERS = Array.from({ length: 12 }, (_, i) => `Quarterly reports ${String(i + 1).padStart(2, "0")}`);

// The parts of the page that stick out of the window or out of the bar, by
// what they are.
async function overflow(app: AppPage, width: number) {
  return app.page.evaluate((w) => {
    const out: string[] = [];
    if (document.documentElement.scrollWidth > w) out.push("page scrolls sideways: " + document.documentElement.scrollWidth);
    const strip = document.querySelector<HTMLElement>('[data-slot="folder-strip"]')!.getBoundingClientRect();
    const inside = (el: Element | null, what: string, box: { left: number; right: number }) => {
      if (!el) return out.push(what + " missing");
      const r = el.getBoundingClientRect();
      if (r.left < box.left - 0.5 || r.right > box.right + 0.5) out.push(what + ` at ${r.left}-${r.right}`);
    };
    inside(document.querySelector('[aria-pressed="true"]')?.closest("[data-folder]") ?? null, "selected chip", strip);
    inside(document.querySelector('[aria-label="Create new folder"]'), "New", { left: 0, right: w });
    for (const b of document.querySelectorAll('[data-slot="browser-header"] button')) {
      inside(b, "header button " + (b.getAttribute("aria-label") ?? b.textContent), { left: 0, right: w });
    }
    // The title with the sync text and the buttons never overlap.
    const title = document.querySelector('[data-slot="header-title"]')!.getBoundingClientRect();
    const buttons = document.querySelector('[data-slot="header-actions"]')!.getBoundingClientRect();
    const sameRow = title.top < buttons.bottom && buttons.top < title.bottom;
    if (sameRow && title.right > buttons.left) out.push(`title ends at ${title.right} under the buttons from ${buttons.left}`);
    const sync = document.querySelector<HTMLElement>('[data-slot="sync-indicator"]')!;
    if (sync.getClientRects().length !== 1 || sync.getBoundingClientRect().height > 20) out.push("sync text wraps");
    return out;
  }, width);
}

describe("at 800×600 and 1200×800", () => {
  it.each([
    [800, 600],
    [1200, 800],
  ])("%i×%i: header, folder bar and sync text fit", async (width, height) => {
    const files = FOLDERS.map((folder, i) => file(`file-${i}.txt`, { folder }));
    const app = await h.open(connected(listing([file("root.txt"), ...files])));
    await app.page.setViewportSize({ width, height });
    await rowsShown(app);
    await expect.poll(() => indicator(app).getAttribute("data-state")).toBe("synced");
    expect(await overflow(app, width)).toEqual([]);

    // A new folder goes last in the bar and is selected: it scrolls into
    // view; so does "All Files" when picked again without scrolling to it.
    await app.page.getByRole("button", { name: "Create new folder" }).click();
    await app.page.locator("#newFolderName").fill("Zeta archive");
    await app.page.locator("#newFolderName").press("Enter");
    await expect.poll(() => app.page.locator('[data-folder="Zeta archive"] button').first().getAttribute("aria-pressed")).toBe("true");
    await expect.poll(() => overflow(app, width)).toEqual([]);
    await app.page.locator('[data-folder=""] button').dispatchEvent("click");
    await expect.poll(() => app.page.locator('[data-folder=""] button').getAttribute("aria-pressed")).toBe("true");
    await expect.poll(() => overflow(app, width)).toEqual([]);
    await app.page.close();
  });
});

describe("a folder's chip", () => {
  it("cuts a long name with an ellipsis, shows it whole under the chip on hover and focus, and the selected chip stays in view as the window narrows", async () => {
    const long = "Client deliverables for the northern region 2025 and beyond";
    const files = [file("root.txt"), file("plan.pdf", { folder: long }), ...FOLDERS.map((folder, i) => file(`file-${i}.txt`, { folder }))];
    const app = await h.open(connected(listing(files)));
    await app.page.setViewportSize({ width: 1200, height: 800 });
    await rowsShown(app);
    const chip = (folder: string) => app.page.locator(`[data-folder="${folder}"] button`).first();
    const cut = (folder: string) =>
      chip(folder)
        .locator('[data-slot="folder-name"]')
        .evaluate((el) => el.scrollWidth > el.clientWidth && getComputedStyle(el).textOverflow === "ellipsis");
    const tip = app.page.getByRole("tooltip");
    expect(await cut(long)).toBe(true);
    expect(await chip(long).getAttribute("aria-pressed")).toBe("false");
    await chip(long).focus();
    await expect.poll(() => tip.textContent()).toBe(long);
    const [tipBox, chipBox] = [await tip.boundingBox(), await chip(long).boundingBox()];
    expect(tipBox!.y).toBeGreaterThanOrEqual(chipBox!.y + chipBox!.height);
    await chip(long).blur();
    await expect.poll(() => tip.count()).toBe(0);
    await chip(long).hover();
    await expect.poll(() => tip.textContent()).toBe(long);
    // A name that fits is shown whole, with no tip.
    expect(await cut(FOLDERS[0])).toBe(false);
    await chip(FOLDERS[0]).hover();
    await app.settled();
    expect(await tip.count()).toBe(0);

    await chip(FOLDERS[11]).click();
    await expect.poll(() => chip(FOLDERS[11]).getAttribute("aria-pressed")).toBe("true");
    await app.page.setViewportSize({ width: 800, height: 600 });
    await expect.poll(() => overflow(app, 800)).toEqual([]);
    await app.page.setViewportSize({ width: 1200, height: 800 });
    await app.page.close();
  });
});
