import { afterEach, describe, expect, it } from "vitest";

import { installTestShell, type TestShell } from "../../../tests/support/unit-shell";
import { checkUpdate, confirm, listen, onDragDropEvent, openDialog, sendNotification } from ".";
import { CommandError } from "../command-error";
import { ANSWER_EVENT, BAD_REPLY, SHELL_MISSING, invoke } from "./transport";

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
    [
      "an error with its kind",
      { ok: false, error: "invalid invoke key", kind: "invalid_call", fields: {} },
      { reason: new CommandError("invalid invoke key", "invalid_call") },
    ],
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

// A shell that has no answer at once: every reply is undefined, and the test
// sends the answers as the shell's answer event, to the names it chooses.
function lateShell() {
  shell = installTestShell();
  const named: { cmd: string; page: string; id: number }[] = [];
  window.webkit!.messageHandlers!.tavilund!.postMessage = (message: unknown) => {
    named.push(message as { cmd: string; page: string; id: number });
    return Promise.resolve(undefined);
  };
  const answer = (page: unknown, id: unknown, envelope: unknown) => shell!.emit(ANSWER_EVENT, { page, id, envelope });
  return { named, answer };
}

// Whether `p` has settled once every pending reaction has run.
async function settledYet(p: Promise<unknown>): Promise<boolean> {
  let done = false;
  void p.then(
    () => (done = true),
    () => (done = true),
  );
  await new Promise((r) => setTimeout(r, 0));
  return done;
}

describe("answers the shell sends later", () => {
  it("settle the call they name, each with its own answer, in any order", async () => {
    const { named, answer } = lateShell();
    const first = settle(invoke("list_files"));
    const second = settle(invoke("checkout_file", { fileId: "0123456789ab" }));
    await Promise.resolve();
    expect(named.map((m) => m.cmd)).toEqual(["list_files", "checkout_file"]);
    const [a, b] = named;
    expect(a.page).toMatch(/^[0-9a-f]{32}$/);
    expect(b.page).toBe(a.page);
    expect(b.id).not.toBe(a.id);
    answer(b.page, b.id, { ok: false, error: "File is locked by Bo" });
    answer(a.page, a.id, { ok: true, value: [] });
    expect(await first).toEqual({ value: [] });
    expect(await second).toEqual({ reason: "File is locked by Bo" });
  });

  it("are dropped unless they name a waiting call of this page load", async () => {
    const { named, answer } = lateShell();
    const call = invoke("list_files");
    await Promise.resolve();
    const [{ page, id }] = named;
    const otherLoad = page === "0".repeat(32) ? "1".repeat(32) : "0".repeat(32);
    for (const [p, i] of [
      [otherLoad, id],
      [page, id + 1],
      [page, String(id)],
      [undefined, id],
    ]) {
      answer(p, i, { ok: true, value: "not this call's" });
    }
    shell!.emit(ANSWER_EVENT, null);
    expect(await settledYet(call)).toBe(false);
    answer(page, id, { ok: true, value: "its own" });
    expect(await call).toBe("its own");
    // Once settled, the name is spent: a second answer changes nothing.
    answer(page, id, { ok: false, error: "again" });
  });

  it("settle a call once when its reply also carries an envelope", async () => {
    shell = installTestShell();
    let reply: (v: unknown) => void = () => {};
    const named: { page: string; id: number }[] = [];
    window.webkit!.messageHandlers!.tavilund!.postMessage = (message: unknown) => {
      named.push(message as { page: string; id: number });
      return new Promise((r) => (reply = r));
    };
    const call = invoke("list_files");
    await Promise.resolve();
    shell.emit(ANSWER_EVENT, { page: named[0].page, id: named[0].id, envelope: { ok: true, value: 1 } });
    reply({ ok: true, value: 2 });
    expect(await call).toBe(1);
  });

  it("reject with the text when the message cannot be posted at all", async () => {
    shell = installTestShell();
    window.webkit!.messageHandlers!.tavilund!.postMessage = () => {
      throw new Error("DataCloneError");
    };
    expect(await settle(invoke("anything"))).toEqual({ reason: "DataCloneError" });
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
