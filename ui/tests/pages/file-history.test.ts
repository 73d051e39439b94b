// The History dialog: loading, the newest-first order, the three kinds of
// line with their reasons, an empty history, a failure and a stale answer.
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import type { LockHistoryEntry } from "../../src/lib/api";
import { refusal } from "../support/fake-shell";
import { startHarness, type AppPage, type Harness } from "../support/harness";
import { connected, file, listing, rowsShown } from "./file-browser-fixtures";
import { argsOf, menu } from "./lock-fixtures";

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

const history = (app: AppPage) => app.page.locator('[data-dialog="history"]');

async function cards(app: AppPage) {
  return history(app)
    .locator('[data-slot="activity-entry"]')
    .evaluateAll((els) =>
      els.map((e) => ({
        badge: e.querySelector('[data-slot="badge"]')!.textContent,
        variant: e.querySelector('[data-slot="badge"]')!.getAttribute("data-variant"),
        by: e.querySelector('[data-slot="activity-by"]')!.textContent,
        time: e.querySelector('[data-slot="activity-time"]')!.textContent,
        reason: e.querySelector('[data-slot="activity-reason"]')?.textContent ?? null,
      })),
    );
}

const line = (action: LockHistoryEntry["action"], by: string, at: string, extra: Partial<LockHistoryEntry> = {}) =>
  ({ file_id: "00000000beef", action, by, at, ...extra }) satisfies LockHistoryEntry;

describe("the History dialog", () => {
  it("loads the file's lines and shows them newest first with badge, member, time and reason", async () => {
    const plan = file("plan.pdf");
    const lines = [
      line("locked", "Ana", "2025-03-12T15:07:00Z", { lock_type: "timed", expires_at: "2025-03-12T23:07:00Z" }),
      line("unlocked", "Ana", "2025-03-12T16:00:00Z"),
      line("locked", "<i>Bo</i>", "2025-03-12T16:30:00.123Z", { lock_type: "indefinite" }),
      line("force_unlocked", "Cy", "2025-03-12T17:00:00Z", { reason: "Colleague is away" }),
      line("force_unlocked", "Cy", "not a time", { reason: "auto-cleanup: stale lock" }),
      line("unlocked", "Ana", "2025-03-12T17:00:00Z", { reason: "" }),
    ];
    const app = await h.open(connected(listing([plan]), { get_file_history: { value: lines, hold: true } }));
    await rowsShown(app);
    await menu(app, "plan.pdf", "History");
    await history(app).waitFor();
    expect(await history(app).locator('[data-slot="dialog-title"]').textContent()).toBe("History: plan.pdf");
    expect(await history(app).locator('[data-slot="dialog-description"]').textContent()).toBe(
      "Lock and edit history for this file.",
    );
    await history(app).locator('[data-slot="history-loading"]').waitFor();
    await app.release("get_file_history");
    await expect.poll(() => cards(app).then((c) => c.length)).toBe(6);
    expect(await argsOf(app, "get_file_history")).toEqual([{ fileId: plan.file_id }]);
    // The page runs in US English in the machine's zone; the times are read
    // back in the page so the test holds in any zone.
    const local = (at: string) =>
      app.page.evaluate(
        (t) =>
          new Intl.DateTimeFormat(navigator.language, {
            year: "numeric",
            month: "short",
            day: "numeric",
            hour: "numeric",
            minute: "2-digit",
          }).format(new Date(t)),
        at,
      );
    expect(await cards(app)).toEqual([
      { badge: "Lock broken", variant: "destructive", by: "Cy", time: await local("2025-03-12T17:00:00Z"), reason: "Reason: Colleague is away" },
      { badge: "Released", variant: "outline", by: "Ana", time: await local("2025-03-12T17:00:00Z"), reason: null },
      { badge: "Started editing", variant: "default", by: "<i>Bo</i>", time: await local("2025-03-12T16:30:00.123Z"), reason: null },
      { badge: "Released", variant: "outline", by: "Ana", time: await local("2025-03-12T16:00:00Z"), reason: null },
      { badge: "Started editing", variant: "default", by: "Ana", time: await local("2025-03-12T15:07:00Z"), reason: null },
      { badge: "Lock broken", variant: "destructive", by: "Cy", time: "not a time", reason: "Reason: auto-cleanup: stale lock" },
    ]);
    expect(await history(app).locator("i").count()).toBe(0);
    expect(await history(app).getByText("on plan.pdf").count()).toBe(6);
    expect(await app.toastsSeen()).toEqual([]);
    await app.page.close();
  });

  it("says so when there is no history, and shows a failure with its reason", async () => {
    const plan = file("plan.pdf");
    const app = await h.open(
      connected(listing([plan]), {
        get_file_history: [{ value: [] }, refusal("S3 error: S3 operation failed: HTTP 403 — Access denied. Check that your access key and secret key are correct.", "storage", { cause: "status", status: 403, code: "AccessDenied" })],
      }),
    );
    await rowsShown(app);
    await menu(app, "plan.pdf", "History");
    await history(app).locator('[data-slot="history-empty"]').waitFor();
    expect(await history(app).locator('[data-slot="history-empty"]').textContent()).toBe("No history for this file.");
    await app.page.keyboard.press("Escape");
    await history(app).waitFor({ state: "detached" });

    await menu(app, "plan.pdf", "History");
    const error = history(app).locator('[data-slot="history-error"]');
    await error.waitFor();
    expect(await error.textContent()).toBe(
      "Could not load history: S3 operation failed: HTTP 403 — Access denied. Check that your access key and secret key are correct.",
    );
    expect(await history(app).locator('[data-slot="history-empty"]').count()).toBe(0);
    expect(await app.toastsSeen()).toEqual([]);
    await app.page.close();
  });

  it("drops an answer for an earlier opening", async () => {
    const plan = file("plan.pdf");
    const notes = file("notes.txt");
    const app = await h.open(
      connected(listing([plan, notes]), { get_file_history: { hold: true, value: [] } }),
    );
    await rowsShown(app);
    await menu(app, "plan.pdf", "History");
    await history(app).waitFor();
    await app.page.keyboard.press("Escape");
    await history(app).waitFor({ state: "detached" });
    await menu(app, "notes.txt", "History");
    await history(app).waitFor();
    expect(await history(app).locator('[data-slot="dialog-title"]').textContent()).toBe("History: notes.txt");
    // The first opening's answer comes last but one: it changes nothing.
    await app.release("get_file_history", { value: [line("locked", "Old", "2025-03-12T15:07:00Z")] }, true);
    await app.settled();
    expect(await history(app).locator('[data-slot="history-loading"]').count()).toBe(1);
    await app.release("get_file_history", { value: [line("unlocked", "New", "2025-03-12T15:07:00Z")] }, true);
    await expect.poll(() => cards(app).then((c) => c.map((x) => x.by))).toEqual(["New"]);
    expect(await argsOf(app, "get_file_history")).toEqual([{ fileId: plan.file_id }, { fileId: notes.file_id }]);

    // An answer arriving after the dialog closed does not open it again.
    await app.page.keyboard.press("Escape");
    await history(app).waitFor({ state: "detached" });
    await menu(app, "plan.pdf", "History");
    await app.page.keyboard.press("Escape");
    await history(app).waitFor({ state: "detached" });
    await app.release("get_file_history", { value: [line("locked", "Late", "2025-03-12T15:07:00Z")] });
    await app.settled();
    expect(await history(app).count()).toBe(0);
    await app.page.close();
  });
});
