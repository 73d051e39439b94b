// Locks as the member sees them in the window: a discard that asks the core
// about the copy at that moment, a checkout that shows in its row as soon as
// the core answered, a refresh that storage leaves unanswered, and a lock a
// teammate broke.
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import type { FileInfo, LockHistoryEntry } from "../../src/lib/api";
import { refusal, type ScenarioAnswer } from "../support/fake-shell";
import { startHarness, type Harness } from "../support/harness";
import { SAVED, browserShown, connected, file, indicator, rowsShown } from "./file-browser-fixtures";
import { LOCKED_AT, argsOf, countOf, menu, mine, pause, row, theirs, ticking, titles, toastWith } from "./lock-fixtures";

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

const CONFIRM = "plugin:dialog|confirm";
const NEWER =
  "Bo checked in a newer version of 'plan.pdf' while you had it checked out. Nothing was saved; your copy stays at " +
  "'/home/ana/work/plan.pdf'. Check the file out again to get that version; your copy will be kept beside it.";
const QUIET = { update_tray_menu: { value: null }, cleanup_stale_locks: { value: 0 } };

describe("discarding a checkout", () => {
  // [what the core says of the copy at the moment of discarding, asked]
  const CASES: [string, ScenarioAnswer & { value?: string[] }, boolean][] = [
    ["edited since the last refresh", { value: ["ID"] }, true],
    ["unchanged", { value: [] }, false],
    ["cannot tell", refusal("IO error: Permission denied (os error 13)"), true],
  ];
  it.each(CASES)("asks the core; a copy %s is asked about: %s", async (_what, answer, asked) => {
    const plan = mine("plan.pdf");
    const fresh = answer.value ? { value: answer.value.map(() => plan.file_id) } : answer;
    const app = await h.open(
      connected(
        { files: { value: [plan] } },
        {
          ...QUIET,
          // The refresh saw no change; the copy was edited after it.
          check_modified_files: [{ value: [] }, fresh],
          cancel_checkout_file: { value: null },
          [CONFIRM]: { value: false },
        },
      ),
    );
    await rowsShown(app);
    expect(await row(app, "plan.pdf").getByText("Modified").count()).toBe(0);
    await menu(app, "plan.pdf", "Discard & Release");
    await expect.poll(() => countOf(app, "check_modified_files")).toBeGreaterThanOrEqual(2);
    expect((await argsOf(app, "check_modified_files"))[1]).toEqual({ fileIds: [plan.file_id] });
    if (asked) {
      await expect.poll(() => countOf(app, CONFIRM)).toBe(1);
      await expect.poll(() => row(app, "plan.pdf").getByRole("button", { name: "Actions" }).isEnabled()).toBe(true);
      expect(await countOf(app, "cancel_checkout_file")).toBe(0);
    } else {
      await expect.poll(() => countOf(app, "cancel_checkout_file")).toBe(1);
      expect(await countOf(app, CONFIRM)).toBe(0);
    }
    await app.page.close();
  });
});

describe("a checkout", () => {
  it("shows in its row as soon as the core answered, while the file manager and the reload still run", async () => {
    const plan = file("plan.pdf");
    const app = await h.open(
      connected(
        { files: [{ value: [plan] }, { value: [{ ...plan, status: "LockedByYou", locked_at: LOCKED_AT }], hold: true }] },
        { ...QUIET, checkout_file: { value: { path: "/home/ana/.tavilund/plan.pdf", kept_copy: null } }, reveal_file: { value: null, hold: true } },
      ),
    );
    await rowsShown(app);
    await row(app, "plan.pdf").getByRole("button", { name: "Edit", exact: true }).click();
    await row(app, "plan.pdf").getByText("You are editing").waitFor();
    expect(await row(app, "plan.pdf").getByRole("button", { name: "Save & Release" }).isEnabled()).toBe(true);
    await expect.poll(() => app.toastsSeen()).toEqual(["File ready to edit at /home/ana/.tavilund/plan.pdf"]);
    // Both still outstanding: the row did not wait for them.
    expect(await countOf(app, "reveal_file")).toBe(1);
    expect(await countOf(app, "list_files")).toBe(2);
    await app.release("reveal_file");
    await app.release("list_files");
    await expect.poll(() => row(app, "plan.pdf").getAttribute("data-status")).toBe("LockedByYou");
    expect(app.errors).toEqual([]);
    await app.page.close();
  });
});

describe("storage that stops answering", () => {
  it("a refresh with no answer ends within the core's bound as a failed one, and three bring the banner", async () => {
    const plan = file("plan.pdf");
    const app = await h.open(
      connected({ files: [{ value: [plan] }, { value: [plan], hold: true }] }, { ...QUIET }),
      { clock: true },
    );
    await rowsShown(app);
    await pause(app);
    await app.page.getByRole("button", { name: "Refresh", exact: true }).click();
    await expect.poll(() => indicator(app).getAttribute("data-state")).toBe("syncing");
    await app.page.clock.runFor(29_000);
    expect(await indicator(app).getAttribute("data-state")).toBe("syncing");
    await app.page.clock.runFor(1_100);
    await expect.poll(() => indicator(app).getAttribute("data-state")).toBe("failed");
    expect(await app.page.getByRole("button", { name: "Refresh", exact: true }).isEnabled()).toBe(true);
    // The timer's next two refreshes get no answer either.
    await app.page.clock.runFor(120_000);
    await expect
      .poll(() => app.page.getByText("Connection lost — changes from other users won't appear until reconnected.").count())
      .toBe(1);
    // No toast after the first success; the rows stay as last listed.
    expect(await app.toastsSeen()).toEqual([]);
    expect(await row(app, "plan.pdf").count()).toBe(1);
    await app.page.close();
  });

  it("a lock break that has no answer yet says it runs, and its outcome takes that toast's place", async () => {
    const app = await h.open(
      connected({ files: { value: [theirs("brief.doc", "Bo")] } }, { ...QUIET, force_unlock_file: { value: null, hold: true } }),
    );
    await rowsShown(app);
    await menu(app, "brief.doc", "Break lock");
    await app.page.locator("#breakLockReason").fill("away");
    await app.page.locator("#breakLockReason").press("Enter");
    await expect.poll(() => titles(app)).toEqual(["Breaking the lock on brief.doc…"]);
    await app.release("force_unlock_file");
    // The outcome, seen even if it has gone again by the look, in the
    // running toast's place.
    await expect.poll(() => app.toastsSeen()).toEqual(["Breaking the lock on brief.doc…", "Lock broken"]);
    expect(await titles(app)).not.toContain("Breaking the lock on brief.doc…");
    await app.page.close();
  });

  it("before any success, the refresh that got no answer shows the core's timeout text", async () => {
    // Held from the start: the listing's bound and the toast's life run only
    // as the test moves the clock, however long the page took to open.
    const app = await h.open(connected({ files: { value: [], hold: true } }, { ...QUIET }), { clock: { pausedAt: Date.now() } });
    await browserShown(app);
    await app.page.clock.runFor(30_100);
    await expect
      .poll(async () => {
        await app.page.clock.runFor(20);
        return titles(app);
      })
      .toEqual(["S3 operation failed: Connection timed out. Check your network and endpoint URL."]);
    expect(await indicator(app).locator('[data-slot="sync-age"]').textContent()).toBe("Not synced");
    expect(await indicator(app).locator('[data-slot="sync-failed"]').textContent()).toBe("Last sync failed");
    await app.page.close();
  });
});

describe("a lock a teammate broke", () => {
  const BROKE = (reason: string | null): LockHistoryEntry[] => [
    { file_id: "x", action: "locked", by: "Ana", at: "2025-03-12T15:07:00.250Z", lock_type: "timed" },
    { file_id: "x", action: "force_unlocked", by: "Bo", at: "2025-03-12T16:00:00Z", reason },
  ];
  // [case, the file in the next listing, history, text]
  const CASES: [string, (f: FileInfo) => FileInfo, LockHistoryEntry[], string][] = [
    [
      "freed, with a reason",
      (f) => ({ ...f, status: "Available", locked_at: null }),
      BROKE("Client call in 5 min"),
      "Your lock on plan.pdf was broken by Bo: Client call in 5 min. Your copy is kept at /home/ana/work/plan.pdf.",
    ],
    [
      "taken by the breaker, without a reason",
      (f) => theirs("plan.pdf", "Bo", { file_id: f.file_id }),
      [...BROKE(null), { file_id: "x", action: "locked", by: "Bo", at: "2025-03-12T16:00:01Z" }],
      "Your lock on plan.pdf was broken by Bo. Your copy is kept at /home/ana/work/plan.pdf.",
    ],
  ];
  // Whether the copy holds edits or not, the member is told.
  const EDITS: [string, string[]][] = [
    ["with edits in the copy", ["plan"]],
    ["with an unchanged copy", []],
  ];
  const EACH = CASES.flatMap(([what, next, history, text]) =>
    EDITS.map(([edits, modified]) => [`${what}, ${edits}`, next, history, text, modified] as const),
  );
  it.each(EACH)("%s: one toast with the copy's folder", async (_what, next, history, text, modified) => {
    const plan = mine("plan.pdf");
    const app = await h.open(
      connected(
        { files: [{ value: [plan] }, { value: [next(plan)] }] },
        {
          ...QUIET,
          check_modified_files: [{ value: modified.length > 0 ? [plan.file_id] : [] }],
          get_file_history: { value: history },
          get_current_config: { value: { ...SAVED, workspace_dir: "/home/ana/work" } },
          reveal_file: { value: null },
        },
      ),
    );
    await rowsShown(app);
    await app.dispatch("tray_refresh", null);
    const broken = toastWith(app, text);
    await broken.waitFor();
    await broken.getByRole("button", { name: "Show in folder" }).click();
    await expect.poll(() => argsOf(app, "reveal_file")).toEqual([{ path: "/home/ana/work/plan.pdf" }]);
    // The next refresh tells nothing new: the break was looked up once.
    await app.dispatch("tray_refresh", null);
    await expect.poll(() => countOf(app, "list_files")).toBe(3);
    await expect.poll(() => indicator(app).getAttribute("data-state")).toBe("synced");
    expect(await countOf(app, "get_file_history")).toBe(1);
    await app.page.close();
  });

  it("at 800×600 its toast of a long name wraps, leaves every row's Edit clear, and closes by pointer and by Escape", async () => {
    const long = "Quarterly_client_deliverables_for_the_northern_region_".repeat(4) + ".pdf";
    const plan = mine(long);
    const others = Array.from({ length: 8 }, (_, i) => file(`file-${i}.txt`));
    const freed = { ...plan, status: "Available" as const, locked_at: null };
    const app = await h.open(
      connected(
        { files: [{ value: [plan, ...others] }, { value: [freed, ...others] }, { value: [freed, ...others] }] },
        {
          ...QUIET,
          get_file_history: { value: BROKE("away") },
          get_current_config: { value: { ...SAVED, workspace_dir: "/home/ana/work" } },
        },
      ),
    );
    await app.page.setViewportSize({ width: 800, height: 600 });
    await rowsShown(app);
    await app.dispatch("tray_refresh", null);
    const broken = app.page.locator("[data-sonner-toast]").filter({ hasText: "was broken by Bo" });
    await broken.waitFor();
    expect(await broken.locator("[data-title]").evaluate((el) => el.scrollWidth <= el.clientWidth)).toBe(true);
    // Every Edit the list shows stands clear of the toast, once it settled.
    const list = app.page.locator('[data-slot="file-list"]');
    const clear = async () => {
      const [t, l] = [(await broken.boundingBox())!, (await list.boundingBox())!];
      for (const edit of await app.page.getByRole("button", { name: "Edit", exact: true }).all()) {
        const b = await edit.boundingBox();
        // Drawn: inside the list's scrolled view (rows past it are clipped).
        const drawn = b !== null && b.y < l.y + l.height && b.y + b.height > l.y;
        if (drawn && Math.min(b.y + b.height, l.y + l.height) > t.y && b.x + b.width > t.x) return false;
      }
      return true;
    };
    await expect.poll(clear).toBe(true);
    await app.page.keyboard.press("Escape");
    await expect.poll(() => broken.count()).toBe(0);

    // The next break of the same file (a new lock) is told again, and its
    // close button closes it.
    await app.answer("list_files", [{ value: [{ ...plan, locked_at: "2025-03-12T17:00:00Z" }, ...others] }, { value: [freed, ...others] }]);
    await app.answer("get_file_history", { value: [...BROKE("away"), { file_id: "x", action: "locked", by: "Ana", at: "2025-03-12T17:00:00Z" }, { file_id: "x", action: "force_unlocked", by: "Bo", at: "2025-03-12T17:30:00Z", reason: "again" }] });
    await app.dispatch("tray_refresh", null);
    await expect.poll(() => row(app, long).getAttribute("data-status")).toBe("LockedByYou");
    await app.dispatch("tray_refresh", null);
    const again = app.page.locator("[data-sonner-toast]").filter({ hasText: "again" });
    await again.waitFor();
    await again.locator("[data-close-button]").click();
    await expect.poll(() => again.count()).toBe(0);
    await app.page.close();
  });

  // [case, answers, listing after]
  it.each<[string, Record<string, unknown>]>([
    ["checked in here", { checkin_file: { value: { lock_broken: null, saved_version: 2 } } }],
    ["released by the member elsewhere", { get_file_history: { value: [{ file_id: "x", action: "unlocked", by: "Ana", at: "2025-03-12T16:00:00Z" }] } }],
  ])("no toast for a lock %s", async (what, answers) => {
    const plan = mine("plan.pdf");
    const app = await h.open(
      connected(
        { files: [{ value: [plan] }, { value: [{ ...plan, status: "Available", locked_at: null }] }] },
        {
          ...QUIET,
          check_modified_files: { value: [plan.file_id] },
          get_file_history: { value: BROKE("x") },
          get_current_config: { value: SAVED },
          ...(answers as object),
        },
      ),
    );
    await rowsShown(app);
    if (what === "checked in here") {
      await row(app, "plan.pdf").getByRole("button", { name: "Save & Release" }).click();
    } else {
      await app.dispatch("tray_refresh", null);
    }
    await expect.poll(() => row(app, "plan.pdf").getAttribute("data-status")).toBe("Available");
    await app.settled();
    expect((await app.toastsSeen()).filter((t) => t.startsWith("Your lock on"))).toEqual([]);
    await app.page.close();
  });

  // [case, the history's answers look after look (the last one stays), the
  // looks taken, the file in the next listing, text]
  const LATE: [string, (ScenarioAnswer & { value?: LockHistoryEntry[] })[], number, (f: FileInfo) => FileInfo, string][] = [
    [
      "a history that shows the break only at the second look",
      [{ value: BROKE(null).slice(0, 1) }, { value: BROKE("Deadline") }],
      2,
      (f) => ({ ...f, status: "Available", locked_at: null }),
      "Your lock on plan.pdf was broken by Bo: Deadline. Your copy is kept at /home/ana/work/plan.pdf.",
    ],
    [
      "a history that cannot be read, with the file now Bo's",
      [refusal("S3 error: boom", "storage", { cause: "other" })],
      3,
      (f) => theirs("plan.pdf", "Bo", { file_id: f.file_id }),
      "Your lock on plan.pdf is gone: Bo has the file checked out now. Your copy is kept at /home/ana/work/plan.pdf.",
    ],
    [
      "a history that never says, with the file free",
      [{ value: [] }],
      3,
      (f) => ({ ...f, status: "Available", locked_at: null }),
      "Your lock on plan.pdf is gone: it was broken, or released from another window. Your copy is kept at /home/ana/work/plan.pdf.",
    ],
  ];
  it.each(LATE)("%s: looked at again, then told", async (_what, looks, taken, next, text) => {
    const plan = mine("plan.pdf");
    const app = await h.open(
      connected(
        { files: [{ value: [plan] }, { value: [next(plan)] }] },
        {
          ...QUIET,
          check_modified_files: { value: [] },
          get_file_history: looks,
          get_current_config: { value: { ...SAVED, workspace_dir: "/home/ana/work" } },
        },
      ),
      { clock: true },
    );
    await rowsShown(app);
    await pause(app);
    await app.dispatch("tray_refresh", null);
    // One look at once, then one every five seconds until the history says.
    await expect.poll(() => countOf(app, "get_file_history")).toBe(1);
    for (let look = 2; look <= taken; look++) {
      expect(await titles(app)).not.toContain(text);
      await app.page.clock.runFor(5_000);
      await expect.poll(() => countOf(app, "get_file_history")).toBe(look);
    }
    await expect.poll(ticking(app, () => titles(app))).toContain(text);
    await app.page.close();
  });

  // [case, refusal, the listing the page reloads, the toast]
  const REFUSED: [string, ScenarioAnswer, (f: FileInfo) => FileInfo, string][] = [
    ["storage that failed", refusal("S3 error: S3 operation failed: HTTP 500", "storage", { cause: "status", status: 500 }), (f) => f, "“plan.pdf” was not checked in"],
    ["a newer version by another member", refusal(NEWER), (f) => theirs("plan.pdf", "Bo", { file_id: f.file_id }), NEWER],
  ];
  it.each(REFUSED)("a check-in refused for %s is an error, the row is reloaded, and a break after it is told", async (_what, answer, next, shown) => {
    const plan = mine("plan.pdf");
    const app = await h.open(
      connected(
        { files: [{ value: [plan] }, { value: [next(plan)] }, { value: [{ ...plan, status: "Available", locked_at: null }] }] },
        {
          ...QUIET,
          check_modified_files: { value: [] },
          checkin_file: answer,
          get_file_history: { value: BROKE("Deadline") },
          get_current_config: { value: { ...SAVED, workspace_dir: "/home/ana/work" } },
        },
      ),
      { clock: true },
    );
    await rowsShown(app);
    // Held still while the refusal's toast is read, however slow the machine.
    await pause(app);
    await row(app, "plan.pdf").getByRole("button", { name: "Save & Release" }).click();
    const refused = toastWith(app, shown);
    await expect.poll(ticking(app, () => refused.count())).toBe(1);
    expect(await refused.getAttribute("data-type")).toBe("error");
    expect(await titles(app)).not.toContain("File saved and lock released");
    await app.page.clock.resume();
    await expect.poll(() => countOf(app, "list_files")).toBe(2);
    await expect.poll(() => row(app, "plan.pdf").getAttribute("data-status")).toBe(next(plan).status);
    if (next(plan).status === "LockedByYou") {
      await app.dispatch("tray_refresh", null);
      await toastWith(app, "Your lock on plan.pdf was broken by Bo: Deadline.").waitFor();
    }
    await app.page.close();
  });
});
