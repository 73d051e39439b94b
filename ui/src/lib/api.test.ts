import { afterEach, describe, expect, it } from "vitest";

import { installTestShell, type TestShell } from "../../tests/support/unit-shell";
import { api, errorText } from "./api";

const PARAMS = {
  endpoint: "https://s3.example.test",
  bucket: "team",
  access_key: "AK",
  secret_key: "SK",
  region: "eu-1",
};
const SETUP = {
  ...PARAMS,
  passphrase: "pass",
  display_name: "Ana",
  default_lock_type: "timed",
  default_ttl_hours: 8,
  workspace_dir: null,
};

// Every method: how it is called, and the exact command and argument object
// that reach the shell.
const CASES: Array<[string, () => Promise<unknown>, string, Record<string, unknown>]> = [
  ["setupBucket", () => api.setupBucket(SETUP), "setup_bucket", { params: SETUP }],
  ["testConnection", () => api.testConnection(PARAMS), "test_connection", { params: PARAMS }],
  ["parseInvite", () => api.parseInvite(" tavi:x "), "parse_invite", { code: " tavi:x " }],
  ["loadSavedConfig", () => api.loadSavedConfig(), "load_saved_config", {}],
  ["loadSavedPassphrase", () => api.loadSavedPassphrase("team"), "load_saved_passphrase", { bucket: "team" }],
  ["getCurrentConfig", () => api.getCurrentConfig(), "get_current_config", {}],
  [
    "updateConfig (all)",
    () => api.updateConfig({ display_name: "Bo", default_lock_type: "indefinite", default_ttl_hours: 4, workspace_dir: "" }),
    "update_config",
    { displayName: "Bo", defaultLockType: "indefinite", defaultTtlHours: 4, workspaceDir: "" },
  ],
  ["updateConfig (name only)", () => api.updateConfig({ display_name: "Bo" }), "update_config", { displayName: "Bo" }],
  ["updateConfig (empty name)", () => api.updateConfig({ display_name: "" }), "update_config", { displayName: "" }],
  ["exportInvite", () => api.exportInvite(), "export_invite", {}],
  ["disconnect", () => api.disconnect(), "disconnect", {}],
  ["setWindowTheme", () => api.setWindowTheme("dark"), "set_window_theme", { theme: "dark" }],
  ["revealFile", () => api.revealFile("/w/a.txt"), "reveal_file", { path: "/w/a.txt" }],
  [
    "updateTrayMenu",
    () => api.updateTrayMenu([{ file_id: "0123456789ab", name: "a.txt" }]),
    "update_tray_menu",
    { items: [{ file_id: "0123456789ab", name: "a.txt" }] },
  ],
  ["listFiles", () => api.listFiles(), "list_files", {}],
  ["listFolders", () => api.listFolders(), "list_folders", {}],
  ["moveFile (to root)", () => api.moveFile("f1", ""), "move_file", { fileId: "f1", newFolder: "" }],
  ["deleteFile", () => api.deleteFile("f1"), "delete_file", { fileId: "f1" }],
  ["checkoutFile (default lock)", () => api.checkoutFile("f1"), "checkout_file", { fileId: "f1" }],
  [
    "checkoutFile (indefinite)",
    () => api.checkoutFile("f1", "indefinite"),
    "checkout_file",
    { fileId: "f1", lockType: "indefinite" },
  ],
  ["checkinFile", () => api.checkinFile("f1"), "checkin_file", { fileId: "f1" }],
  ["checkinFile (path)", () => api.checkinFile("f1", "/x"), "checkin_file", { fileId: "f1", filePath: "/x" }],
  ["cancelCheckoutFile", () => api.cancelCheckoutFile("f1"), "cancel_checkout_file", { fileId: "f1" }],
  ["forceUnlockFile", () => api.forceUnlockFile("f1", "away"), "force_unlock_file", { fileId: "f1", reason: "away" }],
  [
    "forceUnlockFile (the lock seen)",
    () => api.forceUnlockFile("f1", " away ", "2025-03-04T09:15:07+00:00"),
    "force_unlock_file",
    { fileId: "f1", reason: " away ", expectedLockedAt: "2025-03-04T09:15:07+00:00" },
  ],
  ["cleanupStaleLocks (none)", () => api.cleanupStaleLocks(), "cleanup_stale_locks", {}],
  [
    "cleanupStaleLocks (one limit)",
    () => api.cleanupStaleLocks({ maxExpiredGraceHours: 2 }),
    "cleanup_stale_locks",
    { maxExpiredGraceHours: 2 },
  ],
  ["getFileHistory", () => api.getFileHistory("f1"), "get_file_history", { fileId: "f1" }],
  ["checkFileModified", () => api.checkFileModified("f1"), "check_file_modified", { fileId: "f1" }],
  ["checkModifiedFiles", () => api.checkModifiedFiles(["a", "b"]), "check_modified_files", { fileIds: ["a", "b"] }],
  ["downloadCopyFile", () => api.downloadCopyFile("f1"), "download_copy_file", { fileId: "f1" }],
  ["uploadFile (root)", () => api.uploadFile("/s/a"), "upload_file", { filePath: "/s/a" }],
  ["uploadFile (folder)", () => api.uploadFile("/s/a", "Docs"), "upload_file", { filePath: "/s/a", folder: "Docs" }],
  ["uploadFolder (path only)", () => api.uploadFolder("/s"), "upload_folder", { folderPath: "/s", recursive: true }],
  [
    "uploadFolder (all)",
    () => api.uploadFolder("/s", false, "Docs"),
    "upload_folder",
    { folderPath: "/s", recursive: false, targetFolder: "Docs" },
  ],
  ["uploadFilesBatch", () => api.uploadFilesBatch(["/a", "/b"]), "upload_files_batch", { filePaths: ["/a", "/b"] }],
  [
    "uploadFilesBatch (folder)",
    () => api.uploadFilesBatch(["/a"], "Docs"),
    "upload_files_batch",
    { filePaths: ["/a"], folder: "Docs" },
  ],
  ["cancelUpload", () => api.cancelUpload(), "cancel_upload", {}],
  ["backupAll", () => api.backupAll("/bk"), "backup_all", { backupDir: "/bk" }],
  ["garbageCollect", () => api.garbageCollect(), "garbage_collect", {}],
];

let shell: TestShell | undefined;
afterEach(() => shell?.uninstall());

describe("api", () => {
  it.each(CASES)("%s sends its command once with the exact arguments", async (_name, call, cmd, args) => {
    shell = installTestShell();
    await call();
    expect(shell.posted).toEqual([{ key: "launch-key", cmd, args }]);
  });

  it("binds every core command exactly once", () => {
    const commands = new Set(CASES.map(([, , cmd]) => cmd));
    expect(commands.size).toBe(Object.keys(api).length);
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

  it("rejects with the core's text as a plain string", async () => {
    const text = "Not connected — please connect to your workspace first";
    shell = installTestShell(() => ({ ok: false, error: text }));
    const reason = await api.listFiles().then(
      () => undefined,
      (r: unknown) => r,
    );
    expect(reason).toBe(text);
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
