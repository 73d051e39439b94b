// The file browser's refresh: first-load failures and recovery, the sync
// indicator's age, the offline banner, the modification check and
// overlapping refreshes. The page's clock is paused and moved by the tests.
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { refusal } from "../support/fake-shell";
import { pauseClockAhead, startHarness, ticking, type AppPage, type Harness } from "../support/harness";
import {
  browserShown,
  connected,
  file,
  indicator,
  listing,
  rowNames,
  rowsShown,
  toasts,
  tooltipOf,
} from "./file-browser-fixtures";

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

const MINUTE = 60_000;
const OFFLINE = "Connection lost — changes from other users won't appear until reconnected.";
const banner = (app: AppPage) => app.page.locator('[data-slot="offline-banner"]');
// The indicator's text as it reads on screen, its parts set apart.
const shownText = (app: AppPage) =>
  indicator(app).evaluate((el) =>
    [...el.children]
      .map((c) => c.textContent ?? "")
      .filter((t) => t !== "")
      .join(" "),
  );
const listCalls = async (app: AppPage) => (await app.calls()).filter((c) => c.cmd === "list_files").length;

// A row's age in the page's words when `at` is `now` on the page's clock
// (ms), for an age under an hour: rounded as the page rounds.
function ageText(at: number, now: number): string {
  const secs = Math.round((at - now) / 1000);
  if (-secs < 60) return `${-secs} seconds ago`;
  const minutes = -Math.round(secs / 60);
  return minutes === 1 ? "1 minute ago" : `${minutes} minutes ago`;
}

// Freezes the page's clock a moment ahead of its own time.
async function pause(app: AppPage): Promise<number> {
  return pauseClockAhead(app.page);
}

describe("the first refresh", () => {
  it("fails with a toast each time until one succeeds, and from the third failure shows the banner", async () => {
    const failure = "S3 error: S3 operation failed: HTTP 503 — Storage service temporarily unavailable. Please try again.";
    // Held from the start: each failure's toast lives, and the timer's
    // refreshes come, only as the test moves the clock, however long the page
    // took to open.
    const app = await h.open(connected({ files: refusal(failure, "storage", { cause: "status", status: 503 }) }), { clock: { pausedAt: Date.now() } });
    await browserShown(app);
    const shown = "Storage provider is throttling requests — retry in a few seconds.";
    await expect.poll(ticking(app, () => toasts(app).locator("[data-title]").allTextContents())).toEqual([shown]);
    expect(await app.page.locator('[data-slot="files-loading"]').count()).toBe(1);
    await expect.poll(() => shownText(app)).toBe("Last sync failed · Not synced");
    expect(await banner(app).count()).toBe(0);

    // Two more failures, driven by the timer, each with its own toast; the
    // third brings the banner.
    for (const failures of [2, 3]) {
      await app.page.clock.runFor(MINUTE);
      await expect.poll(() => listCalls(app)).toBe(failures);
      await expect.poll(ticking(app, () => toasts(app).locator("[data-title]").allTextContents())).toEqual([shown]);
      expect(await shownText(app)).toBe("Last sync failed · Not synced");
    }
    await banner(app).waitFor();
    expect(await banner(app).locator("span").textContent()).toBe(OFFLINE);

    // "Retry now" succeeding shows the list and takes the banner away.
    const files = [file("plan.pdf")];
    await app.answer("list_files", { value: files });
    await app.page.getByRole("button", { name: "Retry now" }).click();
    await rowsShown(app);
    await expect.poll(() => banner(app).count()).toBe(0);
    expect(await rowNames(app)).toEqual(["plan.pdf"]);

    // Failures after a success are silent.
    await app.page.clock.runFor(5_000);
    await expect.poll(() => toasts(app).count()).toBe(0);
    await app.answer("list_files", refusal(failure, "storage", { cause: "status", status: 503 }));
    await app.page.getByRole("button", { name: "Refresh" }).click();
    await expect.poll(() => indicator(app).getAttribute("data-state")).toBe("failed");
    // Looked at once the toaster has had its frame.
    expect(await ticking(app, () => toasts(app).count())()).toBe(0);
    expect(await rowNames(app)).toEqual(["plan.pdf"]);
    expect(app.errors).toEqual([]);
    await app.page.close();
  });

  it("fails when either listing fails, and applies neither", async () => {
    const app = await h.open(
      connected({ files: { value: [file("a.txt")] }, folders: refusal("Not connected — please connect to your workspace first", "not_connected") }),
    );
    await browserShown(app);
    // Seen even if it has gone again by the look.
    await expect.poll(() => app.toastsSeen()).toEqual(["Not connected — please connect to your workspace first"]);
    expect(await app.page.locator('[data-slot="files-loading"]').count()).toBe(1);
    expect(await app.page.locator('[data-slot="file-row"]').count()).toBe(0);
    await app.page.close();
  });
});

describe("the sync indicator", () => {
  it("counts the age of the last success in whole units, and keeps counting while refreshes fail", async () => {
    const app = await h.open(connected({ files: [{ value: [file("a.txt")], hold: true }, refusal("S3 error: boom", "storage", { cause: "other" })] }), {
      clock: { pausedAt: Date.now() },
    });
    await browserShown(app);
    await pause(app);
    expect(await indicator(app).textContent()).toBe("Syncing...");
    await app.release("list_files");
    await expect.poll(() => indicator(app).textContent()).toBe("Synced 0s ago");
    expect(await indicator(app).getAttribute("data-state")).toBe("synced");

    await app.page.clock.runFor(59_000);
    const age = indicator(app).locator('[data-slot="sync-age"]');
    await expect.poll(() => age.textContent()).toBe("Synced 59s ago");
    // The timer's refresh a minute after the page opened fails: the dot
    // turns red, the header says so in words and in its tooltip, no toast,
    // and the age runs on from the success.
    await app.page.clock.runFor(1_000);
    await expect.poll(() => indicator(app).getAttribute("data-state")).toBe("failed");
    expect(await shownText(app)).toBe("Last sync failed · Synced 1m ago");
    expect(await tooltipOf(app, indicator(app), () => app.page.clock.runFor(600))).toBe("Last sync failed — data may be stale");
    expect(await toasts(app).count()).toBe(0);

    await app.page.clock.runFor(89 * MINUTE);
    await expect.poll(() => shownText(app)).toBe("Last sync failed · Synced 1h ago");
    expect(await rowNames(app)).toEqual(["a.txt"]);
    await app.page.close();
  });

  it("disables Refresh while a refresh runs", async () => {
    const app = await h.open(connected({ files: [{ value: [], hold: true }, { value: [] }] }));
    await browserShown(app);
    const refresh = app.page.getByRole("button", { name: "Refresh" });
    await expect.poll(() => refresh.isDisabled()).toBe(true);
    await app.release("list_files");
    await expect.poll(() => refresh.isEnabled()).toBe(true);
    await refresh.click();
    await expect.poll(() => listCalls(app)).toBe(2);
    await app.page.close();
  });
});

describe("during an outage", () => {
  it("the header says the last sync failed as soon as one has, also while the next one runs, and row ages move", async () => {
    const uploaded = Date.now() - 20_000;
    const a = file("a.txt", { uploaded_at: new Date(uploaded).toISOString() });
    const app = await h.open(
      connected({ files: [{ value: [a] }, refusal("S3 error: offline", "storage", { cause: "other" }), { ...refusal("S3 error: offline", "storage", { cause: "other" }), hold: true }] }),
      { clock: { pausedAt: Date.now() } },
    );
    await rowsShown(app);
    // Held from the start, so the page's one-second timers tick on the
    // pause's moment: the age it shows is taken at that moment.
    const at = await pause(app);
    const age = () => app.page.locator('[data-slot="file-age"]').textContent();
    await expect.poll(age).toBe(ageText(uploaded, at));
    // Nothing new is listed, yet the row's age moves on.
    await app.page.clock.runFor(30_000);
    await expect.poll(age).toBe(ageText(uploaded, at + 30_000));
    const synced = await shownText(app);
    expect(synced).toMatch(/^Synced \d+(s|m) ago$/);

    await app.dispatch("tray_refresh", null);
    await expect.poll(() => shownText(app)).toBe("Last sync failed · " + synced);
    // The next refresh runs: the failure still shows.
    await app.dispatch("tray_refresh", null);
    await expect.poll(() => shownText(app)).toBe("Last sync failed · Syncing...");
    await app.release("list_files");
    await expect.poll(() => shownText(app)).toBe("Last sync failed · " + synced);
    await app.page.clock.runFor(60_000);
    await expect.poll(age).toMatch(/^\d minutes? ago$/);
    await app.page.close();
  });
});

describe("the modification check", () => {
  it("asks for the member's own edits in list order, and a failed check clears every mark", async () => {
    const mine = [
      file("b.docx", { status: "LockedByYou", locked_at: "2025-03-12T15:07:00+00:00" }),
      file("a.docx", { status: "LockedByYou", locked_at: "2025-03-12T15:07:00+00:00" }),
    ];
    const files = [file("free.txt"), ...mine, file("theirs.txt", { status: "LockedByOther", locked_by: "Bo" })];
    const app = await h.open(
      connected(listing(files), { check_modified_files: [{ value: [mine[1].file_id] }, refusal("S3 error: gone", "storage", { cause: "other" })] }),
    );
    await rowsShown(app);
    const modified = app.page.locator('[data-slot="file-row"]', { hasText: "Modified" });
    await expect.poll(() => modified.count()).toBe(1);
    expect(await modified.getAttribute("data-file-id")).toBe(mine[1].file_id);
    const checks = (await app.calls()).filter((c) => c.cmd === "check_modified_files");
    expect(checks.map((c) => c.args)).toEqual([{ fileIds: mine.map((f) => f.file_id) }]);

    await app.page.getByRole("button", { name: "Refresh" }).click();
    await expect.poll(() => modified.count()).toBe(0);
    expect(await indicator(app).getAttribute("data-state")).toBe("synced");
    expect(await app.toastsSeen()).toEqual([]);
    await app.page.close();
  });

  it("is not asked for when the member holds no lock", async () => {
    const app = await h.open(connected(listing([file("a.txt"), file("b.txt", { status: "LockedByOther", locked_by: "Bo" })])));
    await rowsShown(app);
    await app.page.getByRole("button", { name: "Refresh" }).click();
    await expect.poll(() => listCalls(app)).toBe(2);
    expect((await app.calls()).filter((c) => c.cmd === "check_modified_files")).toEqual([]);
    await app.page.close();
  });
});

describe("overlapping refreshes", () => {
  it("drop an older answer that arrives after a newer one was applied", async () => {
    const older = [file("old.txt")];
    const newer = [file("new.txt"), file("newer.txt")];
    const app = await h.open(connected({ files: [{ value: older, hold: true }, { value: newer }] }), { clock: { pausedAt: Date.now() } });
    await browserShown(app);
    await pause(app);
    // The timer starts a second refresh while the first is held.
    await app.page.clock.runFor(MINUTE);
    await rowsShown(app);
    expect(await rowNames(app)).toEqual(["new.txt", "newer.txt"]);
    // The newest refresh has ended: the indicator no longer says syncing.
    expect(await indicator(app).getAttribute("data-state")).toBe("synced");

    await app.page.clock.runFor(5_000);
    const age = async () => Number(/^Synced (\d+)s ago$/.exec((await indicator(app).textContent()) ?? "")?.[1]);
    const before = await age();
    expect(before).toBeGreaterThanOrEqual(5);
    await app.release("list_files");
    await app.page.clock.runFor(1_000);
    // Had the old answer been applied, the age would have started again.
    await expect.poll(age).toBe(before + 1);
    expect(await rowNames(app)).toEqual(["new.txt", "newer.txt"]);
    await app.page.close();
  });
});
