// The keyboard as a member uses it across the window: Enter and Space belong
// to the focused control, nothing of the page acts behind a dialog, focus
// comes back to what opened a dialog, Enter submits forms, the tour takes
// and gives back the focus, and Ctrl+A selects none of the page's texts.
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import type { FileInfo } from "../../src/lib/api";
import type { Scenario } from "../support/fake-shell";
import { startHarness, type AppPage, type Harness } from "../support/harness";
import { PICK, browserScenario, callsOf, file, mine, openBrowser } from "./file-browser-fixtures";
import { menu, row, theirs } from "./lock-fixtures";

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

const ACTIONS: Scenario["answers"] = {
  update_config: { value: null },
  checkin_file: { value: { lock_broken: null, saved_version: 2 } },
  checkout_file: { value: { path: "/home/ana/.tavilund/x", kept_copy: null } },
  reveal_file: { value: null },
  force_unlock_file: { value: null },
  delete_file: { value: null },
  get_file_history: { value: [] },
  export_invite: { value: "tavi:eyJ2IjoxfQ" },
};

const browser = (files: FileInfo[], answers: Scenario["answers"] = {}, storage?: Record<string, string>) =>
  openBrowser(h, browserScenario(files, { ...ACTIONS, ...answers }, storage), files);

const focused = (app: AppPage) =>
  app.page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    if (!el || el === document.body) return "body";
    const row = el.closest<HTMLElement>("[data-file-id]");
    const name =
      el.getAttribute("aria-label") ??
      (el.tagName === "BUTTON" ? el.textContent?.trim() : undefined) ??
      el.dataset.slot ??
      el.tagName;
    return (row ? row.querySelector('[data-slot="file-name"]')?.textContent + ": " : "") + name;
  });
const dialogs = (app: AppPage) => app.page.locator('[data-slot="dialog-content"]').count();
const count = async (app: AppPage, cmd: string) => (await callsOf(app, cmd)).length;
const header = (app: AppPage, name: string) =>
  app.page.locator('[data-slot="browser-header"]').getByRole("button", { name, exact: true });

describe("Enter and Space", () => {
  // [the control focused after the list focus was set on a checked-out row,
  //  what Enter did instead of checking the row in]
  const CONTROLS: [string, (app: AppPage) => Promise<void>, (app: AppPage) => Promise<void>][] = [
    [
      "the header's Upload File",
      (app) => header(app, "Upload File").focus(),
      async (app) => expect.poll(() => count(app, PICK)).toBe(1),
    ],
    [
      "the folder bar's New",
      (app) => app.page.getByRole("button", { name: "Create new folder" }).focus(),
      async (app) => app.page.locator('[data-dialog="new-folder"]').waitFor(),
    ],
    [
      "a folder chip",
      (app) => app.page.locator('[data-folder="Reports"] button').first().focus(),
      async (app) =>
        expect.poll(() => app.page.locator('[data-folder="Reports"] button').first().getAttribute("aria-pressed")).toBe("true"),
    ],
    [
      "the Who's Editing tab",
      (app) => app.page.getByRole("tab", { name: /Who's Editing/ }).focus(),
      async (app) => expect.poll(() => app.page.getByRole("tab", { name: /Who's Editing/ }).getAttribute("aria-selected")).toBe("true"),
    ],
  ];
  it.each(CONTROLS)("Enter on %s does what that control does, and checks nothing in", async (_what, focus, did) => {
    const app = await browser([mine("plan.pdf"), file("q3.xlsx", { folder: "Reports" })]);
    await app.page.keyboard.press("ArrowDown");
    await expect.poll(() => app.page.locator("[data-focused]").count()).toBe(1);
    await focus(app);
    await app.page.keyboard.press("Enter");
    await did(app);
    expect(await count(app, "checkin_file")).toBe(0);
    await app.page.close();
  });

  it("the arrows take the keyboard focus into the list, where Enter runs the row's action; Space there does nothing", async () => {
    const app = await browser([mine("plan.pdf")]);
    await header(app, "Refresh").focus();
    await app.page.keyboard.press("ArrowDown");
    expect(await focused(app)).toBe("Files");
    await app.page.keyboard.press(" ");
    expect(await count(app, "checkin_file")).toBe(0);
    await app.page.keyboard.press("Enter");
    await expect.poll(() => callsOf(app, "checkin_file")).toHaveLength(1);
    await app.page.close();
  });
});

describe("Tab into the list", () => {
  it("Tab onto the list marks its first row, where Enter acts; Tab onto a row's control marks that row", async () => {
    const a = file("a.pdf");
    const app = await browser([a, mine("b.pdf")]);
    await app.page.getByPlaceholder(/Search files/).focus();
    // The Sort button, then the list.
    await app.page.keyboard.press("Tab");
    await app.page.keyboard.press("Tab");
    expect(await focused(app)).toBe("Files");
    await expect.poll(() => app.page.locator("[data-focused] [data-slot='file-name']").textContent()).toBe("a.pdf");
    await app.page.keyboard.press("Enter");
    await expect.poll(() => callsOf(app, "checkout_file")).toHaveLength(1);
    expect((await callsOf(app, "checkout_file"))[0]).toEqual({ fileId: a.file_id, lockType: "timed" });
    // A pointer's click on a row's control marks nothing.
    await app.page.keyboard.press("Escape");
    expect(await app.page.locator("[data-focused]").count()).toBe(0);
    await row(app, "b.pdf").getByRole("button", { name: "Actions" }).click();
    await app.page.getByRole("menu").waitFor();
    expect(await app.page.locator("[data-focused]").count()).toBe(0);
    await app.page.keyboard.press("Escape");
    // Shift+Tab from the menu's button reaches b.pdf's Save & Release: its
    // row is marked.
    await expect.poll(() => focused(app)).toBe("b.pdf: Actions");
    await app.page.keyboard.press("Shift+Tab");
    expect(await focused(app)).toBe("b.pdf: Save & Release");
    await expect.poll(() => app.page.locator("[data-focused] [data-slot='file-name']").textContent()).toBe("b.pdf");
    await app.page.close();
  });
});

describe("the Move dialog", () => {
  it("the arrows choose a folder and Enter on it moves the file", async () => {
    const plan = file("plan.pdf");
    const app = await browser([plan, file("q3.xlsx", { folder: "Reports" }), file("z.txt", { folder: "Archive" })], {
      move_file: { value: null },
    });
    await menu(app, "plan.pdf", "Move to...");
    const radios = app.page.locator('[data-dialog="move-file"] [role="radio"]');
    // The folders in the page's order: the root (the file's own) first.
    await expect.poll(() => focused(app)).toBe("All Files (root)(current)");
    await app.page.keyboard.press("Enter");
    await app.page.keyboard.press("ArrowDown");
    expect(await focused(app)).toBe("Archive");
    expect(await radios.evaluateAll((rs) => rs.map((r) => r.getAttribute("aria-checked")))).toEqual(["false", "true", "false"]);
    await app.page.keyboard.press("End");
    expect(await focused(app)).toBe("Reports");
    await app.page.keyboard.press("ArrowUp");
    expect(await focused(app)).toBe("Archive");
    // Enter on the file's own folder did nothing; on another it moves.
    expect(await callsOf(app, "move_file")).toEqual([]);
    await app.page.keyboard.press("Enter");
    await expect.poll(() => callsOf(app, "move_file")).toEqual([{ fileId: plan.file_id, newFolder: "Archive" }]);
    await app.page.close();
  });
});

describe("Ctrl+K", () => {
  it("selects the search text already there, so typing replaces it", async () => {
    const app = await browser([file("plan.pdf"), file("notes.txt")]);
    const search = app.page.getByPlaceholder(/Search files/);
    await search.fill("plan");
    await header(app, "Refresh").focus();
    await app.page.keyboard.press("Control+k");
    await expect.poll(() => search.evaluate((el: HTMLInputElement) => [el === document.activeElement, el.selectionStart, el.selectionEnd])).toEqual([true, 0, 4]);
    await app.page.keyboard.type("notes");
    expect(await search.inputValue()).toBe("notes");
    await app.page.close();
  });
});

describe("behind a dialog", () => {
  it("the page's shortcuts and list keys do nothing while About or a menu is open; Escape closes the dialog", async () => {
    const app = await browser([file("plan.pdf")]);
    await app.page.getByRole("button", { name: "About Tavilund" }).click();
    await app.page.getByRole("dialog").waitFor();
    // Enter on the dialog's own Close button closes it; the keys go to the
    // dialog itself, where none of them is the dialog's.
    await app.page.locator('[data-slot="dialog-content"]').focus();
    const configs = await count(app, "get_current_config");
    const lists = await count(app, "list_files");
    for (const key of ["Control+u", "Control+Comma", "Control+r", "Control+Shift+Slash", "ArrowDown", "Enter"]) {
      await app.page.keyboard.press(key);
    }
    await app.settled();
    expect(await count(app, PICK)).toBe(0);
    expect(await count(app, "get_current_config")).toBe(configs);
    expect(await count(app, "list_files")).toBe(lists);
    expect(await count(app, "checkout_file")).toBe(0);
    expect(await dialogs(app)).toBe(1);
    // Still open, not on its way out.
    expect(await app.page.locator('[data-slot="dialog-content"][data-state="open"]').count()).toBe(1);
    await app.page.keyboard.press("Escape");
    await expect.poll(() => dialogs(app)).toBe(0);

    // An open menu: Ctrl+U stays the menu's.
    await row(app, "plan.pdf").getByRole("button", { name: "Actions" }).click();
    await app.page.getByRole("menu").waitFor();
    await app.page.keyboard.press("Control+u");
    await app.settled();
    expect(await count(app, PICK)).toBe(0);
    await app.page.keyboard.press("Escape");
    await expect.poll(() => app.page.getByRole("menu").count()).toBe(0);
    // With nothing open the same key works.
    await app.page.keyboard.press("Control+u");
    await expect.poll(() => count(app, PICK)).toBe(1);
    await app.page.close();
  });
});

describe("focus after a dialog", () => {
  // [what opens it, how it closes, where the focus is then]
  const CASES: [string, (app: AppPage) => Promise<void>, (app: AppPage) => Promise<void>, string][] = [
    ["About", (app) => app.page.getByRole("button", { name: "About Tavilund" }).click(), (app) => app.page.keyboard.press("Escape"), "About Tavilund"],
    ["Settings", (app) => header(app, "Settings").click(), (app) => app.page.getByRole("button", { name: "Cancel" }).click(), "Settings"],
    ["Invite", (app) => header(app, "Invite teammate").click(), (app) => app.page.getByRole("button", { name: "Done" }).click(), "Invite teammate"],
    [
      "New Folder, after creating",
      (app) => app.page.getByRole("button", { name: "Create new folder" }).click(),
      async (app) => {
        await app.page.locator("#newFolderName").fill("Drafts");
        await app.page.locator("#newFolderName").press("Enter");
      },
      "Create new folder",
    ],
    ["History, from the row's menu", (app) => menu(app, "plan.pdf", "History"), (app) => app.page.keyboard.press("Escape"), "plan.pdf: Actions"],
    [
      "Break Lock, after breaking",
      (app) => menu(app, "brief.doc", "Break lock"),
      async (app) => {
        await app.page.locator("#breakLockReason").fill("away");
        await app.page.locator("#breakLockReason").press("Enter");
      },
      "brief.doc: Actions",
    ],
    ["Move, cancelled", (app) => menu(app, "plan.pdf", "Move to..."), (app) => app.page.getByRole("button", { name: "Cancel" }).click(), "plan.pdf: Actions"],
    [
      "Delete, whose row is gone after it",
      (app) => menu(app, "plan.pdf", "Delete"),
      async (app) => {
        await app.answer("list_files", { value: [theirs("brief.doc", "Bo")] });
        await app.page.locator('[data-dialog="delete-file"]').getByRole("button", { name: "Delete" }).click();
      },
      // the list, by its name
      "Files",
    ],
    [
      "Delete from the context menu, whose row is gone after it",
      async (app) => {
        await row(app, "plan.pdf").locator('[data-slot="file-name"]').click({ button: "right" });
        await app.page.getByRole("menuitem", { name: "Delete", exact: true }).click();
      },
      async (app) => {
        await app.answer("list_files", { value: [theirs("brief.doc", "Bo")] });
        await app.page.locator('[data-dialog="delete-file"]').getByRole("button", { name: "Delete" }).click();
      },
      "Files",
    ],
  ];
  it.each(CASES)("%s", async (_what, open, close, where) => {
    const app = await browser([file("plan.pdf"), theirs("brief.doc", "Bo")]);
    await open(app);
    await expect.poll(() => dialogs(app)).toBe(1);
    await close(app);
    await expect.poll(() => dialogs(app)).toBe(0);
    await expect.poll(() => focused(app)).toBe(where);
    await app.page.close();
  });
});

describe("Escape out of a dialog opened from a row's menu", () => {
  const rightClick = (app: AppPage, name: string) => row(app, name).locator('[data-slot="file-name"]').click({ button: "right" });
  const pick = (app: AppPage, entry: string) => app.page.getByRole("menuitem", { name: entry, exact: true }).click();
  // [the dialog and its menu, how it opens, where the focus is once it has
  //  closed]
  const OPENERS: [string, (app: AppPage) => Promise<void>, string][] = [
    [
      "History, from the context menu",
      async (app) => {
        await rightClick(app, "plan.pdf");
        await pick(app, "History");
      },
      // The row's first control: the right-click's press was on no control.
      "plan.pdf: Edit",
    ],
    [
      "Break Lock, from the context menu",
      async (app) => {
        await rightClick(app, "brief.doc");
        await pick(app, "Break lock");
      },
      "brief.doc: Actions",
    ],
    [
      "History, from the context menu of the row's Edit",
      async (app) => {
        await row(app, "plan.pdf").getByRole("button", { name: "Edit", exact: true }).click({ button: "right" });
        await pick(app, "History");
      },
      "plan.pdf: Edit",
    ],
    [
      "History, from the Actions menu by keyboard",
      async (app) => {
        await row(app, "plan.pdf").getByRole("button", { name: "Actions" }).focus();
        await app.page.keyboard.press("Enter");
        await app.page.getByRole("menu").waitFor();
        await app.page.keyboard.press("h");
        await expect.poll(() => app.page.evaluate(() => document.activeElement?.closest('[role="menuitem"]')?.textContent)).toBe("History");
        await app.page.keyboard.press("Enter");
      },
      "plan.pdf: Actions",
    ],
  ];
  it.each(OPENERS)("%s gives the focus back to the file's row", async (_what, open, where) => {
    const app = await browser([file("plan.pdf"), theirs("brief.doc", "Bo")]);
    await open(app);
    await expect.poll(() => dialogs(app)).toBe(1);
    await expect.poll(() => app.page.evaluate(() => document.activeElement?.closest('[data-slot="dialog-content"]') != null)).toBe(true);
    await app.page.keyboard.press("Escape");
    await expect.poll(() => dialogs(app)).toBe(0);
    await expect.poll(() => focused(app)).toBe(where);
    await app.page.close();
  });
});

describe("typing into a dialog opened from a menu", () => {
  // Holds a closing menu's exit animation from its start: the menu's content
  // stays in the document until `letMenuGo`, as it does for a member who
  // types at once or on a loaded machine, however quickly the test types.
  // The animation is paused as the menu's state turns to closed, before the
  // browser draws a frame of it.
  const holdMenuExit = (app: AppPage) =>
    app.page.evaluate(() => {
      const held = new Set<Animation>();
      (window as unknown as { __menuExit__: Set<Animation> }).__menuExit__ = held;
      new MutationObserver((records) => {
        for (const { target } of records) {
          if (!(target as Element).matches('[role="menu"][data-state="closed"]')) continue;
          for (const a of (target as Element).getAnimations()) {
            a.pause();
            held.add(a);
          }
        }
      }).observe(document, { subtree: true, attributes: true, attributeFilter: ["data-state"] });
    });
  const heldExits = (app: AppPage) =>
    app.page.evaluate(() => (window as unknown as { __menuExit__: Set<Animation> }).__menuExit__.size);
  const letMenuGo = (app: AppPage) =>
    app.page.evaluate(() => {
      for (const a of (window as unknown as { __menuExit__: Set<Animation> }).__menuExit__) a.finish();
    });
  const menus = (app: AppPage) => app.page.locator('[role="menu"]').count();
  const reasonFocused = (app: AppPage) => app.page.evaluate(() => document.activeElement?.id === "breakLockReason");

  // [the menu, how it opens, where the focus is once the dialog has closed]
  const OPENERS: [string, (app: AppPage) => Promise<void>, string][] = [
    ["the row's Actions menu", (app) => row(app, "brief.doc").getByRole("button", { name: "Actions" }).click(), "brief.doc: Actions"],
    [
      "the row's context menu",
      (app) => row(app, "brief.doc").locator('[data-slot="file-name"]').click({ button: "right" }),
      // The right-click noted the row, whose first control takes the focus.
      "brief.doc: Actions",
    ],
  ];
  it.each(OPENERS)("Break Lock from %s keeps the letters typed before the menu has gone", async (_what, open, back) => {
    const app = await browser([theirs("brief.doc", "Bo")]);
    await holdMenuExit(app);
    await open(app);
    await app.page.getByRole("menuitem", { name: "Break lock", exact: true }).click();
    await expect.poll(() => reasonFocused(app)).toBe(true);
    await app.page.keyboard.type("B");
    // The menu's content is still there, on its way out.
    expect(await heldExits(app)).toBeGreaterThan(0);
    expect(await menus(app)).toBe(1);
    await letMenuGo(app);
    await expect.poll(() => menus(app)).toBe(0);
    // The menu's hand-back of the focus, on a timer queued as its content
    // left, has had its turn.
    await app.settled();
    expect(await reasonFocused(app)).toBe(true);
    await app.page.keyboard.type(" is away until Monday");
    expect(await app.page.locator("#breakLockReason").inputValue()).toBe("B is away until Monday");
    await app.page.keyboard.press("Escape");
    await expect.poll(() => dialogs(app)).toBe(0);
    await expect.poll(() => focused(app)).toBe(back);
    await app.page.close();
  });

  it("a menu closed with Escape gives the focus back to its button", async () => {
    const app = await browser([file("plan.pdf")]);
    await row(app, "plan.pdf").getByRole("button", { name: "Actions" }).focus();
    await app.page.keyboard.press("Enter");
    await app.page.getByRole("menu").waitFor();
    await expect.poll(() => focused(app)).not.toBe("plan.pdf: Actions");
    await app.page.keyboard.press("Escape");
    await expect.poll(() => menus(app)).toBe(0);
    await expect.poll(() => focused(app)).toBe("plan.pdf: Actions");
    await app.page.close();
  });
});

describe("Enter submits", () => {
  it("the Break Lock reason and the Settings fields", async () => {
    const app = await browser([theirs("brief.doc", "Bo")]);
    await menu(app, "brief.doc", "Break lock");
    const reason = app.page.locator("#breakLockReason");
    await reason.press("Enter");
    expect(await count(app, "force_unlock_file")).toBe(0);
    await reason.fill("on leave");
    await reason.press("Enter");
    await expect.poll(() => callsOf(app, "force_unlock_file")).toHaveLength(1);

    await header(app, "Settings").click();
    const name = app.page.locator("[data-settings-dialog]").getByLabel("Display name");
    await name.fill("Ana K");
    await name.press("Enter");
    await expect.poll(() => callsOf(app, "update_config")).toHaveLength(1);
    expect((await callsOf(app, "update_config"))[0].displayName).toBe("Ana K");
    await app.page.close();
  });
});

describe("the onboarding tour", () => {
  it("takes the focus on Next, stands aside for a dialog, and Escape skips it", async () => {
    const app = await browser([file("plan.pdf")], {}, {});
    const card = app.page.locator('[data-slot="tour-card"]');
    await card.waitFor();
    await expect.poll(() => focused(app)).toBe("Next");
    await app.page.getByRole("button", { name: "About Tavilund" }).click();
    await app.page.locator('[data-slot="dialog-content"]').waitFor();
    await expect.poll(() => card.count()).toBe(0);
    // Escape is the dialog's, not the tour's.
    await app.page.keyboard.press("Escape");
    await expect.poll(() => dialogs(app)).toBe(0);
    await card.waitFor();
    expect(await app.page.evaluate(() => localStorage.getItem("tavilund.tour_completed"))).toBe(null);
    await expect.poll(() => focused(app)).toBe("Next");
    await app.page.keyboard.press("Escape");
    await expect.poll(() => card.count()).toBe(0);
    expect(await app.page.evaluate(() => localStorage.getItem("tavilund.tour_completed"))).toBe("true");
    await app.page.close();
  });
});

describe("the page's own texts", () => {
  it("Ctrl+A selects nothing outside a text field and everything inside one; the tab panel shows the ring", async () => {
    const app = await browser([file("plan.pdf")]);
    await app.page.locator("body").click({ position: { x: 5, y: 5 } });
    await app.page.keyboard.press("Control+a");
    expect(await app.page.evaluate(() => String(window.getSelection()))).toBe("");
    const field = app.page.getByRole("textbox", { name: "Search files" });
    await field.fill("plan");
    await field.press("Control+a");
    expect(await field.evaluate((e: HTMLInputElement) => [e.selectionStart, e.selectionEnd])).toEqual([0, 4]);

    await app.page.getByRole("tab", { name: /Files/ }).focus();
    await app.page.keyboard.press("Tab");
    expect(await focused(app)).toBe("tabs-content");
    const ring = await app.page.evaluate(() => getComputedStyle(document.activeElement!).boxShadow);
    expect(ring).not.toBe("none");
    await app.page.close();
  });
});

