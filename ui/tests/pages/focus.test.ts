// The keyboard focus when the control that held it goes away under it: it
// goes to the control that now stands where the used one stood, or back to
// where it came from, always in view, and never falls to the page (where no
// ring shows and the next Tab goes on into another file's row).
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import type { FileInfo } from "../../src/lib/api";
import { refusal, type Scenario } from "../support/fake-shell";
import { startHarness, type AppPage, type Harness } from "../support/harness";
import { browserScenario, browserShown, callsOf, connected, file, openBrowser, rowsShown } from "./file-browser-fixtures";
import { mine, pause, row, ticking } from "./lock-fixtures";
import { fillStorage, openWizard } from "./wizard-fixtures";

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

const CONFIRM = "plugin:dialog|confirm";

// The focused control as "row name: control" or the control's name; "body"
// when the focus is on the page itself.
const focused = (app: AppPage) =>
  app.page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    if (!el || el === document.body) return "body";
    const row = el.closest<HTMLElement>("[data-file-id]");
    const name = el.getAttribute("aria-label") ?? el.textContent?.trim() ?? el.tagName;
    return (row ? row.querySelector('[data-slot="file-name"]')?.textContent + ": " : "") + name;
  });

// Whether the focused control lies whole inside the window.
const focusInView = (app: AppPage) =>
  app.page.evaluate(() => {
    const r = document.activeElement!.getBoundingClientRect();
    return r.top >= 0 && r.left >= 0 && r.bottom <= window.innerHeight && r.right <= window.innerWidth;
  });

const browser = (files: FileInfo[], answers: Scenario["answers"] = {}, storage?: Record<string, string>) =>
  openBrowser(h, browserScenario(files, answers, storage), files);

async function press(app: AppPage, name: string, key = "Enter") {
  await app.page.getByRole("button", { name, exact: true }).first().focus();
  await app.page.keyboard.press(key);
}

describe("a row's button that its action swaps", () => {
  it("Edit, then Save & Release: the focus stays in the row on the button standing there, and Tab goes on in the row", async () => {
    const plan = file("plan.pdf");
    const next = file("report.pdf");
    const app = await browser([plan, next], {
      checkout_file: { value: { path: "/home/ana/.tavilund/plan.pdf", kept_copy: null }, hold: true },
      reveal_file: { value: null },
      checkin_file: { value: { lock_broken: null, saved_version: 2 }, hold: true },
    });
    await app.answer("list_files", [{ value: [mine("plan.pdf", { file_id: plan.file_id }), next] }]);
    await row(app, "plan.pdf").getByRole("button", { name: "Edit", exact: true }).focus();
    await app.page.keyboard.press("Enter");
    await app.release("checkout_file");
    await row(app, "plan.pdf").getByRole("button", { name: "Save & Release" }).waitFor();
    await expect.poll(() => focused(app)).toBe("plan.pdf: Save & Release");
    // Tab goes on in the same row, never into the next file's.
    await app.page.keyboard.press("Tab");
    expect(await focused(app)).toBe("plan.pdf: Actions");
    await app.page.keyboard.press("Shift+Tab");

    await app.answer("list_files", [{ value: [plan, next] }]);
    await app.page.keyboard.press("Enter");
    await expect.poll(() => callsOf(app, "checkin_file")).toHaveLength(1);
    await app.release("checkin_file");
    await row(app, "plan.pdf").getByRole("button", { name: "Edit", exact: true }).waitFor();
    await expect.poll(() => focused(app)).toBe("plan.pdf: Edit");
    // Enter now acts on plan.pdf, the row the member is in.
    await app.page.keyboard.press("Enter");
    await expect.poll(() => callsOf(app, "checkout_file")).toHaveLength(2);
    expect((await callsOf(app, "checkout_file")).map((a) => a.fileId)).toEqual([plan.file_id, plan.file_id]);
    await app.page.close();
  });

  it("Discard & Release after the desktop's question: back on the row's Actions", async () => {
    const plan = mine("plan.pdf");
    const files = [plan];
    const app = await h.open(
      browserScenario(files, {
        check_modified_files: { value: [plan.file_id] },
        [CONFIRM]: { value: true, hold: true },
        cancel_checkout_file: { value: null },
      }),
      { clock: true },
    );
    await browserShown(app);
    await rowsShown(app);
    await app.answer("list_files", [{ value: [{ ...plan, status: "Available", locked_at: null }] }]);
    await row(app, "plan.pdf").getByRole("button", { name: "Actions" }).focus();
    await app.page.keyboard.press("Enter");
    await app.page.getByRole("menuitem", { name: "Discard & Release" }).waitFor();
    await app.page.keyboard.press("Enter");
    await expect.poll(() => callsOf(app, CONFIRM)).toHaveLength(1);
    // From here on the page's time moves only in the polls' steps, so the
    // discard's toast is still there for the Tabs below however slow the
    // machine.
    await pause(app);
    await app.release(CONFIRM);
    const edit = row(app, "plan.pdf").getByRole("button", { name: "Edit", exact: true });
    await expect.poll(ticking(app, () => edit.count())).toBe(1);
    await expect.poll(ticking(app, () => focused(app))).toBe("plan.pdf: Actions");
    // Tab goes on from there into the toast the discard left (the row's
    // Actions is the page's last control), and out of it to the page's
    // start, never back to the row in a loop.
    const discarded = app.page.locator("[data-sonner-toast]").filter({ hasText: "Lock released, changes discarded" });
    await expect.poll(ticking(app, () => discarded.count())).toBe(1);
    const seen: string[] = [];
    while (!seen.includes("Close toast") && seen.length < 4) {
      await app.page.keyboard.press("Tab");
      seen.push(await focused(app));
    }
    await app.page.keyboard.press("Tab");
    expect(await focused(app)).toBe("About Tavilund");
    await app.page.close();
  });
});

describe("a control that leaves with its part of the page", () => {
  it("the empty state's Upload File, after the picker and the upload: the search field that stands there now", async () => {
    const app = await browser([], {
      "plugin:dialog|open": { value: "/data/plan.pdf" },
      upload_file: { value: "0123456789ab" },
    });
    await app.answer("list_files", { value: [file("plan.pdf")] });
    await app.page.locator('[data-slot="empty-state"]').getByRole("button", { name: "Upload File" }).focus();
    await app.page.keyboard.press("Enter");
    await app.page.locator('[data-slot="file-row"]').waitFor();
    await expect.poll(() => focused(app)).toBe("Search files");
    await app.page.close();
  });

  it("Retry now: once the banner is gone, the control after it", async () => {
    const failed = refusal("S3 error: offline", "storage", { cause: "other" });
    const app = await h.open(connected({ files: [failed, failed, failed, { value: [file("a.txt")], hold: true }] }), { clock: true });
    await app.page.locator('[data-app-page="browser"]').waitFor();
    for (let i = 0; i < 2; i++) await app.page.clock.runFor(60_000);
    const retry = app.page.getByRole("button", { name: "Retry now" });
    await retry.waitFor();
    await retry.focus();
    await app.page.keyboard.press("Enter");
    await expect.poll(async () => (await callsOf(app, "list_files")).length).toBe(4);
    await app.release("list_files");
    await expect.poll(() => app.page.locator('[data-slot="offline-banner"]').count()).toBe(0);
    await expect.poll(() => focused(app)).toMatch(/^All Files/);
    await app.page.close();
  });
});

describe("the wizard's connection test", () => {
  it.each([
    ["passes", "Continue", { value: null }],
    ["fails", "Test Connection", refusal("S3 error: S3 operation failed: AccessDenied", "storage", { cause: "other" })],
  ] as const)("that %s leaves the focus on %s", async (_what, where, answer) => {
    const app = await openWizard(h, { test_connection: { ...answer, hold: true } });
    await fillStorage(app.page);
    await press(app, "Test Connection");
    await expect.poll(async () => (await app.calls()).filter((c) => c.cmd === "test_connection").length).toBe(1);
    await app.release("test_connection");
    await expect.poll(() => focused(app)).toMatch(new RegExp("^" + where));
    expect(await focusInView(app)).toBe(true);
    await app.page.close();
  });
});

describe("the batch dialog's Cancel batch", () => {
  it("keeps the focus on its button, which becomes Close when the batch ends", async () => {
    const app = await browser([], { upload_files_batch: { value: [], hold: true }, cancel_upload: { value: null, hold: true } });
    await app.drag(["/data/a", "/data/b"], "drop");
    const cancel = app.page.getByRole("button", { name: "Cancel batch" });
    await cancel.waitFor();
    await app.dispatch("upload_progress", { completed: 0, total: 5, current_file: "", skipped: 0, failed: 0 });
    await cancel.focus();
    await app.page.keyboard.press("Enter");
    await expect.poll(() => callsOf(app, "cancel_upload")).toHaveLength(1);
    await app.release("cancel_upload");
    // Taken by the core: the button says the batch stops, and keeps the focus.
    await expect.poll(() => focused(app)).toBe("Cancelling…");
    await app.dispatch("upload_batch_outcome", { kind: "uploaded", file_id: "000000000001", name: "a", size: 1 });
    await app.release("upload_files_batch");
    await app.page.getByRole("button", { name: "Close", exact: true }).first().waitFor();
    await expect.poll(() => focused(app)).toBe("Close");
    await app.page.close();
  });
});

describe("the onboarding tour", () => {
  it("Done gives the focus to what the card pointed at, when it had taken it from nothing", async () => {
    const app = await browser([file("plan.pdf")], {}, {});
    const card = app.page.locator('[data-slot="tour-card"]');
    await card.waitFor();
    for (const label of ["Next", "Next", "Done"]) {
      await expect.poll(() => focused(app)).toBe(label);
      await app.page.keyboard.press("Enter");
    }
    await expect.poll(() => card.count()).toBe(0);
    expect(await focused(app)).toBe("About Tavilund");
    await app.page.close();
  });
});

describe("after a dialog", () => {
  it("the crash-report question at 800×600 gives the focus back in view", async () => {
    const app = await h.open({
      answers: {
        get_telemetry: { value: "" },
        set_telemetry: { value: null },
        "plugin:updater|check": { value: null },
        load_saved_config: { value: null },
      },
    });
    await app.page.setViewportSize({ width: 800, height: 600 });
    const consent = app.page.getByRole("dialog", { name: "Help fix bugs?" });
    await consent.waitFor();
    await consent.getByRole("button", { name: "No thanks" }).focus();
    await app.page.keyboard.press("Enter");
    await consent.waitFor({ state: "detached" });
    await expect.poll(() => focused(app)).not.toBe("body");
    await expect.poll(() => focusInView(app)).toBe(true);
    await app.page.close();
  });
});

describe("after an action that takes its control away", () => {
  it("Break Lock from Who's Editing by keyboard: the open tab, never another file's card", async () => {
    const theirs = (name: string) =>
      file(name, { status: "LockedByOther", locked_by: "Bo", locked_at: "2025-03-12T15:07:00Z", lock_type: "Indefinite" });
    const plan = theirs("plan.pdf");
    const notes = theirs("notes.txt");
    const app = await browser([plan, notes], { force_unlock_file: { value: null } });
    await app.answer("list_files", { value: [{ ...plan, status: "Available", locked_by: null, locked_at: null }, notes] });
    await app.page.getByRole("tab", { name: /Who's Editing/ }).focus();
    await app.page.keyboard.press("Enter");
    const cards = app.page.locator('[data-slot="editor-card"]');
    await cards.first().waitFor();
    await cards.first().getByRole("button", { name: "Break lock" }).focus();
    await app.page.keyboard.press("Enter");
    const dialog = app.page.getByRole("dialog", { name: "Break Lock" });
    await dialog.locator("#breakLockReason").waitFor();
    await app.page.keyboard.type("Deadline");
    await app.page.keyboard.press("Enter");
    await expect.poll(() => cards.count()).toBe(1);
    await expect.poll(() => focused(app)).toMatch(/^Who's Editing/);
    await app.page.close();
  });

  it("Delete of the only row a search shows: the search field", async () => {
    const plan = file("plan.pdf");
    const app = await browser([plan, file("notes.txt")], { delete_file: { value: null } });
    await app.answer("list_files", { value: [file("notes.txt")] });
    await app.page.getByRole("textbox", { name: "Search files" }).fill("plan");
    await expect.poll(() => app.page.locator('[data-slot="file-row"]').count()).toBe(1);
    await row(app, "plan.pdf").getByRole("button", { name: "Actions" }).focus();
    await app.page.keyboard.press("Enter");
    await app.page.getByRole("menuitem", { name: "Delete" }).focus();
    await app.page.keyboard.press("Enter");
    const dialog = app.page.getByRole("dialog", { name: /Delete/ });
    await dialog.waitFor();
    await dialog.getByRole("button", { name: "Delete" }).focus();
    await app.page.keyboard.press("Enter");
    await app.page.locator('[data-slot="no-match"]').waitFor();
    await expect.poll(() => focused(app)).toBe("Search files");
    await app.page.close();
  });
});
