// The file browser at the smallest window the application opens (800×600)
// and at its default size: nothing reaches past the window's right edge, the
// folder bar keeps the selected chip and "New" in view, and the sync text
// stays on one line. Tooltips never take a click nor cover their control;
// dialogs and toasts holding a long name fit the window, and toasts leave
// the list's rows clear.
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { refusal } from "../support/fake-shell";
import { startHarness, type AppPage, type Harness } from "../support/harness";
import { connected, file, foldersOf, indicator, listing, rowsShown } from "./file-browser-fixtures";
import { argsOf, menu, pause, row, ticking } from "./lock-fixtures";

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

// A name of 246 characters without a space, as a file system allows.
const LONG = "Northern_region_deliverables_".repeat(8).slice(0, 241) + ".docx";

interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}
const overlaps = (a: Box, b: Box) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
const insideWindow = (b: Box, width: number, height: number) => b.x >= 0 && b.y >= 0 && b.x + b.width <= width && b.y + b.height <= height;

describe("tooltips at 800×600", () => {
  it("stay inside the window, cover neither their control nor its menu, and the first click acts", async () => {
    const files = [file(LONG), ...Array.from({ length: 6 }, (_, i) => file(`file-${i}.txt`))];
    const app = await h.open(
      connected(listing(files), { checkout_file: { value: { path: "/home/ana/.tavilund/x", kept_copy: null } }, reveal_file: { value: null } }),
    );
    await app.page.setViewportSize({ width: 800, height: 600 });
    await rowsShown(app);
    const tip = app.page.getByRole("tooltip");
    const name = row(app, LONG).locator('[data-slot="file-name"]');
    const edit = row(app, LONG).getByRole("button", { name: "Edit", exact: true });

    await name.hover();
    await expect.poll(() => tip.textContent()).toBe(LONG);
    const tipBox = (await tip.boundingBox())!;
    expect(insideWindow(tipBox, 800, 600)).toBe(true);
    expect(overlaps(tipBox, (await name.boundingBox())!)).toBe(false);
    expect(overlaps(tipBox, (await edit.boundingBox())!)).toBe(false);
    expect(await tip.evaluate((el) => getComputedStyle(el).pointerEvents)).toBe("none");
    // The first click on Edit checks the file out.
    await edit.click();
    await expect.poll(() => argsOf(app, "checkout_file")).toHaveLength(1);

    const actions = row(app, "file-0.txt").getByRole("button", { name: "Actions" });
    await actions.hover();
    await expect.poll(() => tip.textContent()).toBe("More actions (or right-click row)");
    const moreTip = (await tip.boundingBox())!;
    expect(overlaps(moreTip, (await actions.boundingBox())!)).toBe(false);
    await actions.click();
    const first = app.page.getByRole("menuitem", { name: "Edit (keep locked)" });
    await first.waitFor();
    expect(await tip.count()).toBe(0);
    expect(overlaps(moreTip, (await first.boundingBox())!)).toBe(false);
    await first.click();
    await expect.poll(() => argsOf(app, "checkout_file")).toHaveLength(2);
    expect((await argsOf(app, "checkout_file"))[1]).toEqual({ fileId: files[1].file_id, lockType: "indefinite" });
    await app.page.close();
  });
});

// Whether the open dialog lies inside the window with nothing of it reaching
// past its own edges, and its footer's buttons can be reached.
async function dialogFits(app: AppPage, width: number, height: number): Promise<string[]> {
  const d = app.page.locator('[data-slot="dialog-content"]');
  const out: string[] = [];
  const box = (await d.boundingBox())!;
  if (!insideWindow(box, width, height)) out.push(`dialog at ${JSON.stringify(box)}`);
  // Nothing in it reaches past its edges, nor holds text wider than itself
  // (unless it cuts it on purpose, with an ellipsis).
  const wide = await d.evaluate((el) => {
    const r = el.getBoundingClientRect();
    const overflows = (e: HTMLElement) =>
      e.clientWidth > 0 && e.scrollWidth > e.clientWidth + 1 && getComputedStyle(e).overflowX === "visible";
    return [...el.querySelectorAll<HTMLElement>("*")]
      .filter((e) => e.getBoundingClientRect().right > r.right + 0.5 || overflows(e))
      .map((e) => e.tagName + " " + (e.getAttribute("data-slot") ?? ""));
  });
  if (wide.length > 0) out.push("wider than the dialog: " + wide.join(", "));
  for (const b of await d.locator('[data-slot="dialog-footer"] button').all()) {
    await b.scrollIntoViewIfNeeded();
    const r = (await b.boundingBox())!;
    if (!insideWindow(r, width, height)) out.push(`button ${await b.textContent()} at ${JSON.stringify(r)}`);
  }
  return out;
}

describe("a long name at 800×600", () => {
  const folders = Array.from({ length: 14 }, (_, i) => `Folder ${i} ` + "of_the_northern_region_".repeat(4));
  const files = [file(LONG), ...folders.map((folder, i) => file(`f${i}.txt`, { folder }))];

  it.each([
    ["Move", "Move to..."],
    ["Delete", "Delete"],
    ["History", "History"],
  ])("the %s dialog fits the window and wraps the name", async (_what, entry) => {
    const app = await h.open(connected({ files: { value: files }, folders: { value: foldersOf(files) } }, { get_file_history: { value: [] } }));
    await app.page.setViewportSize({ width: 800, height: 600 });
    await rowsShown(app);
    await menu(app, LONG, entry);
    await app.page.locator('[data-slot="dialog-content"]').waitFor();
    expect(await dialogFits(app, 800, 600)).toEqual([]);
    await app.page.close();
  });

  it("the question about kept edits fits the window, its buttons reachable", async () => {
    const refused = `Your copy of '${LONG}' has edits that were never checked in. Checking it out again would replace them.`;
    const app = await h.open(connected(listing([file(LONG)]), { checkout_file: refusal(refused, "unsaved_edits", { name: LONG }) }));
    await app.page.setViewportSize({ width: 800, height: 600 });
    await rowsShown(app);
    await row(app, LONG).getByRole("button", { name: "Edit", exact: true }).click();
    await app.page.locator('[data-dialog="keep-copy"]').waitFor();
    expect(await dialogFits(app, 800, 600)).toEqual([]);
    await app.page.close();
  });

  it("a toast cuts it, leaves the list's rows clear and closes by its button", async () => {
    const text = `A file named '${LONG}' already exists in the root folder. Rename it before uploading.`;
    const rows = Array.from({ length: 12 }, (_, i) => file(`file-${String(i).padStart(2, "0")}.txt`));
    const app = await h.open(connected(listing(rows), { "plugin:dialog|open": { value: "/data/x" }, upload_file: refusal(text, "name_taken", { name: LONG }) }), {
      clock: true,
    });
    await app.page.setViewportSize({ width: 800, height: 600 });
    await rowsShown(app);
    const list = app.page.locator('[data-slot="file-list"]');
    const fullHeight = (await list.boundingBox())!.height;
    // The page's time moves only in the polls' steps from here on: the
    // toast's own time runs out only when the test lets it.
    await pause(app);
    await app.page.locator("header").getByRole("button", { name: "Upload File" }).click();
    const toast = app.page.locator("[data-sonner-toast]").filter({ hasText: "already exists" });
    await expect.poll(ticking(app, () => toast.count())).toBe(1);
    const title = toast.locator("[data-title]");
    expect(await title.evaluate((el) => el.scrollWidth <= el.clientWidth)).toBe(true);
    // The name stays on one line, cut, whole in its tooltip.
    const name = toast.locator('[data-slot="toast-name"] span');
    expect(await name.evaluate((el) => el.scrollWidth > el.clientWidth && getComputedStyle(el).textOverflow === "ellipsis")).toBe(true);
    expect(await name.getAttribute("data-tooltip")).toBe(LONG);
    // Once the toast has settled in its place, the list ends above it.
    await expect
      .poll(async () => {
        const [l, t] = [(await list.boundingBox())!, (await toast.boundingBox())!];
        return insideWindow(t, 800, 600) && l.y + l.height <= t.y;
      })
      .toBe(true);
    await toast.locator("[data-close-button]").click();
    await expect.poll(ticking(app, () => toast.count())).toBe(0);
    await expect.poll(async () => (await list.boundingBox())!.height).toBe(fullHeight);
    await app.page.close();
  });
});

describe("toasts that take much of an 800×600 window", () => {
  it("leave the list at least three rows, the focused Edit among them in view", async () => {
    const rows = Array.from({ length: 12 }, (_, i) => file(`file-${String(i).padStart(2, "0")}.txt`));
    const long = "S3 error: S3 operation failed: HTTP 400 — " + "<Error><Code>Odd</Code><Message>Nothing could be done.</Message></Error> ".repeat(30);
    const app = await h.open(
      connected(listing(rows), { "plugin:dialog|open": { value: "/data/x" }, upload_file: refusal(long, "storage", { cause: "answer", status: 400, code: "Odd" }) }),
    );
    await app.page.setViewportSize({ width: 800, height: 600 });
    await rowsShown(app);
    for (let i = 0; i < 3; i++) await app.page.locator("header").getByRole("button", { name: "Upload File" }).click();
    await expect.poll(() => app.page.locator("[data-sonner-toast]").count()).toBe(3);
    const list = app.page.locator('[data-slot="file-list"]');
    await expect.poll(async () => (await list.boundingBox())!.height).toBeGreaterThanOrEqual(3 * 68);
    // Every toast stays inside the window.
    for (const t of await app.page.locator("[data-sonner-toast]").all()) {
      await expect.poll(async () => { const b = (await t.boundingBox())!; return b.y >= 0 && b.y + b.height <= 600; }).toBe(true);
    }
    await row(app, "file-00.txt").getByRole("button", { name: "Edit", exact: true }).focus();
    const edit = await row(app, "file-00.txt").getByRole("button", { name: "Edit", exact: true }).boundingBox();
    expect(edit!.y + edit!.height).toBeLessThanOrEqual(600);
    await app.page.close();
  });
});
