import { afterEach, describe, expect, it } from "vitest";

import { installTestShell, type TestShell } from "../../tests/support/unit-shell";
import { crashReporterStarted, start_crash_reporter, stop_crash_reporter } from "./crash-report";
import { load_consent, set_consent } from "./telemetry";

let shell: TestShell | undefined;
afterEach(() => {
  shell?.uninstall();
  shell = undefined;
  stop_crash_reporter();
});

describe("load_consent", () => {
  it.each([
    ["on", "on"],
    ["off", "off"],
    ["", "unset"],
    ["On", "unset"],
    ["maybe", "unset"],
  ])("maps the stored %j to %s", async (stored, state) => {
    shell = installTestShell(() => ({ ok: true, value: stored }));
    expect(await load_consent()).toBe(state);
    expect(shell.posted).toEqual([{ key: "launch-key", cmd: "get_telemetry", args: {} }]);
  });

  it("passes a rejection on", async () => {
    shell = installTestShell(() => ({ ok: false, error: "channel closed" }));
    await expect(load_consent()).rejects.toBe("channel closed");
  });
});

describe("set_consent", () => {
  it.each(["on", "off"] as const)("stores %s through the core", async (value) => {
    shell = installTestShell();
    await set_consent(value);
    expect(shell.posted).toEqual([{ key: "launch-key", cmd: "set_telemetry", args: { value } }]);
  });

  it("passes a rejection on", async () => {
    shell = installTestShell(() => ({ ok: false, error: "no config dir" }));
    await expect(set_consent("on")).rejects.toBe("no config dir");
  });

  it("never starts the reporter of a build without a crash-report address", async () => {
    shell = installTestShell(() => ({ ok: true, value: "on" }));
    await load_consent();
    await set_consent("on");
    expect(crashReporterStarted()).toBe(false);
  });
});

describe("the crash reporter", () => {
  const DSN = "https://0123456789abcdef0123456789abcdef@reports.invalid/1";

  it("starts once, stops at once and can start again", () => {
    start_crash_reporter(DSN);
    start_crash_reporter(DSN);
    expect(crashReporterStarted()).toBe(true);
    stop_crash_reporter();
    expect(crashReporterStarted()).toBe(false);
    start_crash_reporter(DSN);
    expect(crashReporterStarted()).toBe(true);
  });
});
