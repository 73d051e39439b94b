// The member's crash-report consent, kept by the core: "on", "off", or any
// other stored text (a missing file included), which means not yet asked.
import { api } from "./api";
import { startCrashReporter, stopCrashReporter } from "./crash-report";

export type ConsentState = "unset" | "on" | "off";

export function ensureInit(): void {
  startCrashReporter();
}

// A rejection of the command reaches the caller.
export async function loadConsent(): Promise<ConsentState> {
  const stored = await api.getTelemetry();
  if (stored === "on") {
    ensureInit();
    return "on";
  }
  return stored === "off" ? "off" : "unset";
}

// A rejection reaches the caller and leaves the reporter as it was.
export async function setConsent(value: "on" | "off"): Promise<void> {
  await api.setTelemetry(value);
  if (value === "on") ensureInit();
  else stopCrashReporter();
}
