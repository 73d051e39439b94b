import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { installTestShell, type TestShell } from "../../tests/support/unit-shell";
import type { FileInfo } from "./api";
import { checkLockTtls, notifyKey, parseTimeMs, resetLockWatchdog } from "./lock-watchdog";

const NOW = Date.parse("2024-05-01T12:00:00.000Z");
const LOCKED_AT = "2024-05-01T10:00:00.123456+00:00";

function ownLock(leftMs: number | null, extra: Partial<FileInfo> = {}): FileInfo {
  return {
    file_id: "a1b2c3d4e5f6",
    name: "plan_v2.pdf",
    folder: "",
    size: 10,
    uploaded_by: "Ana",
    uploaded_at: "2024-04-01T10:00:00+00:00",
    version: 1,
    status: "LockedByYou",
    locked_at: LOCKED_AT,
    expires_at: leftMs === null ? null : new Date(NOW + leftMs).toISOString().replace("Z", "+00:00"),
    lock_type: "Timed",
    ...extra,
  };
}

let shell: TestShell;
let permission: { granted: boolean; request: string | Error };

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(NOW);
  resetLockWatchdog();
  permission = { granted: true, request: "granted" };
  shell = installTestShell((cmd) => {
    if (cmd === "plugin:notification|is_permission_granted") return { ok: true, value: permission.granted };
    if (cmd === "plugin:notification|request_permission") {
      return permission.request instanceof Error
        ? { ok: false, error: permission.request.message }
        : { ok: true, value: permission.request };
    }
    return { ok: true, value: null };
  });
});
afterEach(() => {
  shell.uninstall();
  vi.useRealTimers();
});

const notified = () =>
  shell.posted.filter((m) => m.cmd === "plugin:notification|notify").map((m) => m.args.options as { title: string; body: string });
const asked = () => shell.posted.filter((m) => m.cmd.startsWith("plugin:notification|") && !m.cmd.endsWith("notify")).map((m) => m.cmd);

describe("one run over the member's timed locks", () => {
  it.each([
    ["29 minutes left", 29 * 60_000, "29 minutes"],
    ["20 seconds left", 20_000, "1 minute"],
    ["exactly the warning window", 1_800_000, "30 minutes"],
    ["a half minute rounding up", 150_000, "3 minutes"],
    ["just under a half", 89_999, "1 minute"],
    ["one past the window", 1_800_001, null],
    ["no time left", 0, null],
    ["expired", -60_000, null],
  ])("%s", async (_name, left, minutes) => {
    await checkLockTtls([ownLock(left)]);
    if (minutes === null) {
      expect(notified()).toEqual([]);
      expect(shell.storage.entries()).toEqual({});
    } else {
      expect(notified()).toEqual([
        {
          title: "Lock expiring soon",
          body: `Your lock on “plan_v2.pdf” expires in ${minutes}. Check it in to keep your changes.`,
        },
      ]);
      expect(shell.storage.entries()).toEqual({ [notifyKey("a1b2c3d4e5f6", LOCKED_AT)]: String(NOW) });
    }
  });

  it.each([
    ["an indefinite lock", ownLock(60_000, { lock_type: "Indefinite" })],
    ["a lock without expiry", ownLock(null)],
    ["another member's lock", ownLock(60_000, { status: "LockedByOther", locked_by: "Bo" })],
  ])("leaves %s alone and prunes its mark", async (_name, row) => {
    shell.storage.setItem(notifyKey(row.file_id, LOCKED_AT), "1");
    await checkLockTtls([row]);
    expect(notified()).toEqual([]);
    expect(shell.storage.entries()).toEqual({});
  });

  it("takes a lock whose expiry is no time out of its view, mark kept", async () => {
    const row = ownLock(60_000, { expires_at: "soon" });
    shell.storage.setItem(notifyKey(row.file_id, LOCKED_AT), "1");
    await checkLockTtls([row]);
    expect(notified()).toEqual([]);
    expect(Object.keys(shell.storage.entries())).toEqual([notifyKey(row.file_id, LOCKED_AT)]);
  });

  it("accepts the lower-case lock type and a time ending in Z", async () => {
    await checkLockTtls([ownLock(60_000, { lock_type: "timed" as FileInfo["lock_type"] })]);
    await checkLockTtls([ownLock(60_000, { file_id: "ffffffffffff", expires_at: new Date(NOW + 60_000).toISOString() })]);
    expect(notified()).toHaveLength(2);
  });
});

describe("marks", () => {
  it("notify once per lock instance; checking out again is a new lock", async () => {
    await checkLockTtls([ownLock(29 * 60_000)]);
    vi.setSystemTime(NOW + 60_000);
    await checkLockTtls([ownLock(28 * 60_000)]);
    expect(notified()).toHaveLength(1);
    const again = "2024-05-01T11:50:00+00:00";
    await checkLockTtls([ownLock(20 * 60_000, { locked_at: again })]);
    expect(notified()).toHaveLength(2);
    expect(Object.keys(shell.storage.entries())).toEqual([notifyKey("a1b2c3d4e5f6", again)]);
  });

  it("prune only the watchdog's own keys of locks gone, from the last key to the first", async () => {
    const live = ownLock(3 * 3_600_000);
    shell.storage.setItem("theme", "dark");
    shell.storage.setItem(notifyKey("000000000001", "x"), "1");
    shell.storage.setItem(notifyKey(live.file_id, LOCKED_AT), "1");
    shell.storage.setItem(notifyKey("000000000002", "y"), "1");
    await checkLockTtls([live]);
    expect(shell.storage.entries()).toEqual({ theme: "dark", [notifyKey(live.file_id, LOCKED_AT)]: "1" });
  });

  it("overlapping runs find one lock fresh only once", async () => {
    const rows = [ownLock(10 * 60_000)];
    await Promise.all([checkLockTtls(rows), checkLockTtls(rows), checkLockTtls(rows)]);
    expect(notified()).toHaveLength(1);
  });
});

describe("permission", () => {
  it("is asked once and shared by later runs", async () => {
    permission = { granted: false, request: "granted" };
    await checkLockTtls([ownLock(10 * 60_000)]);
    await checkLockTtls([ownLock(10 * 60_000, { file_id: "bbbbbbbbbbbb" })]);
    expect(asked()).toEqual(["plugin:notification|is_permission_granted", "plugin:notification|request_permission"]);
    expect(notified()).toHaveLength(2);
  });

  it("is not asked while no lock is about to expire", async () => {
    await checkLockTtls([ownLock(3 * 3_600_000)]);
    expect(asked()).toEqual([]);
  });

  it.each([
    ["refused", "denied"],
    ["failing", new Error("no notification service")],
  ])("%s: no notification, no mark, no second question; pruning goes on", async (_name, answer) => {
    permission = { granted: false, request: answer };
    await checkLockTtls([ownLock(10 * 60_000)]);
    shell.storage.setItem(notifyKey("000000000009", "old"), "1");
    await checkLockTtls([ownLock(5 * 60_000)]);
    expect(notified()).toEqual([]);
    expect(shell.storage.entries()).toEqual({});
    expect(asked()).toHaveLength(2);
  });
});

describe("parseTimeMs", () => {
  it.each([
    ["2024-05-01T12:00:00+00:00", NOW],
    ["2024-05-01T12:00:00.5Z", NOW + 500],
    ["2024-05-01T12:00:00.123456789+00:00", NOW + 123],
    ["2024-05-01T14:00:00+02:00", NOW],
    ["yesterday", Number.NaN],
    ["", Number.NaN],
  ])("%j", (text, ms) => {
    expect(parseTimeMs(text)).toBe(ms);
  });
});
