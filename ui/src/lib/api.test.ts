// Which commands exist, their keys and their answers' types are the contract's
// (src/commands/command_contract.json): api.ts does not compile against a
// command or key the contract lacks, and tests/integration calls every command
// through the real host. What is left to test here is what the methods do
// with their parameters on the way.
import { afterEach, describe, expect, it } from "vitest";

import { installTestShell, type TestShell } from "../../tests/support/unit-shell";
import { CommandError, api, errorText, failureOf } from "./api";

let shell: TestShell | undefined;
afterEach(() => shell?.uninstall());

describe("api", () => {
  // A parameter the caller leaves out is left out of the object; the rest
  // are sent under the core's keys.
  it.each<[string, () => Promise<unknown>, string, Record<string, unknown>]>([
    [
      "updateConfig (all)",
      () => api.updateConfig({ display_name: "Bo", default_lock_type: "indefinite", default_ttl_hours: 4, workspace_dir: "" }),
      "update_config",
      { displayName: "Bo", defaultLockType: "indefinite", defaultTtlHours: 4, workspaceDir: "" },
    ],
    ["updateConfig (name only)", () => api.updateConfig({ display_name: "Bo" }), "update_config", { displayName: "Bo" }],
    ["updateConfig (empty name)", () => api.updateConfig({ display_name: "" }), "update_config", { displayName: "" }],
    ["checkoutFile (default lock)", () => api.checkoutFile("f1"), "checkout_file", { fileId: "f1" }],
    ["checkinFile", () => api.checkinFile("f1"), "checkin_file", { fileId: "f1" }],
    ["forceUnlockFile", () => api.forceUnlockFile("f1", "away"), "force_unlock_file", { fileId: "f1", reason: "away" }],
    ["cleanupStaleLocks (none)", () => api.cleanupStaleLocks(), "cleanup_stale_locks", {}],
    [
      "cleanupStaleLocks (one limit)",
      () => api.cleanupStaleLocks({ maxExpiredGraceHours: 2 }),
      "cleanup_stale_locks",
      { maxExpiredGraceHours: 2 },
    ],
    ["uploadFile (root)", () => api.uploadFile("/s/a"), "upload_file", { filePath: "/s/a" }],
    ["uploadFolder (path only)", () => api.uploadFolder("/s"), "upload_folder", { folderPath: "/s", recursive: true }],
    [
      "uploadFolder (all)",
      () => api.uploadFolder("/s", false, "Docs"),
      "upload_folder",
      { folderPath: "/s", recursive: false, targetFolder: "Docs" },
    ],
    ["uploadFilesBatch", () => api.uploadFilesBatch(["/a", "/b"]), "upload_files_batch", { filePaths: ["/a", "/b"] }],
    ["listFiles", () => api.listFiles(), "list_files", {}],
  ])("%s sends its command once with the exact arguments", async (_name, call, cmd, args) => {
    shell = installTestShell();
    await call();
    expect(shell.posted).toEqual([{ key: "launch-key", cmd, args }]);
  });

  it("leaves a key that is undefined out of the object itself, not only out of its text", async () => {
    const sent: Record<string, unknown>[] = [];
    shell = installTestShell();
    const channel = window.webkit!.messageHandlers!.tavilund!;
    const post = channel.postMessage;
    channel.postMessage = (message: unknown) => {
      sent.push((message as { args: Record<string, unknown> }).args);
      return post(message);
    };
    await api.checkoutFile("f1");
    await api.updateConfig({ default_ttl_hours: 3 });
    expect(sent.map((args) => Object.keys(args))).toEqual([["fileId"], ["defaultTtlHours"]]);
  });

  it("hands back the core's answer unchanged, null included", async () => {
    shell = installTestShell((cmd) =>
      cmd === "list_files"
        ? { ok: true, value: [{ file_id: "0123456789ab", status: "Available" }] }
        : { ok: true, value: null },
    );
    await expect(api.listFiles()).resolves.toEqual([{ file_id: "0123456789ab", status: "Available" }]);
    await expect(api.loadSavedConfig()).resolves.toBeNull();
    await expect(api.disconnect()).resolves.toBeUndefined();
  });

  it("rejects with the core's text, its kind and its fields", async () => {
    const text = "File is locked by Bo (race condition)";
    shell = installTestShell(() => ({ ok: false, error: text, kind: "lock_held", fields: { holder: "Bo" } }));
    const reason = await api.checkoutFile("0123456789ab").then(
      () => undefined,
      (r: unknown) => r,
    );
    expect(reason).toBeInstanceOf(CommandError);
    expect(failureOf(reason)).toEqual({ text, kind: "lock_held", fields: { holder: "Bo" } });
    expect(errorText(reason)).toBe(text);
  });
});

describe("errorText", () => {
  it.each([
    [new Error("boom"), "boom"],
    ["plain text", "plain text"],
    [42, "42"],
    [null, "null"],
  ])("turns %o into %s", (reason, text) => {
    expect(errorText(reason)).toBe(text);
  });
});
