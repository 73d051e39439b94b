// The page's tray bridge and lock watchdog, and the About dialog.
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { refusal } from "../support/fake-shell";
import { startHarness, type AppPage, type Harness } from "../support/harness";
import { browserShown, connected, file, listing } from "./file-browser-fixtures";

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

const trayCalls = async (app: AppPage) =>
  (await app.calls()).filter((c) => c.cmd === "update_tray_menu").map((c) => c.args.items);

const mine = (name: string, leftMs: number | null) =>
  file(name, {
    status: "LockedByYou",
    locked_at: "2025-03-12T15:07:00+00:00",
    expires_at: leftMs === null ? null : new Date(Date.now() + leftMs).toISOString().replace("Z", "+00:00"),
    lock_type: leftMs === null ? "Indefinite" : "Timed",
  });

describe("the tray bridge", () => {
  it("sends the member's edits on every change of the list, and refreshes on the tray's entry", async () => {
    const a = mine("plan.pdf", 3 * 3_600_000);
    const b = file("budget.xlsx", { status: "LockedByOther", locked_by: "Bo", locked_at: a.locked_at });
    const c = mine("notes.txt", null);
    const app = await h.open(
      connected({ files: [{ value: [] }, { value: [a, b, c] }] }, { update_tray_menu: { value: null } }),
    );
    await browserShown(app);
    // The empty list the page opens with, then the first listing.
    await expect.poll(() => trayCalls(app)).toEqual([[], []]);
    await app.dispatch("tray_refresh", null);
    await expect.poll(() => trayCalls(app)).toEqual([
      [],
      [],
      [
        { file_id: a.file_id, name: "plan.pdf" },
        { file_id: c.file_id, name: "notes.txt" },
      ],
    ]);
    expect((await app.calls()).filter((x) => x.cmd === "list_files")).toHaveLength(2);
    await app.page.close();
  });

  it("clears the tray's edits when the page closes", async () => {
    // A row the page cannot draw brings up the error screen, which closes it.
    const broken = { ...mine("plan.pdf", null), name: null as unknown as string };
    const app = await h.open(
      connected({ files: [{ value: [mine("notes.txt", null)] }, { value: [broken] }] }, { update_tray_menu: { value: null } }),
    );
    await browserShown(app);
    await expect.poll(async () => (await trayCalls(app)).at(-1)).toEqual([{ file_id: expect.any(String), name: "notes.txt" }]);
    await app.dispatch("tray_refresh", null);
    await app.page.getByText("Something went wrong").waitFor();
    await expect.poll(async () => (await trayCalls(app)).at(-1)).toEqual([]);
    await app.page.close();
  });

  it("a refused tray update changes nothing in the page", async () => {
    const app = await h.open(
      connected(listing([mine("plan.pdf", null)]), { update_tray_menu: refusal("tray not initialized") }),
    );
    await browserShown(app);
    await app.page.locator('[data-slot="file-row"]').first().waitFor();
    await expect.poll(async () => (await trayCalls(app)).length).toBe(2);
    expect(await app.toastsSeen()).toEqual([]);
    expect(app.errors).toEqual([]);
    await app.page.close();
  });
});

describe("the lock watchdog", () => {
  const PERMISSION = {
    "plugin:notification|is_permission_granted": { value: false },
    "plugin:notification|request_permission": { value: "granted" },
    update_tray_menu: { value: null },
  };
  const notifications = async (app: AppPage) =>
    (await app.calls()).filter((c) => c.cmd === "plugin:notification|notify").map((c) => c.args.options);

  it("warns once per expiring lock across refreshes, asking for permission once", async () => {
    const soon = mine("plan.pdf", 29 * 60_000 + 20_000);
    const later = mine("notes.txt", 2 * 3_600_000);
    // The page's clock is held at the moment the expiries were taken from,
    // however long the page takes to open.
    const app = await h.open(connected(listing([soon, later]), PERMISSION), { clock: { pausedAt: Date.now() } });
    await browserShown(app);
    await expect.poll(() => notifications(app)).toEqual([
      {
        title: "Lock expiring soon",
        body: "Your lock on “plan.pdf” expires in 29 minutes. Check it in to keep your changes.",
      },
    ]);
    await app.dispatch("tray_refresh", null);
    await expect.poll(async () => (await trayCalls(app)).length).toBe(3);
    await app.dispatch("tray_refresh", null);
    await expect.poll(async () => (await trayCalls(app)).length).toBe(4);
    expect(await notifications(app)).toHaveLength(1);
    const asked = (await app.calls()).filter((c) => c.cmd.startsWith("plugin:notification|") && !c.cmd.endsWith("notify"));
    expect(asked.map((c) => c.cmd)).toEqual([
      "plugin:notification|is_permission_granted",
      "plugin:notification|request_permission",
    ]);
    const marks = await app.page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith("tavilund.notified.")));
    expect(marks).toEqual([`tavilund.notified.${soon.file_id}@${soon.locked_at}`]);
    await app.page.close();
  });
});

describe("the About dialog", () => {
  it("opens from the header's tile with the version and facts, asking the core nothing", async () => {
    // Held from the start, so the page's own timed calls (the stale-lock
    // sweep, the minute's refresh) cannot fall among the dialog's, however
    // slow the machine.
    const app = await h.open(connected(listing([])), { clock: { pausedAt: Date.now() } });
    await browserShown(app);
    const before = (await app.calls()).length;
    await app.page.getByRole("button", { name: "About Tavilund" }).click();
    const about = app.page.getByRole("dialog", { name: "Tavilund" });
    await about.waitFor();
    await about.getByText("Version 1.1.3").waitFor();
    const facts = await about.locator(".text-xs p").allTextContents();
    expect(facts).toEqual([
      "Encryption: XChaCha20-Poly1305 + Argon2id",
      "Storage: S3-compatible (BYOB)",
      "Architecture: Local-first, no central server",
    ]);
    const core = (await app.calls()).slice(before).filter((c) => !c.cmd.startsWith("plugin:") && c.cmd !== "list_files");
    expect(core.filter((c) => !["list_folders", "check_modified_files", "update_tray_menu"].includes(c.cmd))).toEqual([]);
    await about.locator('[data-slot="dialog-footer"]').getByRole("button", { name: "Close" }).click();
    await about.waitFor({ state: "detached" });
    for (const close of ["Escape", "corner"] as const) {
      await app.page.getByRole("button", { name: "About Tavilund" }).click();
      await about.waitFor();
      if (close === "Escape") await app.page.keyboard.press("Escape");
      else await about.locator('[data-slot="dialog-close"]').click();
      await about.waitFor({ state: "detached" });
    }
    await app.page.close();
  });
});
