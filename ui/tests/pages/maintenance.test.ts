// Backup, the storage clean-ups, invites, the privacy switch, the audit
// export, the legal links and disconnecting.
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import type { FileInfo } from "../../src/lib/api";
import { refusal, type Scenario } from "../support/fake-shell";
import { pauseClockAhead, startHarness, type AppPage, type Harness } from "../support/harness";
import { SAVED, browserShown, callsOf, connected, file, listing, mine, toastTitles } from "./file-browser-fixtures";

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

const CONFIRM = "plugin:dialog|confirm";
const PICK = "plugin:dialog|open";
const SAVE = "plugin:dialog|save";
const WRITE = "plugin:fs|write_text_file";

async function browser(
  files: FileInfo[],
  answers: Scenario["answers"] = {},
  options: { clock?: boolean } = {},
  extra: Partial<Scenario> = {},
) {
  const app = await h.open(
    connected(
      listing(files),
      {
        update_tray_menu: { value: null },
        cleanup_stale_locks: { value: 0 },
        get_current_config: { value: SAVED },
        ...answers,
      },
      extra,
    ),
    options,
  );
  await browserShown(app);
  return app;
}

const button = (app: AppPage, name: string) => app.page.getByRole("button", { name, exact: true });
const settings = (app: AppPage) => app.page.locator("[data-settings-dialog]");

async function openSettings(app: AppPage) {
  await button(app, "Settings").click();
  await settings(app).waitFor();
}

describe("Backup All", () => {
  it("does nothing when the folder picker is cancelled", async () => {
    const app = await browser([file("a.txt")], { [PICK]: { value: null }, backup_all: { value: { saved: [], skipped: [] } } });
    await button(app, "Backup All").click();
    await expect.poll(() => callsOf(app, PICK)).toEqual([{ options: { directory: true, multiple: false, title: "Choose a folder for the backup" } }]);
    expect(await callsOf(app, "backup_all")).toEqual([]);
    expect(await app.toastsSeen()).toEqual([]);
    await app.page.close();
  });

  it("counts the files saved, is disabled while it runs, and warns about files left out", async () => {
    const files = [file("a.txt"), file("b.txt"), file("c.txt")];
    const app = await browser(files, { [PICK]: { value: "/backups/today" }, backup_all: {
        value: {
          saved: ["a.txt"],
          skipped: [
            { file_id: "bbbbbbbbbbbb", name: "b.txt", folder: "", reason: "download failed: Object not found: .tavilund/files/bbbbbbbbbbbb" },
            { file_id: "cccccccccccc", name: "c.txt", folder: "", reason: "blob exceeds size cap (209715201 bytes)" },
          ],
        },
        hold: true,
      } });
    await button(app, "Backup All").click();
    await expect.poll(() => callsOf(app, "backup_all")).toEqual([{ backupDir: "/backups/today" }]);
    expect(await button(app, "Backup All").isDisabled()).toBe(true);
    await app.release("backup_all");
    // In the order shown (the success may have timed out by the look on a
    // loaded machine; the warning stays until it is read).
    await expect.poll(() => app.toastsSeen()).toEqual([
      "Backup complete: 1 file(s) saved",
      "2 file(s) could not be backed up.",
    ]);
    // Each file left out is named with the reason the core gave.
    const warning = app.page.locator("[data-sonner-toast]").filter({ hasText: "could not be backed up" });
    expect(await warning.locator("[data-description]").innerText()).toBe(
      "b.txt: download failed: Object not found: .tavilund/files/bbbbbbbbbbbb; " +
        "c.txt: blob exceeds size cap (209715201 bytes)",
    );
    expect(await button(app, "Backup All").isEnabled()).toBe(true);
    await app.page.close();
  });

  it("shows files done of files while it runs, then the end in its place", async () => {
    const files = [file("a.txt"), file("b.txt"), file("c.txt")];
    const app = await browser(files, {
      [PICK]: { value: "/backups/today" },
      backup_all: { value: { saved: ["a.txt", "b.txt", "c.txt"], skipped: [] }, hold: true },
    });
    // A backup of another moment is none of this page's.
    await app.dispatch("backup_progress", { completed: 1, total: 9, current_file: "x", saved: 1, skipped: 0 });
    await button(app, "Backup All").click();
    await expect.poll(() => callsOf(app, "backup_all")).toHaveLength(1);
    await app.dispatchAll([
      ["backup_progress", { completed: 0, total: 3, current_file: "", saved: 0, skipped: 0 }],
      ["backup_progress", { completed: 1, total: 3, current_file: "a.txt", saved: 1, skipped: 0 }],
    ]);
    await expect.poll(() => toastTitles(app)).toEqual(["Backing up 1 of 3 files…"]);
    const running = app.page.locator("[data-sonner-toast]").filter({ hasText: "Backing up" });
    expect(await running.locator("[data-description]").textContent()).toBe("a.txt");
    await app.dispatch("backup_progress", { completed: 2, total: 3, current_file: "b.txt", saved: 2, skipped: 0 });
    await expect.poll(() => toastTitles(app)).toEqual(["Backing up 2 of 3 files…"]);
    await app.release("backup_all");
    await expect.poll(() => app.toastsSeen()).toContain("Backup complete: 3 file(s) saved");
    await expect.poll(() => running.count()).toBe(0);
    // An event that comes after the end changes nothing.
    await app.dispatch("backup_progress", { completed: 3, total: 3, current_file: "c.txt", saved: 3, skipped: 0 });
    await app.settled();
    const seen = await app.toastsSeen();
    expect(seen.slice(seen.indexOf("Backup complete: 3 file(s) saved"))).toEqual(["Backup complete: 3 file(s) saved"]);
    expect(await running.count()).toBe(0);
    await app.page.close();
  });

  it("a progress toast the member closed stays closed until the end", async () => {
    const app = await browser([file("a.txt"), file("b.txt")], {
      [PICK]: { value: "/backups/today" },
      backup_all: { value: { saved: ["a.txt", "b.txt"], skipped: [] }, hold: true },
    });
    await button(app, "Backup All").click();
    await expect.poll(() => callsOf(app, "backup_all")).toHaveLength(1);
    await app.dispatch("backup_progress", { completed: 1, total: 2, current_file: "a.txt", saved: 1, skipped: 0 });
    const running = app.page.locator("[data-sonner-toast]").filter({ hasText: "Backing up" });
    await running.locator("[data-close-button]").click();
    await expect.poll(() => running.count()).toBe(0);
    await app.dispatch("backup_progress", { completed: 2, total: 2, current_file: "b.txt", saved: 2, skipped: 0 });
    await app.settled();
    expect(await running.count()).toBe(0);
    expect(await app.toastsSeen()).not.toContain("Backing up 2 of 2 files…");
    await app.release("backup_all");
    await expect.poll(() => app.toastsSeen()).toContain("Backup complete: 2 file(s) saved");
    expect(await running.count()).toBe(0);
    await app.page.close();
  });

  it("says nothing more when every file was saved, including an empty workspace, and shows a failure", async () => {
    const app = await browser([], {
      [PICK]: { value: "/backups" },
      backup_all: [{ value: { saved: [], skipped: [] } }, refusal("IO error: Permission denied (os error 13)")],
    });
    // Read among every toast shown: each may have timed out by the look on a
    // loaded machine.
    await button(app, "Backup All").click();
    await expect.poll(() => app.toastsSeen()).toEqual(["Backup complete: 0 file(s) saved"]);
    await button(app, "Backup All").click();
    await expect.poll(() => app.toastsSeen()).toContain("IO error: Permission denied (os error 13)");
    expect(await app.toastsSeen()).toHaveLength(2);
    await app.page.close();
  });
});

describe("storage maintenance", () => {
  const GC_QUESTION =
    "Remove encrypted blobs that no file refers to? A teammate's upload that is still running can fail if it has taken longer than five minutes.";

  it("asks before cleaning up orphaned blobs and sends nothing when cancelled", async () => {
    const app = await browser([], { [CONFIRM]: { value: false }, garbage_collect: { value: 3 } });
    await openSettings(app);
    expect(await settings(app).getByText("Orphan-blob cleanup removes encrypted files no longer referenced.", { exact: false }).textContent()).toBe(
      "Orphan-blob cleanup removes encrypted files no longer referenced. Stale-lock cleanup releases locks older than 30 days (Indefinite) or 24h past expiry (Timed).",
    );
    await button(app, "Clean up orphaned blobs").click();
    await expect.poll(() => callsOf(app, CONFIRM)).toEqual([{ message: GC_QUESTION, kind: "warning", okLabel: "Clean up", cancelLabel: "Cancel" }]);
    expect(await callsOf(app, "garbage_collect")).toEqual([]);
    await app.page.close();
  });

  it.each([
    [{ value: 3 }, "Cleaned up 3 orphaned file(s)"],
    [{ value: 0 }, "Storage is clean — nothing to remove"],
    [refusal("Not connected — please connect to your workspace first", "not_connected"), "Not connected — please connect to your workspace first"],
  ])("cleans up orphaned blobs once confirmed: %j", async (answer, text) => {
    const app = await browser([], { [CONFIRM]: { value: true }, garbage_collect: answer });
    await openSettings(app);
    await button(app, "Clean up orphaned blobs").click();
    await expect.poll(() => app.toastsSeen()).toEqual([text]);
    expect(await callsOf(app, "garbage_collect")).toEqual([{}]);
    await app.page.close();
  });

  it.each([
    [{ value: 0 }, "No stale locks — your team is in sync.", true],
    [{ value: 1 }, "Released 1 stale lock", true],
    [{ value: 4 }, "Released 4 stale locks", true],
    [refusal("Not connected — please connect to your workspace first", "not_connected"), "Not connected — please connect to your workspace first", false],
  ])("releases stale locks with the core's limits: %j", async (answer, text, refreshed) => {
    const app = await browser([], {}, { clock: true });
    // Held still, so the page's own delayed sweep cannot add its own call.
    await pauseClockAhead(app.page);
    await openSettings(app);
    await app.answer("cleanup_stale_locks", answer);
    const before = { sweeps: (await callsOf(app, "cleanup_stale_locks")).length, lists: (await callsOf(app, "list_files")).length };
    await button(app, "Release stale locks").click();
    // The toaster draws on its own timers: moved on in small steps, far
    // short of the sweep's delay.
    await expect
      .poll(async () => {
        await app.page.clock.runFor(50);
        return toastTitles(app);
      })
      .toEqual([text]);
    const sweeps = await callsOf(app, "cleanup_stale_locks");
    expect(sweeps.slice(before.sweeps)).toEqual([{}]);
    if (refreshed) await expect.poll(async () => (await callsOf(app, "list_files")).length).toBe(before.lists + 1);
    else expect((await callsOf(app, "list_files")).length).toBe(before.lists);
    await app.page.close();
  });
});

describe("the invite dialog", () => {
  const CODE = "tavi:eyJ2IjoxLCJlbmRwb2ludCI6Imh0dHBzOi8vczMuZXhhbXBsZS50ZXN0In0";
  const invite = (app: AppPage) => app.page.locator("[data-invite-dialog]");

  it("shows a fresh code, copies it, and reads Copied! for 2,000 ms after the first of two copies", async () => {
    const app = await browser([], { export_invite: { value: CODE } }, { clock: true });
    await h.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: h.server.origin });
    await button(app, "Invite teammate").click();
    await invite(app).waitFor();
    expect(await invite(app).getByLabel("Invite code").inputValue()).toBe(CODE);
    await pauseClockAhead(app.page);
    const copy = invite(app).getByRole("button", { name: "Copy", exact: true });
    await copy.click();
    const copied = invite(app).getByRole("button", { name: "Copied!", exact: true });
    await copied.waitFor();
    expect(await app.page.evaluate(() => navigator.clipboard.readText())).toBe(CODE);
    await app.page.clock.runFor(1_000);
    await copied.click();
    await app.page.clock.runFor(999);
    expect(await copied.count()).toBe(1);
    await app.page.clock.runFor(1);
    await copy.waitFor();
    // Done closes; the next opening asks again and starts at "Copy".
    await invite(app).getByRole("button", { name: "Done" }).click();
    await invite(app).waitFor({ state: "detached" });
    await button(app, "Invite teammate").click();
    await copy.waitFor();
    expect(await callsOf(app, "export_invite")).toEqual([{}, {}]);
    await app.page.close();
  });

  it("says so when the clipboard refuses, and keeps Copy", async () => {
    const app = await browser([], { export_invite: { value: CODE } });
    await app.page.evaluate(() =>
      Object.defineProperty(navigator.clipboard, "writeText", { value: () => Promise.reject(new Error("denied")) }),
    );
    await button(app, "Invite teammate").click();
    await invite(app).getByRole("button", { name: "Copy", exact: true }).click();
    await expect.poll(() => app.toastsSeen()).toEqual(["Failed to copy to clipboard"]);
    expect(await invite(app).getByRole("button", { name: "Copy", exact: true }).count()).toBe(1);
    await app.page.close();
  });

  it("shows a failure without a dialog, also from the welcome view", async () => {
    const app = await browser([], { export_invite: refusal("No saved config. Connect to a bucket first.") });
    await app.page.getByRole("button", { name: "Invite a teammate" }).click();
    await expect.poll(() => app.toastsSeen()).toEqual(["No saved config. Connect to a bucket first."]);
    expect(await invite(app).count()).toBe(0);
    await app.page.close();
  });
});

describe("the privacy switch", () => {
  const state = (app: AppPage) => settings(app).locator('[data-slot="consent-state"]');

  it.each([
    ["off", "on"],
    ["", "on"],
    ["on", "off"],
  ])("reads %j and sets %j", async (stored, next) => {
    // The page asked once at start; the dialog asks again.
    const app = await browser([], { get_telemetry: [{ value: "off" }, { value: stored }], set_telemetry: { value: null } });
    await openSettings(app);
    const before = stored === "on" ? "On — sends stack traces only, no file or workspace data." : "Off — nothing is sent.";
    await expect.poll(() => state(app).textContent()).toBe(before);
    await button(app, stored === "on" ? "Turn off" : "Turn on").click();
    await expect.poll(() => callsOf(app, "set_telemetry")).toEqual([{ value: next }]);
    await button(app, next === "on" ? "Turn off" : "Turn on").waitFor();
    await app.page.close();
  });

  it("says reports are not available, with no switch, in a build with no crash-report address", async () => {
    // This page build has no address of its own; the shell says the core has none.
    const app = await browser([], { get_telemetry: { value: "on" } }, {}, { crashReports: false });
    await openSettings(app);
    await expect.poll(() => state(app).textContent()).toBe("Not available in this build — no crash report is ever sent.");
    expect(await settings(app).getByRole("button", { name: /Turn (on|off)/ }).count()).toBe(0);
    await app.page.close();
  });

  it("stays disabled while the consent is unknown and unchanged after a failed change", async () => {
    const app = await browser([], {
      get_telemetry: [{ value: "off" }, { value: "off", hold: true }],
      set_telemetry: refusal("no config dir"),
    });
    await openSettings(app);
    expect(await button(app, "Turn on").isDisabled()).toBe(true);
    await app.release("get_telemetry");
    await expect.poll(() => button(app, "Turn on").isEnabled()).toBe(true);
    await button(app, "Turn on").click();
    await expect.poll(() => callsOf(app, "set_telemetry")).toHaveLength(1);
    await expect.poll(() => button(app, "Turn on").isEnabled()).toBe(true);
    expect(await state(app).textContent()).toBe("Off — nothing is sent.");
    expect(await app.toastsSeen()).toEqual([]);
    await app.page.close();
  });
});

describe("the audit export", () => {
  const HEADER = '"file_id","file_name","folder","action","by","at","lock_type","expires_at","reason"';
  const exportButton = (app: AppPage) => settings(app).locator('[data-slot="compliance"] button');
  const written = async (app: AppPage) => (await callsOf(app, WRITE)) as { path: string; contents: string }[];

  it("does nothing when the save picker is cancelled, and proposes a dated CSV name", async () => {
    const app = await browser([file("a.txt")], { [SAVE]: { value: null } });
    await openSettings(app);
    const lists = (await callsOf(app, "list_files")).length;
    await exportButton(app).click();
    const today = await app.page.evaluate(() => new Date().toISOString().slice(0, 10));
    await expect.poll(() => callsOf(app, SAVE)).toEqual([
      { options: { defaultPath: `tavilund-audit-${today}.csv`, filters: [{ name: "CSV", extensions: ["csv"] }] } },
    ]);
    expect((await callsOf(app, "list_files")).length).toBe(lists);
    expect(await written(app)).toEqual([]);
    await app.page.close();
  });

  it("keeps at most 8 history requests in flight and counts them on the button", async () => {
    const files = Array.from({ length: 12 }, (_, i) => file(`f${i}.txt`));
    const app = await browser(files, {
      [SAVE]: { value: "/out/audit.csv" },
      get_file_history: { value: [], hold: true },
      [WRITE]: { value: null },
    });
    await openSettings(app);
    await exportButton(app).click();
    await expect.poll(async () => (await callsOf(app, "get_file_history")).length).toBe(8);
    expect(await exportButton(app).textContent()).toBe("Exporting 0/12…");
    expect(await exportButton(app).isDisabled()).toBe(true);
    await app.release("get_file_history", undefined, true);
    await expect.poll(() => exportButton(app).textContent()).toBe("Exporting 1/12…");
    await expect.poll(async () => (await callsOf(app, "get_file_history")).length).toBe(9);
    // Each request went out once, in file order.
    while ((await written(app)).length === 0) await app.release("get_file_history");
    expect((await callsOf(app, "get_file_history")).map((a) => a.fileId)).toEqual(files.map((f) => f.file_id));
    expect((await written(app))[0].contents).toBe(HEADER + "\n");
    await expect.poll(() => app.toastsSeen()).toEqual(["Audit log saved to /out/audit.csv"]);
    await expect.poll(() => exportButton(app).textContent()).toBe("Export audit log");
    await app.page.close();
  });

  // [file name, folder, the name and folder fields as written]
  const HOSTILE: [string, string, string][] = [
    ["=HYPERLINK(\"http://x\")", "", `"'=HYPERLINK(""http://x"")",""`],
    ["+cmd|' /C calc'!A0", "Docs", `"'+cmd|' /C calc'!A0","Docs"`],
    ["-1+1", "", `"'-1+1",""`],
    ["@SUM(A1)", "", `"'@SUM(A1)",""`],
    ["\tTabbed.txt", "", `"'\tTabbed.txt",""`],
    ["\rReturn.txt", "", `"'\rReturn.txt",""`],
    ['say "hi".txt', "=Folder", `"say ""hi"".txt","'=Folder"`],
    ["comma, name.txt", "", `"comma, name.txt",""`],
    ["two\nlines.txt", "", `"two\nlines.txt",""`],
    ["a=b.txt", "", `"a=b.txt",""`],
  ];

  it("writes every event through the escaping, then the warning rows, with LF line ends", async () => {
    const files = HOSTILE.map(([name, folder]) => file(name, { folder }));
    const broken = [file("lost one.txt"), file("=lost two"), file("lost three.txt")];
    const all = [...files.slice(0, 5), broken[0], ...files.slice(5), broken[1], broken[2]];
    const event = (f: FileInfo) => ({
      file_id: f.file_id,
      action: "force_unlocked",
      by: "=Bo",
      at: "2025-03-12T15:07:00Z",
      reason: 'was "away"',
    });
    const app = await browser(all, {
      [SAVE]: { value: "/out/audit.csv" },
      [WRITE]: { value: null },
      get_file_history: all.map((f) =>
        broken.includes(f) ? refusal("S3 error: S3 operation failed: HTTP 500", "storage", { cause: "status", status: 500 }) : { value: [event(f)] },
      ),
    });
    await openSettings(app);
    await exportButton(app).click();
    await expect.poll(async () => (await written(app)).length).toBe(1);
    const [{ path, contents }] = await written(app);
    expect(path).toBe("/out/audit.csv");
    const rows = files.map(
      (f, i) => `"${f.file_id}",${HOSTILE[i][2]},"force_unlocked","'=Bo","2025-03-12T15:07:00Z","","","was ""away"""`,
    );
    expect(contents).toBe(
      [
        HEADER,
        ...rows,
        '"__warning__","3 files omitted due to errors",,,,,,,',
        `"__warning__","lost one.txt (${broken[0].file_id})",,,,,,,`,
        `"__warning__","'=lost two (${broken[1].file_id})",,,,,,,`,
        `"__warning__","lost three.txt (${broken[2].file_id})",,,,,,,`,
      ].join("\n") + "\n",
    );
    expect(contents.startsWith("\ufeff")).toBe(false);
    await expect.poll(() => app.toastsSeen()).toEqual(["Audit log saved to /out/audit.csv"]);
    await app.page.close();
  });

  it.each([
    ["the listing", { list_files: [{ value: [] }, refusal("Not connected — please connect to your workspace first", "not_connected")] }, "Not connected — please connect to your workspace first"],
    ["the file write", { [WRITE]: refusal("forbidden path: /out/audit.csv") }, "forbidden path: /out/audit.csv"],
  ])("reports a failure of %s and returns to idle", async (_, answers, text) => {
    const app = await browser([], { [SAVE]: { value: "/out/audit.csv" }, get_file_history: { value: [] }, ...answers });
    await openSettings(app);
    await exportButton(app).click();
    await expect.poll(() => app.toastsSeen()).toEqual([text]);
    await expect.poll(() => exportButton(app).isEnabled()).toBe(true);
    await app.page.close();
  });
});

describe("legal links", () => {
  it("opens the two pages of the product web site", async () => {
    const app = await browser([]);
    await openSettings(app);
    await button(app, "EULA").click();
    await button(app, "Privacy").click();
    await expect.poll(() => callsOf(app, "plugin:shell|open")).toEqual([
      { path: "https://tavilund.app/eula" },
      { path: "https://tavilund.app/privacy" },
    ]);
    await app.page.close();
  });
});

describe("disconnect", () => {
  const QUESTION = "You have 2 file(s) checked out. Their locks will remain until they expire. Disconnect anyway?";
  const expiredMine = file("old.txt", { status: "LockedExpired", locked_by: "Ana", locked_at: "2025-03-12T15:07:00+00:00" });

  it("asks nothing without files checked out and goes back to the set-up page", async () => {
    const app = await browser([expiredMine], { disconnect: { value: null } });
    await button(app, "Disconnect").click();
    await app.page.locator('[data-app-page="setup"]').waitFor();
    expect(await callsOf(app, CONFIRM)).toEqual([]);
    expect(await callsOf(app, "disconnect")).toEqual([{}]);
    await app.page.close();
  });

  it("asks with the number of files checked out; cancel keeps the page, confirm disconnects", async () => {
    const app = await browser([mine("a.txt"), mine("b.txt"), expiredMine], {
      [CONFIRM]: [{ value: false }, { value: true }],
      disconnect: { value: null },
    });
    await button(app, "Disconnect").click();
    await expect.poll(() => callsOf(app, CONFIRM)).toEqual([{ message: QUESTION, kind: "warning", okLabel: "Disconnect", cancelLabel: "Cancel" }]);
    expect(await callsOf(app, "disconnect")).toEqual([]);
    expect(await app.page.locator('[data-app-page="browser"]').count()).toBe(1);
    await button(app, "Disconnect").click();
    await app.page.locator('[data-app-page="setup"]').waitFor();
    expect(await callsOf(app, "disconnect")).toEqual([{}]);
    await app.page.close();
  });

  it("stays on the page when the channel refuses the call", async () => {
    const app = await browser([], { disconnect: refusal("invalid invoke key", "invalid_call") });
    await button(app, "Disconnect").click();
    await expect.poll(() => callsOf(app, "disconnect")).toHaveLength(1);
    expect(await app.page.locator('[data-app-page="browser"]').count()).toBe(1);
    expect(await app.toastsSeen()).toEqual([]);
    await app.page.close();
  });
});
