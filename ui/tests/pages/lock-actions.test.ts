// The file browser's checkout, the conflict toast and the wait for a lock,
// check-in, discard, the read-only copy, the stale-lock sweep and the tray's
// check-in entry.
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { refusal } from "../support/fake-shell";
import { pauseClockAhead, startHarness, type AppPage, type Harness } from "../support/harness";
import { browserShown, connected, file, listing, rowsShown } from "./file-browser-fixtures";
import {
  argsOf,
  closePage,
  countOf,
  menu,
  mine,
  pause,
  row,
  ticking,
  theirs,
  titles,
  toastWith,
} from "./lock-fixtures";

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

const PATH = "/home/ana/.tavilund/plan.pdf";
const CHECKED_OUT = { path: PATH, kept_copy: null };
const RACE = "File is locked by Bo (race condition)";
const CONFIRM = "plugin:dialog|confirm";

describe("checkout", () => {
  it("checks out, reveals the copy and reloads; a second click while it runs is ignored", async () => {
    const plan = file("plan.pdf");
    const app = await h.open(
      connected(
        { files: [{ value: [plan] }, { value: [{ ...plan, status: "LockedByYou", locked_at: "2025-03-12T15:08:00Z" }] }] },
        { checkout_file: { value: CHECKED_OUT, hold: true }, reveal_file: { value: null } },
      ),
    );
    await rowsShown(app);
    // Two clicks before the page could draw the button disabled.
    await row(app, "plan.pdf")
      .getByRole("button", { name: "Edit", exact: true })
      .evaluate((b: HTMLElement) => {
        b.click();
        b.click();
      });
    await expect.poll(() => row(app, "plan.pdf").getByRole("button", { name: "Actions" }).isDisabled()).toBe(true);
    await app.release("checkout_file");
    await expect.poll(() => app.toastsSeen()).toEqual(["File ready to edit at " + PATH]);
    expect(await argsOf(app, "checkout_file")).toEqual([{ fileId: plan.file_id, lockType: "timed" }]);
    await expect.poll(() => argsOf(app, "reveal_file")).toEqual([{ path: PATH }]);
    await row(app, "plan.pdf").getByText("You are editing").waitFor();
    expect(await countOf(app, "list_files")).toBe(2);
    expect(app.errors).toEqual([]);
    await app.page.close();
  });

  it("keeps the lock and reloads when the file manager cannot show the copy", async () => {
    const plan = file("plan.pdf");
    const app = await h.open(
      connected(listing([plan]), {
        checkout_file: { value: CHECKED_OUT },
        reveal_file: refusal("IO error: no file manager"),
      }),
    );
    await rowsShown(app);
    await menu(app, "plan.pdf", "Edit (keep locked)");
    await expect.poll(() => app.toastsSeen()).toContain("IO error: no file manager");
    expect(await app.toastsSeen()).toContain("File ready to edit at " + PATH);
    expect(await argsOf(app, "checkout_file")).toEqual([{ fileId: plan.file_id, lockType: "indefinite" }]);
    await expect.poll(() => countOf(app, "list_files")).toBe(2);
    await app.page.close();
  });

  it("shows a lock without a holder as a plain error, and one with a holder as the conflict toast for 10 s", async () => {
    const plan = file("plan.pdf");
    const app = await h.open(
      connected(listing([plan]), { checkout_file: [refusal("File is already locked", "lock_held"), refusal("S3 error: " + RACE, "lock_held", { holder: "Bo" })] }),
      { clock: true },
    );
    await rowsShown(app);
    // The page's time moves only in the polls' steps from here on: each toast
    // is read while it shows, however slow the machine.
    await pause(app);
    const edit = row(app, "plan.pdf").getByRole("button", { name: "Edit", exact: true });
    await edit.click();
    await expect.poll(ticking(app, () => titles(app))).toEqual(["File is already locked"]);
    // Only the close button every toast has: nobody is named, nothing offered.
    expect(await toastWith(app, "File is already locked").locator("[data-button]").count()).toBe(0);
    await edit.click();
    const conflict = toastWith(app, "Bo has this file checked out");
    await expect.poll(ticking(app, () => conflict.count())).toBe(1);
    expect(await conflict.getAttribute("data-type")).toBe("error");
    // "Wait & retry" is the toast's action, "Force unlock" its cancel button.
    expect(await conflict.locator("[data-button]:not([data-cancel])").allTextContents()).toEqual(["Wait & retry"]);
    expect(await conflict.locator("[data-cancel]").allTextContents()).toEqual(["Force unlock"]);
    // The row is free again for the next action.
    expect(await edit.isEnabled()).toBe(true);

    await app.page.clock.runFor(9_000);
    expect(await conflict.count()).toBe(1);
    await app.page.clock.runFor(2_000);
    await app.page.clock.resume();
    await expect.poll(() => conflict.count()).toBe(0);
    await app.page.close();
  });

  it("a refusal that names nobody: the row shows the holder's lock at once and the toast names the holder", async () => {
    const plan = file("plan.pdf");
    const held = theirs("plan.pdf", "Bo", { file_id: plan.file_id });
    // The listing the page reads right after the refusal is held until the
    // test looks at the toast, so the order is the page's, not the machine's.
    const app = await h.open(
      connected({ files: [{ value: [plan] }, { value: [held], hold: true }] }, { checkout_file: refusal("File is already locked", "lock_held") }),
      { clock: true },
    );
    await rowsShown(app);
    // The page's time moves only in the polls' steps: the toast is read
    // while it shows, however slow the machine.
    await pause(app);
    await row(app, "plan.pdf").getByRole("button", { name: "Edit", exact: true }).click();
    await expect.poll(ticking(app, () => titles(app))).toEqual(["File is already locked"]);
    await expect.poll(() => countOf(app, "list_files")).toBe(2);
    await app.release("list_files");
    const refused = toastWith(app, "File is already locked");
    await expect.poll(ticking(app, () => refused.locator("[data-description]").textContent())).toBe("Bo has this file checked out.");
    expect(await refused.locator("[data-button]:not([data-cancel])").allTextContents()).toEqual(["Wait & retry"]);
    expect(await refused.locator("[data-cancel]").allTextContents()).toEqual(["Force unlock"]);
    // The row says who holds the file, with no Edit, without waiting for the
    // minute's refresh.
    await row(app, "plan.pdf").getByText("Being edited by Bo").waitFor();
    expect(await row(app, "plan.pdf").getByRole("button", { name: "Edit", exact: true }).count()).toBe(0);
    expect(await countOf(app, "list_files")).toBe(2);
    await app.page.close();
  });

  it("a refusal that names the holder: that row shows the lock at once, the others stay; the listing then gives the lock's time", async () => {
    const plan = file("plan.pdf");
    const notes = file("notes.txt");
    const held = theirs("plan.pdf", "Bo", { file_id: plan.file_id });
    // The listing read after the refusal is held: the row must show the lock
    // before it answers, on the refusal alone.
    const app = await h.open(
      connected(
        { files: [{ value: [plan, notes] }, { value: [held, notes], hold: true }] },
        { checkout_file: refusal(RACE, "lock_held", { holder: "Bo" }), force_unlock_file: { value: null } },
      ),
      { clock: true },
    );
    await rowsShown(app);
    await pause(app);
    await row(app, "plan.pdf").getByRole("button", { name: "Edit", exact: true }).click();
    const conflict = toastWith(app, "Bo has this file checked out");
    await expect.poll(ticking(app, () => conflict.count())).toBe(1);
    await row(app, "plan.pdf").getByText("Being edited by Bo").waitFor();
    expect(await row(app, "plan.pdf").getByRole("button", { name: "Edit", exact: true }).count()).toBe(0);
    expect(await row(app, "notes.txt").getAttribute("data-status")).toBe("Available");
    expect(await row(app, "notes.txt").getByRole("button", { name: "Edit", exact: true }).count()).toBe(1);
    // Only the one row's listing was read, and it changes nothing else.
    await expect.poll(() => countOf(app, "list_files")).toBe(2);
    await app.release("list_files");
    // Breaking the lock from the toast is checked against the lock listed.
    await conflict.getByRole("button", { name: "Force unlock" }).click();
    const dialog = app.page.getByRole("dialog", { name: "Break Lock" });
    await dialog.locator("#breakLockReason").fill("Deadline");
    await app.page.clock.resume();
    await dialog.getByRole("button", { name: "Break Lock" }).click();
    await expect.poll(() => argsOf(app, "force_unlock_file")).toEqual([
      { fileId: plan.file_id, reason: "Deadline", expectedLockedAt: held.locked_at },
    ]);
    expect(await row(app, "notes.txt").getAttribute("data-status")).toBe("Available");
    await app.page.close();
  });

  it("'Force unlock' on the conflict toast opens Break Lock for the file", async () => {
    const plan = file("plan.pdf");
    const app = await h.open(connected(listing([plan]), { checkout_file: refusal(RACE, "lock_held", { holder: "Bo" }) }), {
      clock: true,
    });
    await rowsShown(app);
    // Held still, so the toast is there to be clicked however slow the machine.
    await pause(app);
    await row(app, "plan.pdf").getByRole("button", { name: "Edit", exact: true }).click();
    const conflict = toastWith(app, "Bo has this file checked out");
    await expect.poll(ticking(app, () => conflict.count())).toBe(1);
    await conflict.getByRole("button", { name: "Force unlock" }).click();
    const dialog = app.page.getByRole("dialog", { name: "Break Lock" });
    await dialog.waitFor();
    expect(await dialog.locator("#breakLockReason").inputValue()).toBe("");
    await expect.poll(ticking(app, () => conflict.count())).toBe(0);
    await app.page.close();
  });

  const REFUSAL = "Your copy of 'plan.pdf' has edits that were never checked in. Checking it out again would replace them.";
  const KEPT = "/home/ana/.tavilund/plan (my edits).pdf";
  const question = (app: AppPage) => app.page.locator('[data-dialog="keep-copy"]');

  // [entry, how the checkout starts, its lock type]: every road of the page
  // that checks a file out asks the same way.
  const ROADS: [string, (app: AppPage) => Promise<void>, string][] = [
    ["Edit", (app) => row(app, "plan.pdf").getByRole("button", { name: "Edit", exact: true }).click(), "timed"],
    ["Edit (keep locked)", (app) => menu(app, "plan.pdf", "Edit (keep locked)"), "indefinite"],
    [
      "Enter on the row",
      async (app) => {
        await app.page.keyboard.press("Home");
        await app.page.keyboard.press("Enter");
      },
      "timed",
    ],
  ];
  it.each(ROADS)("%s over a copy with edits never checked in asks; yes keeps the copy beside it and says where", async (_road, start, lockType) => {
    const plan = file("plan.pdf");
    const app = await h.open(
      connected(listing([plan]), {
        checkout_file: [refusal(REFUSAL, "unsaved_edits", { name: "plan.pdf" }), { value: { path: PATH, kept_copy: KEPT } }],
        reveal_file: { value: null },
      }),
    );
    await rowsShown(app);
    await start(app);
    await question(app).waitFor();
    expect(await question(app).locator('[data-slot="dialog-description"]').textContent()).toBe(REFUSAL);
    // Nothing is written or locked while the member decides.
    expect(await argsOf(app, "checkout_file")).toEqual([{ fileId: plan.file_id, lockType }]);
    expect(await row(app, "plan.pdf").locator("button").evaluateAll((bs) => bs.every((b) => (b as HTMLButtonElement).disabled))).toBe(true);
    await question(app).getByRole("button", { name: "Check out and keep my copy" }).click();
    await expect.poll(() => argsOf(app, "checkout_file")).toEqual([
      { fileId: plan.file_id, lockType },
      { fileId: plan.file_id, lockType, keepLocalEdits: true },
    ]);
    await expect.poll(() => app.toastsSeen()).toEqual(expect.arrayContaining(["File ready to edit at " + PATH, "Your edits were kept in " + KEPT]));
    expect(await countOf(app, CONFIRM)).toBe(0);
    await app.page.close();
  });

  it.each([
    ["Cancel", (app: AppPage) => question(app).getByRole("button", { name: "Cancel" }).click()],
    ["Escape", (app: AppPage) => app.page.keyboard.press("Escape")],
  ])("%s on the question checks nothing out, and the focus is back on Edit", async (_how, decline) => {
    const plan = file("plan.pdf");
    const app = await h.open(connected(listing([plan]), { checkout_file: refusal(REFUSAL, "unsaved_edits", { name: "plan.pdf" }) }));
    await rowsShown(app);
    const edit = row(app, "plan.pdf").getByRole("button", { name: "Edit", exact: true });
    await edit.focus();
    await app.page.keyboard.press("Enter");
    await question(app).waitFor();
    await decline(app);
    await question(app).waitFor({ state: "detached" });
    await expect.poll(() => edit.evaluate((b) => b === document.activeElement)).toBe(true);
    await app.settled();
    expect(await countOf(app, "checkout_file")).toBe(1);
    expect(await app.toastsSeen()).toEqual([]);
    expect(await row(app, "plan.pdf").getAttribute("data-status")).toBe("Available");
    await app.page.close();
  });
});

describe("waiting for a lock", () => {
  const conflictThenWait = async (app: AppPage) => {
    await rowsShown(app);
    // Held still, so the conflict toast is there to be clicked however slow
    // the machine, and the wait's sleeps start from the paused clock.
    await pause(app);
    await row(app, "plan.pdf").getByRole("button", { name: "Edit", exact: true }).click();
    const conflict = toastWith(app, "Bo has this file checked out");
    await expect.poll(ticking(app, () => conflict.count())).toBe(1);
    await conflict.getByRole("button", { name: "Wait & retry" }).click();
    await expect.poll(ticking(app, () => toastWith(app, "Watching for the lock to release…").count())).toBe(1);
  };

  it("polls every 5 s and checks out once the holder let go", async () => {
    const plan = file("plan.pdf");
    const held = { ...plan, status: "LockedByOther" as const, locked_by: "Bo", locked_at: "2025-03-12T15:07:00Z" };
    const app = await h.open(
      connected(
        { files: [{ value: [plan] }, { value: [held] }, { value: [held] }, { value: [plan] }] },
        { checkout_file: [refusal(RACE, "lock_held", { holder: "Bo" }), { value: CHECKED_OUT }], reveal_file: { value: null } },
      ),
      { clock: true },
    );
    await conflictThenWait(app);
    // The row's lock, read once right after the refusal.
    await expect.poll(() => countOf(app, "list_files")).toBe(2);
    await app.page.clock.runFor(4_800);
    expect(await countOf(app, "list_files")).toBe(2);
    await app.page.clock.runFor(300);
    await expect.poll(() => countOf(app, "list_files")).toBe(3);
    // Still held: no checkout yet, and the row shows Bo's lock.
    expect(await countOf(app, "checkout_file")).toBe(1);
    expect(await row(app, "plan.pdf").getAttribute("data-status")).toBe("LockedByOther");
    await app.page.clock.runFor(5_100);
    await expect.poll(() => countOf(app, "checkout_file")).toBe(2);
    await expect.poll(ticking(app, () => titles(app))).toContain("File ready to edit at " + PATH);
    expect(await titles(app)).toContain("The file is free now — checking it out.");
    await expect.poll(ticking(app, () => titles(app))).not.toContain("Watching for the lock to release…");
    expect((await argsOf(app, "checkout_file"))[1]).toEqual({ fileId: plan.file_id, lockType: "timed" });
    await app.page.close();
  });

  it("gives up after 10 minutes when no poll finds the file free", async () => {
    const plan = file("plan.pdf");
    const app = await h.open(
      connected({ files: [{ value: [plan] }, { value: [] }] }, { checkout_file: refusal(RACE, "lock_held", { holder: "Bo" }) }),
      { clock: true },
    );
    await conflictThenWait(app);
    for (let i = 0; i < 12; i++) await app.page.clock.runFor(50_000);
    await expect
      .poll(ticking(app, () => titles(app)))
      .toContain("Stopped waiting after 10 minutes. Try again whenever you're ready.");
    await expect.poll(ticking(app, () => titles(app))).not.toContain("Watching for the lock to release…");
    expect(await countOf(app, "checkout_file")).toBe(1);
    await app.page.close();
  });

  it("stops at its next wake-up when the page has closed", async () => {
    const plan = file("plan.pdf");
    const app = await h.open(connected(listing([plan]), { checkout_file: refusal(RACE, "lock_held", { holder: "Bo" }) }), { clock: true });
    await conflictThenWait(app);
    await closePage(app);
    const lists = await countOf(app, "list_files");
    await app.page.clock.runFor(5_100);
    await expect.poll(ticking(app, () => toastWith(app, "Watching for the lock to release…").count())).toBe(0);
    await app.page.clock.runFor(20_000);
    expect(await countOf(app, "list_files")).toBe(lists);
    await app.page.close();
  });
});

describe("check-in and discard", () => {
  it("checks in with the file id only, reports it and reloads; a failure shows the core's text and reloads too", async () => {
    const plan = mine("plan.pdf");
    const missing = "File not found at '/home/ana/.tavilund/plan.pdf'. Was it moved or deleted? Use 'Discard & Release' to release the lock without saving.";
    const app = await h.open(
      connected(listing([plan]), { checkin_file: [{ value: { lock_broken: null, saved_version: 2 } }, refusal(missing)], update_tray_menu: { value: null } }),
    );
    await rowsShown(app);
    const save = row(app, "plan.pdf").getByRole("button", { name: "Save & Release" });
    await save.click();
    await expect.poll(() => app.toastsSeen()).toEqual(["File saved and lock released"]);
    expect(await argsOf(app, "checkin_file")).toEqual([{ fileId: plan.file_id }]);
    await expect.poll(() => countOf(app, "list_files")).toBe(2);
    // From the Who's Editing tab.
    await app.page.getByRole("tab", { name: /Who's Editing/ }).click();
    await app.page.locator('[data-slot="editor-card"]').getByRole("button", { name: "Save & Release" }).click();
    await expect.poll(() => app.toastsSeen()).toContain(missing);
    // The row shows what the workspace holds after the refusal.
    await expect.poll(() => countOf(app, "list_files")).toBe(3);
    await app.page.close();
  });

  it("a check-in the storage failed stays until closed, says nothing was saved, and keeps the storage's words behind Details", async () => {
    const plan = mine("plan.pdf");
    const bare = "S3 operation failed: Connection failed: Couldn't connect to server (curl error 7)";
    const app = await h.open(
      connected(listing([plan]), {
        checkin_file: refusal("S3 error: " + bare, "storage", { cause: "connect" }),
        update_tray_menu: { value: null },
      }),
      { clock: true },
    );
    await rowsShown(app);
    await row(app, "plan.pdf").getByRole("button", { name: "Save & Release" }).click();
    const failed = toastWith(app, "“plan.pdf” was not checked in");
    await failed.waitFor();
    expect(await failed.getAttribute("data-type")).toBe("error");
    const said = failed.locator("[data-description]");
    expect(await said.innerText()).toContain("Nothing was saved. Your edits stay in your copy on this computer; check the file in again.");
    // The storage's own words are there, folded away until asked for.
    const details = failed.locator('[data-slot="failure-details"]');
    expect(await details.getAttribute("open")).toBeNull();
    expect(await said.innerText()).not.toContain(bare);
    await details.locator("summary").focus();
    await app.page.keyboard.press("Enter");
    await expect.poll(() => said.innerText()).toContain(bare);
    // It outlasts any toast's time, and goes when the member closes it.
    await app.page.clock.runFor(120_000);
    expect(await failed.count()).toBe(1);
    await app.page.clock.resume();
    await failed.locator("[data-close-button]").click();
    await expect.poll(() => failed.count()).toBe(0);
    await app.page.close();
  });

  it("discards an unchanged copy at once, and asks first when the copy was changed", async () => {
    const plan = mine("plan.pdf");
    const notes = mine("notes.txt");
    const app = await h.open(
      connected(listing([plan, notes]), {
        check_modified_files: { value: [notes.file_id] },
        cancel_checkout_file: { value: null },
        [CONFIRM]: [{ value: false }, { value: true }],
        update_tray_menu: { value: null },
      }),
    );
    await rowsShown(app);
    await row(app, "notes.txt").getByText("Modified").waitFor();
    await menu(app, "plan.pdf", "Discard & Release");
    await expect.poll(() => app.toastsSeen()).toEqual(["Lock released, changes discarded"]);
    expect(await argsOf(app, "cancel_checkout_file")).toEqual([{ fileId: plan.file_id }]);
    expect(await countOf(app, CONFIRM)).toBe(0);

    const question =
      "Discard your changes to “notes.txt”? They have not been checked in and cannot be recovered.";
    await menu(app, "notes.txt", "Discard & Release");
    await expect.poll(() => argsOf(app, CONFIRM)).toEqual([{ message: question, kind: "warning", okLabel: "Discard", cancelLabel: "Cancel" }]);
    await expect.poll(() => row(app, "notes.txt").getByRole("button", { name: "Actions" }).isEnabled()).toBe(true);
    expect(await countOf(app, "cancel_checkout_file")).toBe(1);
    await menu(app, "notes.txt", "Discard & Release");
    await expect.poll(() => countOf(app, "cancel_checkout_file")).toBe(2);
    expect((await argsOf(app, "cancel_checkout_file"))[1]).toEqual({ fileId: notes.file_id });
    await app.page.close();
  });

  it("the tray's check-in reaches the page's current handler, and nothing after the page closed", async () => {
    const plan = mine("plan.pdf");
    const app = await h.open(
      connected({ files: [{ value: [] }, { value: [plan] }] }, { checkin_file: { value: { lock_broken: null, saved_version: 2 } }, update_tray_menu: { value: null } }),
    );
    await browserShown(app);
    await app.dispatch("tray_refresh", null);
    await rowsShown(app);
    await app.dispatch("tray_checkin", plan.file_id);
    await expect.poll(() => app.toastsSeen()).toEqual(["File saved and lock released"]);
    expect(await argsOf(app, "checkin_file")).toEqual([{ fileId: plan.file_id }]);
    await expect.poll(() => countOf(app, "list_files")).toBe(3);

    await closePage(app);
    await expect.poll(async () => (await argsOf(app, "update_tray_menu")).at(-1)).toEqual({ items: [] });
    await app.dispatch("tray_checkin", plan.file_id);
    await app.settled();
    expect(await countOf(app, "checkin_file")).toBe(1);
    await app.page.close();
  });
});

describe("the read-only copy", () => {
  it("saves the copy and shows it, taking no lock; a failure shows its text", async () => {
    const plan = theirs("plan.pdf", "Bo");
    const copy = "/home/ana/.tavilund/.readonly/plan.pdf";
    const app = await h.open(
      connected(listing([plan]), {
        download_copy_file: [{ value: copy }, refusal("S3 error: Object not found: .tavilund/files/x", "storage", { cause: "missing", key: ".tavilund/files/x" })],
        reveal_file: { value: null },
      }),
    );
    await rowsShown(app);
    await menu(app, "plan.pdf", "View (read-only)");
    await expect.poll(() => app.toastsSeen()).toEqual(["Saved to " + copy]);
    await expect.poll(() => argsOf(app, "reveal_file")).toEqual([{ path: copy }]);
    expect(await argsOf(app, "download_copy_file")).toEqual([{ fileId: plan.file_id }]);
    expect(await countOf(app, "list_files")).toBe(1);
    await menu(app, "plan.pdf", "View (read-only)");
    await expect.poll(() => app.toastsSeen()).toContain("Object not found: .tavilund/files/x");
    await app.page.close();
  });
});

describe("the stale-lock sweep", () => {
  for (const [count, text] of [
    [1, "Released 1 stale lock (more than 30 days old)."],
    [3, "Released 3 stale locks (more than 30 days old)."],
    [0, null],
  ] as const) {
    it(`runs once 30 s after the page opened (${count} released)`, async () => {
      const app = await h.open(connected(listing([file("a.txt")]), { cleanup_stale_locks: { value: count } }), {
        clock: true,
      });
      await rowsShown(app);
      const paused = await pauseClockAhead(app.page);
      // The sweep was planned when the page opened, before the pause (how
      // long before depends on the machine): none yet 25 s after the page's
      // scripts began, one by 30 s after the pause.
      const early = (await app.startedAt()) + 25_000;
      await app.page.clock.runFor(early - paused);
      expect(await countOf(app, "cleanup_stale_locks")).toBe(0);
      await app.page.clock.runFor(paused + 30_000 - early);
      await expect.poll(() => argsOf(app, "cleanup_stale_locks")).toEqual([{}]);
      if (text === null) {
        await app.page.clock.runFor(100);
        expect(await titles(app)).toEqual([]);
        expect(await countOf(app, "list_files")).toBe(1);
      } else {
        await expect.poll(ticking(app, () => titles(app))).toEqual([text]);
        // A plain message, without an icon.
        expect(await app.page.locator("[data-sonner-toast]").getAttribute("data-type")).toBeNull();
        await expect.poll(() => countOf(app, "list_files")).toBe(2);
      }
      await app.page.clock.runFor(120_000);
      expect(await countOf(app, "cleanup_stale_locks")).toBe(1);
      await app.page.close();
    });
  }

  it("does not run when the page closes within the 30 s", async () => {
    // Held from the start: the page closes within its 30 s however long it
    // takes to open and close.
    const app = await h.open(connected(listing([file("a.txt")]), { cleanup_stale_locks: { value: 2 } }), {
      clock: { pausedAt: Date.now() },
    });
    await rowsShown(app);
    await closePage(app);
    await app.page.clock.runFor(60_000);
    expect(await countOf(app, "cleanup_stale_locks")).toBe(0);
    await app.page.close();
  });
});
