import { afterEach, describe, expect, it } from "vitest";

import { installTestShell, type TestShell } from "../../tests/support/unit-shell";
import { crashReporterStarted, startCrashReporter, stopCrashReporter } from "./crash-report";
import { loadConsent, setConsent } from "./telemetry";

let shell: TestShell | undefined;
afterEach(() => {
  shell?.uninstall();
  shell = undefined;
  stopCrashReporter();
});

describe("loadConsent", () => {
  it.each([
    ["on", "on"],
    ["off", "off"],
    ["", "unset"],
    ["On", "unset"],
    ["maybe", "unset"],
  ])("maps the stored %j to %s", async (stored, state) => {
    shell = installTestShell(() => ({ ok: true, value: stored }));
    expect(await loadConsent()).toBe(state);
    expect(shell.posted).toEqual([{ key: "launch-key", cmd: "get_telemetry", args: {} }]);
  });

  it("passes a rejection on", async () => {
    shell = installTestShell(() => ({ ok: false, error: "channel closed" }));
    await expect(loadConsent()).rejects.toBe("channel closed");
  });
});

describe("setConsent", () => {
  it.each(["on", "off"] as const)("stores %s through the core", async (value) => {
    shell = installTestShell();
    await setConsent(value);
    expect(shell.posted).toEqual([{ key: "launch-key", cmd: "set_telemetry", args: { value } }]);
  });

  it("passes a rejection on", async () => {
    shell = installTestShell(() => ({ ok: false, error: "no config dir" }));
    await expect(setConsent("on")).rejects.toBe("no config dir");
  });

  it("never starts the reporter of a build without a crash-report address", async () => {
    shell = installTestShell(() => ({ ok: true, value: "on" }));
    await loadConsent();
    await setConsent("on");
    expect(crashReporterStarted()).toBe(false);
  });
});

describe("the crash reporter", () => {
  const DSN = "https://0123456789abcdef0123456789abcdef@reports.invalid/1";

  it("starts once, stops at once and can start again", () => {
    startCrashReporter(DSN);
    startCrashReporter(DSN);
    expect(crashReporterStarted()).toBe(true);
    stopCrashReporter();
    expect(crashReporterStarted()).toBe(false);
    startCrashReporter(DSN);
    expect(crashReporterStarted()).toBe(true);
  });
});
