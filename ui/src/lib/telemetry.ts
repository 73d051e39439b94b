// The member's crash-report consent, kept by the core: "on", "off", or any
// other stored text (a missing file included), which means not yet asked.
import { api } from "./api";
import { start_crash_reporter, stop_crash_reporter } from "./crash-report";

export type ConsentState = "unset" | "on" | "off";

export function ensure_init(): void {
  start_crash_reporter();
}

// A rejection of the command reaches the caller.
export async function load_consent(): Promise<ConsentState> {
  const stored = await api.getTelemetry();
  if (stored === "on") {
    ensure_init();
    return "on";
  }
  return stored === "off" ? "off" : "unset";
}

// A rejection reaches the caller and leaves the reporter as it was.
export async function set_consent(value: "on" | "off"): Promise<void> {
  await api.setTelemetry(value);
  if (value === "on") ensure_init();
  else stop_crash_reporter();
}
