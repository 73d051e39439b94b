// The file browser's dialogs: Break Lock, Delete File, Move File, New Folder
// and Delete Folder with its loop.
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import type { FileInfo } from "../../src/lib/api";
import { refusal } from "../support/fake-shell";
import { startHarness, type AppPage, type Harness } from "../support/harness";
import { connected, file, foldersOf, listing, rowsShown } from "./file-browser-fixtures";
import { argsOf, countOf, LOCKED_AT, menu, row, theirs } from "./lock-fixtures";

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

const dialog = (app: AppPage, name: string | RegExp) => app.page.getByRole("dialog", { name });
const folderButton = (app: AppPage, folder: string) => app.page.locator(`[data-folder="${folder}"] > button`);
const folderNames = (app: AppPage) =>
  app.page.locator("[data-folder]").evaluateAll((els) => els.map((e) => e.getAttribute("data-folder")));

describe("Break Lock", () => {
  it("sends the reason as typed with the time of the lock the member saw", async () => {
    const plan = theirs("plan.pdf", "Bo");
    const changed = "Lock error: The lock changed while you were confirming. Refresh and try again.";
    const app = await h.open(
      connected(listing([plan]), { force_unlock_file: [{ value: null }, refusal(changed)] }),
    );
    await rowsShown(app);
    await menu(app, "plan.pdf", "Break lock");
    const d = dialog(app, "Break Lock");
    await d.waitFor();
    expect(await d.locator('[data-slot="dialog-description"]').textContent()).toBe(
      "This will break someone else's edit lock. Please provide a reason.",
    );
    const reason = d.locator("#breakLockReason");
    expect(await reason.getAttribute("placeholder")).toBe("e.g. Colleague is on vacation");
    const confirm = d.getByRole("button", { name: "Break Lock" });
    const counter = d.locator('[data-slot="reason-count"]');
    expect(await counter.textContent()).toBe("0/200");
    expect(await confirm.isDisabled()).toBe(true);
    await reason.fill("   \t ");
    expect(await confirm.isDisabled()).toBe(true);
    await reason.fill("x".repeat(250));
    expect(await reason.inputValue()).toHaveLength(200);
    expect(await counter.textContent()).toBe("200/200");
    await reason.fill("  away until Monday ");
    expect(await counter.textContent()).toBe("20/200");
    await confirm.click();
    await d.waitFor({ state: "detached" });
    await expect.poll(() => app.toastsSeen()).toEqual(["Lock broken"]);
    expect(await argsOf(app, "force_unlock_file")).toEqual([
      { fileId: plan.file_id, reason: "  away until Monday ", expectedLockedAt: LOCKED_AT },
    ]);
    await expect.poll(() => countOf(app, "list_files")).toBe(2);

    // From Who's Editing; the reopened dialog starts empty, and the core's
    // refusal of a lock that changed hands is shown as it came.
    await app.page.getByRole("tab", { name: /Who's Editing/ }).click();
    await app.page.locator('[data-slot="editor-card"]').getByRole("button", { name: "Break lock" }).click();
    await d.waitFor();
    expect(await reason.inputValue()).toBe("");
    await reason.fill("gone");
    await confirm.click();
    await expect.poll(() => app.toastsSeen()).toContain(changed);
    expect(await countOf(app, "list_files")).toBe(2);
    await app.page.close();
  });

  it("Cancel, Escape and the corner close it without a call and clear the reason", async () => {
    const plan = theirs("plan.pdf", "Bo");
    const app = await h.open(connected(listing([plan])));
    await rowsShown(app);
    // A focused row behind the dialog: Enter there would make a copy.
    await app.page.keyboard.press("ArrowDown");
    await app.page.locator("[data-focused]").waitFor();
    const d = dialog(app, "Break Lock");
    for (const how of ["Cancel", "Enter on Cancel", "Escape", "corner"] as const) {
      await menu(app, "plan.pdf", "Break lock");
      await d.waitFor();
      expect(await d.locator("#breakLockReason").inputValue()).toBe("");
      await d.locator("#breakLockReason").fill("typed");
      if (how === "Cancel") await d.getByRole("button", { name: "Cancel" }).click();
      else if (how === "Enter on Cancel") {
        await d.getByRole("button", { name: "Cancel" }).focus();
        await app.page.keyboard.press("Enter");
      } else if (how === "Escape") await app.page.keyboard.press("Escape");
      else await d.locator('[data-slot="dialog-close"]').click();
      await d.waitFor({ state: "detached" });
    }
    expect(await countOf(app, "force_unlock_file")).toBe(0);
    expect(await countOf(app, "download_copy_file")).toBe(0);
    await app.page.close();
  });
});

describe("Delete File", () => {
  it("names the file as text, refuses while another action runs on it, then deletes", async () => {
    const odd = file("<b>x</b>.txt", { folder: "Reports" });
    const busy = "Cannot delete — file is being edited by Bo";
    const app = await h.open(
      connected(listing([odd]), {
        checkout_file: { value: { path: "/ws/x", kept_copy: null }, hold: true },
        reveal_file: { value: null },
        delete_file: [refusal(busy), { value: null }],
      }),
    );
    await folderButton(app, "Reports").click();
    await rowsShown(app);
    // A checkout of the file is still running.
    await row(app, "<b>x</b>.txt").getByRole("button", { name: "Edit", exact: true }).click();
    await row(app, "<b>x</b>.txt").click({ button: "right" });
    await app.page.getByRole("menuitem", { name: "Delete" }).click();
    const d = dialog(app, "Delete File");
    await d.waitFor();
    const description = d.locator('[data-slot="dialog-description"]');
    expect(await description.textContent()).toBe(
      'Are you sure you want to permanently delete <b>x</b>.txt from "Reports"? This removes the encrypted file from the shared vault for all team members. This action cannot be undone.',
    );
    expect(await description.locator("strong").textContent()).toBe("<b>x</b>.txt");
    expect(await description.locator("b").count()).toBe(0);
    await d.getByRole("button", { name: "Delete" }).click();
    await app.settled();
    expect(await d.isVisible()).toBe(true);
    expect(await countOf(app, "delete_file")).toBe(0);

    await app.release("checkout_file");
    // The page behind the dialog is hidden from the accessibility tree.
    const more = row(app, "<b>x</b>.txt").locator('button[data-tooltip="More actions (or right-click row)"]');
    await expect.poll(() => more.isEnabled()).toBe(true);
    await d.getByRole("button", { name: "Delete" }).click();
    await d.waitFor({ state: "detached" });
    await expect.poll(() => app.toastsSeen()).toContain(busy);
    await menu(app, "<b>x</b>.txt", "Delete");
    await d.getByRole("button", { name: "Delete" }).click();
    await expect.poll(() => app.toastsSeen()).toContain("File deleted");
    expect(await argsOf(app, "delete_file")).toEqual([{ fileId: odd.file_id }, { fileId: odd.file_id }]);
    await app.page.close();
  });
});

describe("Move File", () => {
  it("offers the root and every folder, marks the current one, and sends the root as an empty name", async () => {
    const plan = file("plan.pdf", { folder: "Reports" });
    const other = file("a.txt", { folder: "Archive" });
    const exists = "A file named 'plan.pdf' already exists in Archive";
    const app = await h.open(connected(listing([plan, other]), { move_file: [{ value: null }, refusal(exists, "name_taken", { name: "plan.pdf" })] }));
    await folderButton(app, "Reports").click();
    await rowsShown(app);
    await menu(app, "plan.pdf", "Move to...");
    const d = dialog(app, "Move “plan.pdf”");
    await d.waitFor();
    const targets = d.locator('[data-slot="move-targets"] button');
    expect(await targets.allTextContents()).toEqual(["All Files (root)", "Archive", "Reports(current)"]);
    expect(await targets.nth(2).getAttribute("aria-checked")).toBe("true");
    const move = d.getByRole("button", { name: "Move", exact: true });
    expect(await move.isDisabled()).toBe(true);
    await targets.nth(0).click();
    expect(await move.isEnabled()).toBe(true);
    await targets.nth(2).click();
    expect(await move.isDisabled()).toBe(true);
    await targets.nth(0).click();
    await move.click();
    await d.waitFor({ state: "detached" });
    await expect.poll(() => app.toastsSeen()).toEqual(["File moved"]);
    await expect.poll(() => countOf(app, "list_files")).toBe(2);

    await menu(app, "plan.pdf", "Move to...");
    await targets.nth(1).click();
    await move.click();
    await expect.poll(() => app.toastsSeen()).toContain(exists);
    expect(await argsOf(app, "move_file")).toEqual([
      { fileId: plan.file_id, newFolder: "" },
      { fileId: plan.file_id, newFolder: "Archive" },
    ]);
    await app.page.close();
  });
});

describe("New Folder", () => {
  it("checks the typed name, then adds it in order and opens it until a listing drops it", async () => {
    const app = await h.open(connected(listing([file("a.txt", { folder: "Reports" }), file("b.txt", { folder: "Zeta" })])));
    await folderButton(app, "Zeta").waitFor();
    const d = dialog(app, "New Folder");
    const name = d.locator("#newFolderName");
    const create = d.getByRole("button", { name: "Create" });
    await app.page.getByRole("button", { name: "Create new folder" }).click();
    await d.waitFor();
    expect(await name.getAttribute("placeholder")).toBe("e.g. Patient Records");
    const cases: [string, string | null, "Enter" | "Create"][] = [
      ["   ", null, "Enter"],
      ["a/b", "Folder name cannot contain slashes", "Create"],
      ["a\\b", "Folder name cannot contain slashes", "Enter"],
      ["x".repeat(101), "Folder name is too long (max 100 characters)", "Create"],
      ["bad\u0007name", "Folder name contains invalid characters", "Enter"],
      [" Reports ", "Folder already exists", "Create"],
    ];
    for (const [typed, error, how] of cases) {
      const seen = (await app.toastsSeen()).length;
      await name.fill(typed);
      if (how === "Create") await create.click();
      else await name.press("Enter");
      // The refusal's toast, seen even if it has gone again by the look.
      if (error !== null) await expect.poll(async () => (await app.toastsSeen()).slice(seen)).toContain(error);
      else expect(await create.isDisabled()).toBe(true);
      // The dialog stays open with the text as typed.
      expect(await name.inputValue()).toBe(typed);
    }
    await name.fill("  Drafts  ");
    await name.press("Enter");
    await d.waitFor({ state: "detached" });
    await expect.poll(() => app.toastsSeen()).toContain('Folder "Drafts" created');
    expect(await folderNames(app)).toEqual(["", "Drafts", "Reports", "Zeta"]);
    expect(await folderButton(app, "Drafts").getAttribute("aria-pressed")).toBe("true");

    // Reopened empty; a listing without files in it drops the folder, and
    // the view goes back to All Files with it.
    await app.page.getByRole("button", { name: "Create new folder" }).click();
    expect(await name.inputValue()).toBe("");
    await app.page.keyboard.press("Escape");
    await app.dispatch("tray_refresh", null);
    await expect.poll(() => folderNames(app)).toEqual(["", "Reports", "Zeta"]);
    await expect.poll(() => folderButton(app, "").getAttribute("aria-pressed")).toBe("true");
    expect(await app.page.locator('[data-slot="folder-bar"] button[aria-pressed="true"]').count()).toBe(1);
    expect(await app.page.getByText('"Drafts" is empty').count()).toBe(0);
    // A folder picked again shows its files, the root's view stays the root's.
    await folderButton(app, "Reports").click();
    await app.page.locator('[data-slot="file-name"]', { hasText: "a.txt" }).waitFor();
    expect(await countOf(app, "move_file")).toBe(0);
    await app.page.close();
  });

  it("takes a name of exactly 100 characters", async () => {
    const app = await h.open(connected(listing([])));
    await app.page.getByRole("button", { name: "Create new folder" }).click();
    await dialog(app, "New Folder").locator("#newFolderName").fill("y".repeat(100));
    await dialog(app, "New Folder").getByRole("button", { name: "Create" }).click();
    await expect.poll(() => folderNames(app)).toEqual(["", "y".repeat(100)]);
    await app.page.close();
  });
});

describe("Delete Folder", () => {
  const three = (): FileInfo[] => [
    file("a.txt", { folder: "Reports" }),
    file("b.txt", { folder: "Reports" }),
    file("c.txt", { folder: "Reports" }),
  ];

  it("removes a folder without files from the page and goes back to the root", async () => {
    const app = await h.open(connected(listing([file("a.txt")])));
    await app.page.getByRole("button", { name: "Create new folder" }).click();
    await dialog(app, "New Folder").locator("#newFolderName").fill("Drafts");
    await dialog(app, "New Folder").getByRole("button", { name: "Create" }).click();
    await expect.poll(() => folderNames(app)).toEqual(["", "Drafts"]);
    await app.page.getByRole("button", { name: "Delete folder Drafts" }).click();
    const d = dialog(app, "Delete Folder");
    await d.waitFor();
    expect(await d.locator('[data-slot="dialog-description"]').textContent()).toBe('Remove the folder "Drafts"?');
    expect(await d.locator('[data-slot="dialog-footer"] button').allTextContents()).toEqual(["Cancel", "Remove"]);
    await d.getByRole("button", { name: "Remove" }).click();
    await d.waitFor({ state: "detached" });
    expect(await folderNames(app)).toEqual([""]);
    expect(await folderButton(app, "").getAttribute("aria-pressed")).toBe("true");
    await app.page.close();
  });

  it("deletes the files one after the other and keeps the folder when some could not go", async () => {
    const files = three();
    const locked = "Cannot delete — file is being edited by Bo";
    const app = await h.open(
      connected(
        { files: [{ value: files }, { value: [files[1]] }], folders: { value: ["Reports"] } },
        { delete_file: [{ value: null }, refusal(locked), { value: null }] },
      ),
    );
    await folderButton(app, "Reports").waitFor();
    await app.page.getByRole("button", { name: "Delete folder Reports" }).click();
    const d = dialog(app, "Delete Folder");
    await d.waitFor();
    expect(await d.locator('[data-slot="dialog-description"]').textContent()).toBe(
      '"Reports" contains 3 file(s). What would you like to do?',
    );
    expect(await d.locator('[data-slot="dialog-footer"] button').allTextContents()).toEqual([
      "Cancel",
      "Move files to root",
      "Delete all files",
    ]);
    await d.getByRole("button", { name: "Delete all files" }).click();
    await d.waitFor({ state: "detached" });
    // In the order shown, each seen even if it has gone again by the look.
    await expect
      .poll(() => app.toastsSeen())
      .toEqual([
        "Failed to delete b.txt: " + locked,
        "Deleted 2 of 3 file(s)",
        "1 file(s) could not be processed. Check locked files.",
      ]);
    expect(await argsOf(app, "delete_file")).toEqual(files.map((f) => ({ fileId: f.file_id })));
    await expect.poll(() => countOf(app, "list_files")).toBe(2);
    expect(await folderNames(app)).toEqual(["", "Reports"]);
    await app.page.close();
  });

  it("moves every file to the root, drops the folder and leaves it when it was open", async () => {
    const files = three();
    const moved = files.map((f) => ({ ...f, folder: "" }));
    const app = await h.open(
      connected(
        { files: [{ value: files }, { value: moved }], folders: [{ value: ["Reports"] }, { value: foldersOf(moved) }] },
        { move_file: { value: null } },
      ),
    );
    await folderButton(app, "Reports").click();
    await rowsShown(app);
    await app.page.getByRole("button", { name: "Delete folder Reports" }).click();
    await dialog(app, "Delete Folder").getByRole("button", { name: "Move files to root" }).click();
    await expect.poll(() => app.toastsSeen()).toEqual(["Moved 3 of 3 file(s) to root"]);
    expect(await argsOf(app, "move_file")).toEqual(files.map((f) => ({ fileId: f.file_id, newFolder: "" })));
    await expect.poll(() => folderNames(app)).toEqual([""]);
    expect(await folderButton(app, "").getAttribute("aria-pressed")).toBe("true");
    await app.page.close();
  });

  it("shows only the per-file failures when no file could go", async () => {
    const files = three().slice(0, 2);
    const app = await h.open(
      connected(listing(files), { move_file: refusal("A file named 'a.txt' already exists in root", "name_taken", { name: "a.txt" }) }),
    );
    await folderButton(app, "Reports").waitFor();
    await app.page.getByRole("button", { name: "Delete folder Reports" }).click();
    await dialog(app, "Delete Folder").getByRole("button", { name: "Move files to root" }).click();
    await expect
      .poll(() => app.toastsSeen())
      .toEqual([
        "Failed to move a.txt: A file named 'a.txt' already exists in root",
        "Failed to move b.txt: A file named 'a.txt' already exists in root",
      ]);
    expect(await folderNames(app)).toEqual(["", "Reports"]);
    await app.page.close();
  });
});
