// What the file browser shows of a listing: empty states, folders, search,
// sort, rows and their menus, Who's Editing, the list keys and the theme.
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import type { FileInfo } from "../../src/lib/api";
import { startHarness, type AppPage, type Harness, type PageClock } from "../support/harness";
import { browserShown, connected, file, listing, rowNames, rowsShown, tooltipOf } from "./file-browser-fixtures";

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

const LOCKED_AT = "2025-03-12T15:07:00+00:00";

async function openWith(files: FileInfo[], answers = {}, clock?: PageClock): Promise<AppPage> {
  const app = await h.open(connected(listing(files), answers), { clock });
  await browserShown(app);
  await app.page.locator('[data-slot="files-loading"]').waitFor({ state: "detached" });
  return app;
}

const search = (app: AppPage) => app.page.getByRole("textbox", { name: "Search files" });
const focusedIndex = (app: AppPage) =>
  app.page.evaluate(() => document.querySelector<HTMLElement>("[data-focused]")?.dataset.index ?? null);
const badge = (app: AppPage, name: string) =>
  app.page.getByRole("tab", { name: new RegExp("^" + name) }).locator('[data-slot="badge"]');

describe("the empty states", () => {
  it.each([
    {
      name: "an empty workspace",
      files: [] as FileInfo[],
      title: "Welcome to your vault",
      text: "Drag a folder or a flash drive onto this window to upload everything at once. Files are encrypted on this machine before leaving it. Re-uploading the same source is a safe no-op — duplicates are detected by content.",
      buttons: ["Upload File", "Upload Folder", "Invite a teammate"],
      tip: true,
    },
    {
      name: "a root without files while folders hold some",
      files: [file("plan.pdf", { folder: "Reports" }), file("b.txt", { folder: "Misc" })],
      title: "Your vault is empty",
      text: "Upload files to start collaborating securely. Everything is encrypted before it leaves your machine.",
      buttons: ["Upload File", "Upload Folder"],
      tip: false,
    },
  ])("$name", async ({ files, title, text, buttons, tip }) => {
    const app = await openWith(files);
    const state = app.page.locator('[data-slot="empty-state"]');
    await state.waitFor();
    expect(await state.locator("h2").textContent()).toBe(title);
    expect(await state.locator("p").first().textContent()).toBe(text);
    expect(await state.getByRole("button").allTextContents()).toEqual(buttons);
    const tips = await state.getByText("Tip: drop a folder.", { exact: false }).count();
    expect(tips).toBe(tip ? 1 : 0);
    if (tip) {
      expect(await state.locator("p").last().textContent()).toBe(
        "Tip: drop a folder. Tavilund walks it recursively, encrypts every file, and reports per-file outcomes — no duplicates, no surprises.",
      );
    }
    // No search field in an empty folder; the root's count is shown at 0.
    expect(await search(app).count()).toBe(0);
    expect(await app.page.locator('[data-folder=""] [data-slot="folder-count"]').textContent()).toBe("0");
    expect(await badge(app, "Files").count()).toBe(files.length > 0 ? 1 : 0);
    if (files.length > 0) expect(await badge(app, "Files").textContent()).toBe(String(files.length));
    expect(app.errors).toEqual([]);
    await app.page.close();
  });

  it("a folder that leaves the bar at a later listing takes the view back to All Files", async () => {
    const plan = file("plan.pdf", { folder: "Reports" });
    const app = await h.open(
      connected({
        files: [{ value: [plan, file("root.txt")] }, { value: [{ ...plan, folder: "" }, file("root.txt")] }],
        folders: [{ value: ["Reports"] }, { value: [] }],
      }),
    );
    await rowsShown(app);
    await app.page.locator('[data-folder="Reports"] button').first().click();
    await expect.poll(() => rowNames(app)).toEqual(["plan.pdf"]);
    await app.page.getByRole("button", { name: "Refresh" }).click();
    await expect.poll(() => rowNames(app)).toEqual(["plan.pdf", "root.txt"]);
    expect(await app.page.locator('[data-folder=""] > button').getAttribute("aria-pressed")).toBe("true");
    expect(await app.page.locator('[data-slot="empty-state"]').count()).toBe(0);
    // A search finds the root's files.
    await search(app).fill("root");
    await expect.poll(() => rowNames(app)).toEqual(["root.txt"]);
    await app.page.close();
  });
});

describe("the folder bar", () => {
  it("counts each folder's files, selects a folder, and deletes through its cross without selecting it", async () => {
    const files = [
      file("a.txt"),
      file("b.txt"),
      file("plan.pdf", { folder: "Reports" }),
      file("q1.xlsx", { folder: "Reports" }),
      file("q2.xlsx", { folder: "Reports" }),
      file("logo.png", { folder: "Art" }),
    ];
    const app = await openWith(files);
    const counts = await app.page.evaluate(() =>
      [...document.querySelectorAll<HTMLElement>("[data-folder]")].map((f) => [
        f.dataset.folder,
        f.querySelector("button")!.textContent,
      ]),
    );
    expect(counts).toEqual([
      ["", "All Files2"],
      ["Art", "Art1"],
      ["Reports", "Reports3"],
    ]);
    expect(await badge(app, "Files").textContent()).toBe("6");
    expect(await rowNames(app)).toEqual(["a.txt", "b.txt"]);
    // What the root's count counts, beside the tab's total.
    await app.page.locator('[data-folder=""] > button').hover();
    await expect.poll(() => app.page.locator('[data-slot="tooltip"]').textContent()).toBe("2 files outside any folder, 6 files in all");
    await app.page.mouse.move(0, 0);

    await app.page.locator('[data-folder="Reports"] button').first().click();
    await expect.poll(() => rowNames(app)).toEqual(["plan.pdf", "q1.xlsx", "q2.xlsx"]);
    expect(await app.page.locator('[data-folder="Reports"] button').first().getAttribute("aria-pressed")).toBe("true");

    // The cross is a button of its own, by mouse and by keyboard: it asks
    // about that folder and leaves the open one open.
    const cross = app.page.getByRole("button", { name: "Delete folder Art" });
    const asked = app.page.getByRole("dialog", { name: "Delete Folder" });
    await cross.focus();
    await app.page.keyboard.press("Enter");
    await asked.getByText('"Art" contains 1 file(s). What would you like to do?').waitFor();
    await app.page.keyboard.press("Escape");
    await asked.waitFor({ state: "detached" });
    await cross.click({ force: true });
    await asked.waitFor();
    await asked.getByRole("button", { name: "Cancel" }).click();
    await asked.waitFor({ state: "detached" });
    expect(await rowNames(app)).toEqual(["plan.pdf", "q1.xlsx", "q2.xlsx"]);
    expect(await app.page.getByRole("button", { name: "Create new folder" }).textContent()).toBe("New");
    await app.page.getByRole("button", { name: "All Files" }).click();
    await expect.poll(() => rowNames(app)).toEqual(["a.txt", "b.txt"]);
    await app.page.close();
  });
});

describe("search", () => {
  const FILES = [
    file("report.txt"),
    file("Report final.txt"),
    file("budget.xlsx"),
    file("İstanbul trip.md"),
    file("<img src=x onerror=alert(1)>.txt"),
  ];

  it.each<[string, string, string[], string[]]>([
    ["capitals match lower case", "REPORT", ["Report final.txt", "report.txt"], ["Report", "report"]],
    ["a trailing space counts for the filter, not the mark", "report ", ["Report final.txt"], ["Report"]],
    ["spaces alone filter nothing", "   ", ["<img src=x onerror=alert(1)>.txt", "budget.xlsx", "İstanbul trip.md", "Report final.txt", "report.txt"], []],
    ["a name whose lower case is longer is marked where it matches", "stan", ["İstanbul trip.md"], ["stan"]],
    ["markup in a name is plain text", "<img", ["<img src=x onerror=alert(1)>.txt"], ["<img"]],
  ])("%s", async (_name, query, shown, marked) => {
    const app = await openWith(FILES);
    await search(app).fill(query);
    await expect.poll(() => rowNames(app)).toEqual(shown);
    const marks = await app.page.locator('[data-slot="file-name"] mark').allTextContents();
    expect(marks).toEqual(marked);
    expect(await app.page.locator('[data-slot="file-list"] img').count()).toBe(0);
    await app.page.close();
  });

  it("that matches nothing says so with the query as typed", async () => {
    const app = await openWith(FILES);
    await search(app).fill(" zzz ");
    await app.page.locator('[data-slot="no-match"]').waitFor();
    expect(await app.page.locator('[data-slot="no-match"]').textContent()).toBe('No files match " zzz "');
    expect(await app.page.locator('[data-slot="file-row"]').count()).toBe(0);
    expect(await search(app).getAttribute("placeholder")).toBe("Search files... (Ctrl+K)");
    await app.page.close();
  });
});

describe("sorting", () => {
  it("by status puts the member's edits first, then others', expired locks and available files", async () => {
    const files = [
      file("a-free.txt"),
      file("b-expired.txt", { status: "LockedExpired", locked_by: "Cy", locked_at: LOCKED_AT }),
      file("c-mine.txt", { status: "LockedByYou", locked_at: LOCKED_AT }),
      file("d-theirs.txt", { status: "LockedByOther", locked_by: "Bo", locked_at: LOCKED_AT }),
      file("e-free.txt"),
    ];
    const app = await openWith(files);
    expect(await rowNames(app)).toEqual(["a-free.txt", "b-expired.txt", "c-mine.txt", "d-theirs.txt", "e-free.txt"]);
    const menu = async () => {
      await app.page.getByRole("button", { name: "Sort" }).click();
      return app.page.getByRole("menuitem");
    };
    expect(await (await menu()).allTextContents()).toEqual(["Name•", "Date", "Size", "Status"]);
    await app.page.getByRole("menuitem", { name: "Status" }).click();
    await expect
      .poll(() => rowNames(app))
      .toEqual(["c-mine.txt", "d-theirs.txt", "b-expired.txt", "a-free.txt", "e-free.txt"]);
    expect(await (await menu()).allTextContents()).toEqual(["Name", "Date", "Size", "Status•"]);
    await app.page.keyboard.press("Escape");
    await app.page.close();
  });
});

describe("rows", () => {
  it.each([
    {
      status: "Available",
      extra: {},
      badges: ["Available"],
      primary: "Edit",
      leading: "Edit (keep locked)",
    },
    {
      status: "LockedByYou",
      extra: { locked_at: LOCKED_AT },
      badges: ["You are editing", "Modified"],
      primary: "Save & Release",
      leading: "Discard & Release",
    },
    {
      status: "LockedByOther",
      extra: { locked_by: "𝒜lex <b>Lind</b>", locked_at: LOCKED_AT, expires_at: null, lock_type: "Indefinite" },
      badges: ["𝒜Being edited by 𝒜lex <b>Lind</b>"],
      primary: null,
      leading: "Break lock",
    },
    {
      status: "LockedExpired",
      extra: { locked_by: "Cy", locked_at: LOCKED_AT },
      badges: ["Lock expired (Cy)"],
      primary: null,
      leading: "Break lock",
    },
    {
      status: "LockedExpired",
      extra: { locked_by: "", locked_at: LOCKED_AT },
      badges: ["Lock expired"],
      primary: null,
      leading: "Break lock",
    },
  ] as const)("$status $extra.locked_by: badges, button and both menus", async ({ status, extra, badges, primary, leading }) => {
    const f = file("report.docx", { status, size: 1280, version: 3, uploaded_by: "Bo", ...extra } as Partial<FileInfo>);
    const app = await openWith([f], { check_modified_files: { value: [f.file_id] } });
    await rowsShown(app);
    const row = app.page.locator('[data-slot="file-row"]');
    await expect.poll(() => row.locator('[data-slot="lock-badge"] [data-slot="badge"]').allTextContents()).toEqual(badges);
    const meta = await row.locator('[data-slot="file-meta"] > span').allTextContents();
    expect(meta.slice(0, 3)).toEqual(["1.3 KB", "v3", "by Bo"]);
    const buttons = (await row.getByRole("button").allTextContents()).filter((t) => t !== "Actions");
    expect(buttons).toEqual(primary ? [primary] : []);
    expect(await tooltipOf(app, row.getByRole("button", { name: "Actions" }))).toBe("More actions (or right-click row)");
    expect(await row.locator("b").count()).toBe(0);

    const items = [leading, "View (read-only)", "History", "Move to...", "Delete"];
    await row.getByRole("button", { name: "Actions" }).click();
    expect(await app.page.getByRole("menuitem").allTextContents()).toEqual(items);
    await app.page.keyboard.press("Escape");
    await app.page.getByRole("menu").waitFor({ state: "detached" });
    await row.click({ button: "right" });
    expect(await app.page.getByRole("menuitem").allTextContents()).toEqual(items);
    await app.page.keyboard.press("Escape");
    await app.page.close();
  });

  it("show the age with the full time as tooltip, and nothing for a time that does not parse", async () => {
    const now = Date.now();
    const recent = new Date(now - 120_000).toISOString().replace("Z", "+00:00");
    // The page's clock is held at the moment the age was taken from, however
    // long the page takes to open.
    const app = await openWith(
      [
        file("a.txt", { uploaded_at: recent }),
        file("b.txt", { uploaded_at: "2025-03-12T15:07:00.123456789+00:00" }),
        file("c.txt", { uploaded_at: "not a time" }),
      ],
      {},
      { pausedAt: now },
    );
    const ages = await app.page.evaluate(() =>
      [...document.querySelectorAll<HTMLElement>('[data-slot="file-age"]')].map((a) => [a.textContent, a.getAttribute("data-tooltip") ?? ""]),
    );
    expect(ages[0][0]).toBe("2 minutes ago");
    expect(ages[1][0]).toMatch(/^Mar 1[23], 2025$/);
    expect(ages[1][1]).toMatch(/^Mar 1[23], 2025, \d{1,2}:\d{2}\s?[AP]M$/);
    expect(ages[2]).toEqual(["", ""]);
    await app.page.close();
  });
});

describe("Who's Editing", () => {
  it("shows one card per locked file of every folder, in listing order", async () => {
    const now = Date.now();
    const files = [
      file("free.txt"),
      file("mine.docx", { status: "LockedByYou", locked_at: new Date(now - 30 * 60_000).toISOString() }),
      file("theirs.xlsx", { folder: "Reports", status: "LockedByOther", locked_by: " bo", locked_at: LOCKED_AT }),
      file("own-expired.md", { status: "LockedExpired", locked_by: "Ana", locked_at: LOCKED_AT }),
      file("nameless.txt", { status: "LockedByOther", locked_by: "  ", locked_at: null }),
      file("astral.txt", { status: "LockedByOther", locked_by: "𝒜lex" }),
    ];
    // The page's clock is held at the moment the lock's age was taken from.
    const app = await openWith(files, {}, { pausedAt: now });
    expect(await badge(app, "Who's Editing").textContent()).toBe("5");
    await app.page.getByRole("tab", { name: /^Who's Editing/ }).click();
    const cards = await app.page.evaluate(() =>
      [...document.querySelectorAll<HTMLElement>('[data-slot="editor-card"]')].map((c) => [
        c.querySelector("[aria-hidden]")!.textContent,
        c.querySelector('[data-slot="editor-line"]')!.previousElementSibling!.textContent,
        c.querySelector('[data-slot="editor-line"]')!.textContent,
        c.querySelector("button")!.textContent,
      ]),
    );
    expect(cards).toEqual([
      ["Y", "mine.docx", "You · Editing · since 30 minutes ago", "Save & Release"],
      ["B", "theirs.xlsx", " bo · Editing · since " + cards[1][2]!.split(" · since ")[1], "Break lock"],
      ["A", "own-expired.md", "Ana · Lock expired · since " + cards[2][2]!.split(" · since ")[1], "Break lock"],
      ["?", "nameless.txt", "   · Editing", "Break lock"],
      ["𝒜", "astral.txt", "𝒜lex · Editing", "Break lock"],
    ]);
    expect(cards[1][2]).toMatch(/ · since Mar 1[23], 2025$/);
    await app.page.close();
  });

  it("says so when nobody edits anything", async () => {
    const app = await openWith([file("a.txt")]);
    expect(await badge(app, "Who's Editing").count()).toBe(0);
    await app.page.getByRole("tab", { name: "Who's Editing" }).click();
    await app.page.getByText("Nobody is editing any files right now.").waitFor();
    await app.page.close();
  });
});

describe("the list keys", () => {
  const many = (n: number) => Array.from({ length: n }, (_, i) => file(`file-${String(i).padStart(3, "0")}.txt`));

  it("move the focus without wrapping, and clear it before the search on Escape", async () => {
    const app = await openWith(many(8));
    const keys = app.page.keyboard;
    await keys.press("ArrowUp");
    await expect.poll(() => focusedIndex(app)).toBe("7");
    await keys.press("ArrowDown");
    expect(await focusedIndex(app)).toBe("7");
    await keys.press("Home");
    await expect.poll(() => focusedIndex(app)).toBe("0");
    await keys.press("ArrowUp");
    expect(await focusedIndex(app)).toBe("0");
    await keys.press("End");
    await keys.press("ArrowUp");
    await keys.press("ArrowUp");
    await expect.poll(() => focusedIndex(app)).toBe("5");

    // Arrow keys typed in the search field move its text cursor only.
    await search(app).fill("file");
    await search(app).press("ArrowDown");
    await search(app).press("Home");
    expect(await focusedIndex(app)).toBe("5");
    await search(app).fill("1.txt");
    await expect.poll(() => rowNames(app)).toEqual(["file-001.txt"]);
    await expect.poll(() => focusedIndex(app)).toBe("0");

    // Escape: first the focus, then the search, and the field loses focus.
    await search(app).press("Escape");
    await expect.poll(() => focusedIndex(app)).toBe(null);
    expect(await search(app).inputValue()).toBe("1.txt");
    await search(app).press("Escape");
    await expect.poll(() => search(app).inputValue()).toBe("");
    expect(await app.page.evaluate(() => document.activeElement?.tagName)).toBe("BODY");
    await app.page.close();
  });

  it("follow a shrinking list to its last row", async () => {
    const app = await openWith([...many(6), file("zz-special-1.txt"), file("zz-special-2.txt")]);
    await app.page.keyboard.press("Home");
    for (let i = 0; i < 5; i++) await app.page.keyboard.press("ArrowDown");
    await expect.poll(() => focusedIndex(app)).toBe("5");
    await search(app).fill("special");
    await expect.poll(() => rowNames(app)).toEqual(["zz-special-1.txt", "zz-special-2.txt"]);
    await expect.poll(() => focusedIndex(app)).toBe("1");
    await search(app).fill("nothing like it");
    await app.page.locator('[data-slot="no-match"]').waitFor();
    await search(app).fill("");
    await expect.poll(() => rowNames(app)).toHaveLength(8);
    expect(await focusedIndex(app)).toBe(null);
    await app.page.close();
  });

  it("leave an open menu its own arrows and Escape", async () => {
    const app = await openWith(many(3));
    await app.page.getByRole("button", { name: "Sort" }).click();
    await app.page.getByRole("menu").waitFor();
    await app.page.keyboard.press("ArrowDown");
    await app.page.keyboard.press("ArrowDown");
    expect(await focusedIndex(app)).toBe(null);
    await app.page.keyboard.press("Escape");
    await app.page.getByRole("menu").waitFor({ state: "detached" });
    // The menu's own button opens the menu on ArrowDown: away from it, the
    // list takes the key again.
    await app.page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await app.page.keyboard.press("ArrowDown");
    await expect.poll(() => focusedIndex(app)).toBe("0");
    await app.page.close();
  });

  it("keep the list windowed and scroll the focused last row to the bottom edge", async () => {
    const app = await openWith(many(500));
    const rows = () => app.page.locator('[data-slot="file-list-row"]').count();
    expect(await rows()).toBeLessThan(40);
    await app.page.keyboard.press("End");
    await expect.poll(() => focusedIndex(app)).toBe("499");
    const edge = await app.page.evaluate(() => {
      const view = document.querySelector<HTMLElement>('[data-slot="file-list"]')!;
      const row = view.querySelector<HTMLElement>("[data-focused]")!;
      return [row.getBoundingClientRect().bottom, view.getBoundingClientRect().top + view.clientTop + view.clientHeight];
    });
    expect(Math.abs(edge[0] - edge[1])).toBeLessThan(1);
    expect(await rows()).toBeLessThan(40);
    expect((await rowNames(app)).at(-1)).toBe("file-499.txt");
    await app.page.close();
  });
});

describe("the theme button", () => {
  // [desktop, stored choice, then per press: tooltip before it, the page
  // dark after it]: every press changes the page's colours.
  const CYCLES: ["light" | "dark", string | null, [string, boolean][]][] = [
    [
      "light",
      null,
      [
        ["Theme: follow system (click for dark)", true],
        ["Theme: dark (click for system)", false],
        ["Theme: follow system (click for dark)", true],
      ],
    ],
    [
      "light",
      "light",
      [
        ["Theme: light (click for dark)", true],
        ["Theme: dark (click for system)", false],
      ],
    ],
    [
      "dark",
      null,
      [
        ["Theme: follow system (click for light)", false],
        ["Theme: light (click for system)", true],
      ],
    ],
    [
      "dark",
      "dark",
      [
        ["Theme: dark (click for light)", false],
        ["Theme: light (click for system)", true],
      ],
    ],
  ];
  it.each(CYCLES)("on a %s desktop with %s stored, each press shows the other colours", async (desktop, stored, presses) => {
    const storage: Record<string, string> = stored === null ? {} : { theme: stored };
    const app = await h.open({ ...connected(listing([])), storage: { "tavilund.tour_completed": "true", ...storage } }, { colorScheme: desktop });
    await browserShown(app);
    const button = app.page.getByRole("button", { name: "Cycle theme" });
    const dark = () => app.page.evaluate(() => document.documentElement.classList.contains("dark"));
    for (const [tooltip, darkAfter] of presses) {
      expect(await tooltipOf(app, button)).toBe(tooltip);
      const before = await dark();
      await button.click();
      await expect.poll(dark).toBe(darkAfter);
      expect(darkAfter).not.toBe(before);
    }
    await app.page.close();
  });

  it("draws what the next press chooses: a moon for dark, a monitor for the system", async () => {
    const app = await h.open({ ...connected(listing([])), storage: { "tavilund.tour_completed": "true" } }, { colorScheme: "light" });
    await browserShown(app);
    const button = app.page.getByRole("button", { name: "Cycle theme" });
    await expect.poll(() => button.locator("svg").getAttribute("class")).toContain("moon");
    await button.click();
    await expect.poll(() => button.locator("svg").getAttribute("class")).toContain("monitor");
    expect(await app.page.evaluate(() => localStorage.getItem("theme"))).toBe("dark");
    await app.page.close();
  });
});
