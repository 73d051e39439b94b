// Every text of every screen, in both themes, as the engine drew it: the
// wizard's steps, the file browser with rows of every state, its banner,
// toasts and menus, each of its dialogs, and the tour. A text below WCAG's
// minimum is listed with its colour and what it stands on.
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import type { FileInfo } from "../../src/lib/api";
import { lowContrastTexts } from "../support/contrast";
import { refusal, type Scenario } from "../support/fake-shell";
import { pauseClockAhead, startHarness, ticking, type AppPage, type Harness } from "../support/harness";
import { browserScenario, browserShown, file, mine, rowsShown } from "./file-browser-fixtures";
import { closePage, menu, row, theirs } from "./lock-fixtures";
import { fillStorage, openWizard } from "./wizard-fixtures";

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

const THEMES = ["light", "dark"] as const;

// Each screen is opened, looked at and closed in turn: a long walk, given as
// long as the longest test (a loaded machine may take many times a quiet
// one's time).
const WALK_MS = 600_000;

// Looks at the page as it stands now; `where` names the screen.
async function look(app: AppPage, where: string, seen: string[]) {
  await app.settled();
  for (const t of await lowContrastTexts(app.page)) {
    seen.push(`${where}: "${t.text}" ${t.ratio}:1 (needs ${t.min}) ${t.colour} on ${t.ground}`);
  }
}

const FILES: FileInfo[] = [
  file("plan.pdf", { folder: "Reports" }),
  file("notes.txt"),
  mine("draft.docx"),
  theirs("budget.xlsx", "Bo"),
  file("old.csv", { status: "LockedExpired", locked_by: "Cy", locked_at: "2025-03-12T15:07:00+00:00", lock_type: "Timed" }),
];

const ANSWERS: Scenario["answers"] = {
  check_modified_files: { value: [FILES[2].file_id] },
  get_file_history: {
    value: [
      { file_id: "x", action: "locked", by: "Ana", at: "2025-03-12T15:07:00Z", lock_type: "timed" },
      { file_id: "x", action: "force_unlocked", by: "Bo", at: "2025-03-12T16:00:00Z", reason: "Client call" },
    ],
  },
  export_invite: { value: "tavi:eyJ2IjoxfQ" },
  upload_files_batch: { value: [], hold: true },
  checkout_file: refusal("File is already locked", "lock_held"),
  checkin_file: { value: { lock_broken: null, saved_version: 2 } },
};

async function closeDialog(app: AppPage) {
  await app.page.keyboard.press("Escape");
  await app.page.locator('[data-slot="dialog-content"]').waitFor({ state: "detached" });
}

describe.each(THEMES)("in the %s theme", (theme) => {
  it("the set-up wizard's steps and the crash-report question", async () => {
    const seen: string[] = [];
    const app = await openWizard(h, { test_connection: { value: null }, get_telemetry: { value: "" } });
    await app.page.emulateMedia({ colorScheme: theme });
    await app.page.getByRole("dialog", { name: "Help fix bugs?" }).waitFor();
    await look(app, "consent", seen);
    await app.page.getByRole("button", { name: "No thanks" }).click();
    await app.page.locator('[data-provider]').first().locator("button").first().click();
    await fillStorage(app.page);
    await app.page.getByRole("button", { name: "Test Connection" }).click();
    await app.page.getByTestId("test-passed").waitFor();
    await look(app, "storage", seen);
    await app.page.getByRole("button", { name: "Continue" }).click();
    await app.page.getByLabel("Encryption passphrase", { exact: true }).fill("Correct horse 42");
    await look(app, "security", seen);
    await app.page.getByRole("button", { name: "Continue" }).click();
    await app.page.getByLabel("Your name", { exact: true }).fill("Ana");
    await look(app, "profile", seen);
    expect(seen).toEqual([]);
    await app.page.close();
  }, WALK_MS);

  it("the file browser, its toasts, menus and banner", async () => {
    const seen: string[] = [];
    const app = await h.open(browserScenario(FILES, ANSWERS), { colorScheme: theme, clock: true });
    await browserShown(app);
    await rowsShown(app);
    await app.page.getByRole("textbox", { name: "Search files" }).fill("o");
    await look(app, "files", seen);
    await app.page.getByRole("textbox", { name: "Search files" }).fill("");
    await app.page.locator('[data-folder="Reports"] button').first().click();
    await look(app, "a folder", seen);
    await app.page.locator('[data-folder=""] button').click();
    await app.page.getByRole("tab", { name: /Who's Editing/ }).click();
    await look(app, "who's editing", seen);
    await app.page.getByRole("tab", { name: /Files/ }).click();

    await row(app, "notes.txt").getByRole("button", { name: "Actions" }).click();
    await app.page.getByRole("menu").waitFor();
    await look(app, "a row's menu", seen);
    await app.page.keyboard.press("Escape");

    // Toasts, one at a time: the upload's with its second line, then each kind.
    // The page's time moves only when the test moves it from here on, so each
    // toast is looked at while it shows, however slow the machine.
    await pauseClockAhead(app.page);
    await app.dispatch("upload_progress", { completed: 2, total: 6, current_file: "photo-0002.jpg", skipped: 0, failed: 0 });
    await expect.poll(ticking(app, () => app.page.locator("[data-sonner-toast] [data-description]").count())).toBe(1);
    await look(app, "the upload toast", seen);
    await app.dispatch("upload_progress", { completed: 6, total: 6, current_file: "", skipped: 0, failed: 0 });
    // The upload's toast closes 1.5 s after its end.
    await app.page.clock.runFor(2_000);
    // An error and a success, each at the front.
    const toasts: [string, () => Promise<void>][] = [
      ["error", () => row(app, "notes.txt").getByRole("button", { name: "Edit", exact: true }).click()],
      ["success", () => row(app, "draft.docx").getByRole("button", { name: "Save & Release" }).click()],
    ];
    for (const [type, make] of toasts) {
      await make();
      const front = app.page.locator(`[data-sonner-toast][data-type="${type}"][data-front="true"]`);
      await expect.poll(ticking(app, () => front.count())).toBe(1);
      await look(app, `a toast (${type})`, seen);
    }

    // Three failed refreshes bring the banner and the failed sync.
    await app.answer("list_files", refusal("S3 error: offline", "storage", { cause: "other" }));
    for (let i = 0; i < 3; i++) await app.dispatch("tray_refresh", null);
    await app.page.locator('[data-slot="offline-banner"]').waitFor();
    await look(app, "offline", seen);
    expect(seen).toEqual([]);
    await app.page.close();
  }, WALK_MS);

  it("the file browser's dialogs and the tour", async () => {
    const seen: string[] = [];
    const app = await h.open(browserScenario(FILES, ANSWERS, {}), { colorScheme: theme });
    await browserShown(app);
    await rowsShown(app);
    await app.page.locator('[data-slot="tour-card"]').waitFor();
    await look(app, "the tour", seen);
    await app.page.keyboard.press("Escape");

    const dialogs: [string, () => Promise<void>][] = [
      ["About", () => app.page.getByRole("button", { name: "About Tavilund" }).click()],
      ["Settings", () => app.page.getByRole("button", { name: "Settings", exact: true }).click()],
      ["Invite", () => app.page.getByRole("button", { name: "Invite teammate" }).click()],
      ["New Folder", () => app.page.getByRole("button", { name: "Create new folder" }).click()],
      ["Delete Folder", () => app.page.getByRole("button", { name: "Delete folder Reports" }).click()],
      ["Break Lock", () => menu(app, "budget.xlsx", "Break lock")],
      ["History", () => menu(app, "notes.txt", "History")],
      ["Move", () => menu(app, "notes.txt", "Move to...")],
      ["Delete", () => menu(app, "notes.txt", "Delete")],
      ["Shortcuts", () => app.page.keyboard.press("Control+?")],
    ];
    for (const [name, open] of dialogs) {
      await open();
      await app.page.locator('[data-slot="dialog-content"]').waitFor();
      await look(app, name, seen);
      await closeDialog(app);
    }

    // The batch dialog with a problem of each kind.
    await app.drag(["/data/a", "/data/b"], "drop");
    await app.page.locator("[data-batch-progress]").waitFor();
    await app.dispatchAll([
      ["upload_progress", { completed: 3, total: 4, current_file: "c", skipped: 1, failed: 2 }],
      ["upload_batch_outcome", { kind: "uploaded", file_id: "000000000001", name: "a", size: 1 }],
      ["upload_batch_outcome", { kind: "skipped_name_conflict", name: "b" }],
      ["upload_batch_outcome", { kind: "rejected", name: "c", reason: "exceeds 100 MB size cap" }],
      ["upload_batch_outcome", { kind: "failed", name: "d", reason: "upload failed: HTTP 500" }],
    ]);
    await app.page.locator('[data-slot="batch-problems"]').waitFor();
    await look(app, "the batch dialog", seen);
    expect(seen).toEqual([]);
    await app.page.close();
  }, WALK_MS);

  it("the update offer, the drop overlay and the error screen", async () => {
    const seen: string[] = [];
    const scenario = browserScenario(FILES, {
      ...ANSWERS,
      "plugin:updater|check": { value: { version: "1.2.0", currentVersion: "1.1.3", date: null, body: "Fixes." } },
    });
    const app = await h.open(scenario, { colorScheme: theme });
    await browserShown(app);
    await rowsShown(app);
    await app.page.getByText("1.2.0", { exact: false }).first().waitFor();
    await look(app, "the update offer", seen);
    await app.dispatch("tavilund://drag-enter", { paths: ["/data/a"], position: { x: 600, y: 400 } });
    await app.page.locator('[data-slot="drop-overlay"]').waitFor();
    await look(app, "the drop overlay", seen);
    await app.dispatch("tavilund://drag-leave", null);
    await closePage(app);
    await look(app, "the error screen", seen);
    expect(seen).toEqual([]);
    await app.page.close();
  }, WALK_MS);
});
