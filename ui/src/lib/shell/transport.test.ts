import { afterEach, describe, expect, it } from "vitest";

import { installTestShell, type TestShell } from "../../../tests/support/unit-shell";
import { checkUpdate, confirm, listen, onDragDropEvent, openDialog, sendNotification } from ".";
import { BAD_REPLY, SHELL_MISSING, invoke } from "./transport";

let shell: TestShell | undefined;
afterEach(() => {
  shell?.uninstall();
  shell = undefined;
});

const settle = (p: Promise<unknown>) =>
  p.then(
    (value) => ({ value }),
    (reason: unknown) => ({ reason }),
  );

describe("invoke", () => {
  it.each([
    ["a value", { ok: true, value: 7 }, { value: 7 }],
    ["an absent value as null", { ok: true }, { value: null }],
    ["an error text", { ok: false, error: "invalid invoke key" }, { reason: "invalid invoke key" }],
    ["a reply that is no envelope", "yes", { reason: BAD_REPLY }],
    ["an envelope without ok", { value: 1 }, { reason: BAD_REPLY }],
  ])("settles %s", async (_name, reply, outcome) => {
    shell = installTestShell(() => reply);
    expect(await settle(invoke("anything"))).toEqual(outcome);
  });

  it("rejects with the channel's own failure as text", async () => {
    shell = installTestShell(() => Promise.reject(new Error("channel closed")));
    expect(await settle(invoke("anything"))).toEqual({ reason: "channel closed" });
  });

  it("rejects with a text when no shell is there", async () => {
    expect(await settle(invoke("anything"))).toEqual({ reason: SHELL_MISSING });
  });
});

describe("facility calls", () => {
  it.each([
    ["file picker", () => openDialog(), "plugin:dialog|open", { options: { directory: false, multiple: false } }],
    [
      "folder picker",
      () => openDialog({ directory: true, title: "Select folder to upload" }),
      "plugin:dialog|open",
      { options: { directory: true, multiple: false, title: "Select folder to upload" } },
    ],
    ["confirm", () => confirm("Delete?", { kind: "warning" }), "plugin:dialog|confirm", { message: "Delete?", kind: "warning" }],
    ["notification", () => sendNotification({ title: "T", body: "B" }), "plugin:notification|notify", { options: { title: "T", body: "B" } }],
    ["update check", () => checkUpdate(), "plugin:updater|check", {}],
  ])("%s posts its command and arguments", async (_name, call, cmd, args) => {
    shell = installTestShell();
    await call();
    expect(shell.posted).toEqual([{ key: "launch-key", cmd, args }]);
  });

  it("confirms only on a plain true", async () => {
    for (const [value, answer] of [
      [true, true],
      [false, false],
      ["yes", false],
    ] as const) {
      shell = installTestShell(() => ({ ok: true, value }));
      expect(await confirm("Go on?")).toBe(answer);
      shell.uninstall();
    }
  });

  it("reports download progress only while the install runs", async () => {
    let finish: (a: unknown) => void = () => {};
    shell = installTestShell((cmd) =>
      cmd === "plugin:updater|check"
        ? { ok: true, value: { version: "1.2.0", currentVersion: "1.1.3", date: null, body: null } }
        : new Promise((resolve) => (finish = resolve)),
    );
    const update = await checkUpdate();
    const seen: unknown[] = [];
    const running = update!.downloadAndInstall((e) => seen.push(e));
    await Promise.resolve();
    shell.emit("tavilund://update-download", { event: "Started", data: { contentLength: 10 } });
    shell.emit("tavilund://update-download", { event: "Progress", data: { chunkLength: 4 } });
    finish({ ok: true, value: null });
    await running;
    shell.emit("tavilund://update-download", { event: "Finished" });
    expect(seen).toEqual([
      { event: "Started", data: { contentLength: 10 } },
      { event: "Progress", data: { chunkLength: 4 } },
    ]);
  });
});

describe("events", () => {
  it("delivers payloads until unsubscribed", async () => {
    shell = installTestShell();
    const seen: unknown[] = [];
    const off = await listen<string>("tray_checkin", (e) => seen.push(e.payload));
    shell.emit("tray_checkin", "0123456789ab");
    off();
    off();
    shell.emit("tray_checkin", "ba9876543210");
    expect(seen).toEqual(["0123456789ab"]);
  });

  it("turns the four window drag events into one stream", async () => {
    shell = installTestShell();
    const seen: unknown[] = [];
    const off = await onDragDropEvent((e) => seen.push(e));
    shell.emit("tavilund://drag-enter", { paths: ["/a"], position: { x: 1, y: 2 } });
    shell.emit("tavilund://drag-over", { position: { x: 3, y: 4 } });
    shell.emit("tavilund://drag-drop", { paths: ["/a", "/b"], position: { x: 3, y: 4 } });
    shell.emit("tavilund://drag-leave", null);
    off();
    shell.emit("tavilund://drag-leave", null);
    expect(seen).toEqual([
      { type: "enter", paths: ["/a"], position: { x: 1, y: 2 } },
      { type: "over", position: { x: 3, y: 4 } },
      { type: "drop", paths: ["/a", "/b"], position: { x: 3, y: 4 } },
      { type: "leave" },
    ]);
  });
});
