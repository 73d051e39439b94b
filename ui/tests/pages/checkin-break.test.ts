// A check-in that saved the member's copy after a teammate broke the lock
// (nobody took the file over): the core's answer names the break, and the
// window tells it at once, as the check-in's own answer, never again at a
// later refresh.
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import type { LockHistoryEntry } from "../../src/lib/api";
import { startHarness, type Harness } from "../support/harness";
import { SAVED, connected, indicator, rowsShown } from "./file-browser-fixtures";
import { countOf, mine, row, toastWith } from "./lock-fixtures";

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

const QUIET = { update_tray_menu: { value: null }, cleanup_stale_locks: { value: 0 } };

describe("a check-in after a break", () => {
  // [case, the break the answer names, the version saved, text]
  const CASES: [string, LockHistoryEntry, number | null, string][] = [
    [
      "with a reason",
      { file_id: "x", action: "force_unlocked", by: "Bo", at: "2025-03-12T16:00:00Z", reason: "Deadline" },
      4,
      "Your lock on plan.pdf was broken by Bo: Deadline. Your changes were saved as version 4.",
    ],
    [
      "with an empty reason, of an unchanged copy",
      { file_id: "x", action: "force_unlocked", by: "Bo", at: "2025-03-12T16:00:00Z", reason: "" },
      null,
      "Your lock on plan.pdf was broken by Bo. Your copy had no changes, so nothing was saved.",
    ],
  ];
  it.each(CASES)("%s is told by its answer, once", async (_what, broken, version, text) => {
    const plan = mine("plan.pdf");
    const free = { ...plan, status: "Available" as const, locked_at: null };
    const app = await h.open(
      connected(
        { files: [{ value: [plan] }, { value: [free] }] },
        {
          ...QUIET,
          check_modified_files: { value: [plan.file_id] },
          checkin_file: { value: { lock_broken: broken, saved_version: version } },
          get_file_history: { value: [] },
          get_current_config: { value: SAVED },
        },
      ),
    );
    await rowsShown(app);
    await row(app, "plan.pdf").getByRole("button", { name: "Save & Release" }).click();
    const told = toastWith(app, text);
    await told.waitFor();
    expect(await told.getAttribute("data-type")).toBe("warning");
    expect(await app.toastsSeen()).not.toContain("File saved and lock released");
    await expect.poll(() => row(app, "plan.pdf").getAttribute("data-status")).toBe("Available");

    // The next refresh tells nothing more, and asks no history for it.
    await app.dispatch("tray_refresh", null);
    await expect.poll(() => countOf(app, "list_files")).toBe(3);
    await expect.poll(() => indicator(app).getAttribute("data-state")).toBe("synced");
    await app.settled();
    expect((await app.toastsSeen()).filter((t) => t.startsWith("Your lock on"))).toEqual([text]);
    expect(await countOf(app, "get_file_history")).toBe(0);
    await app.page.close();
  });
});
