// The web UI's crash-report kit. The service address is fixed when the UI is
// built; with none given the reporter can never be started. Starting and
// stopping it is decided by the member's consent (see telemetry.ts); nothing
// here runs on its own.
import * as Sentry from "@sentry/react";

export const CRASH_REPORT_DSN: string = __CRASH_REPORT_DSN__;

let started = false;

export function crashReporterStarted(): boolean {
  return started;
}

// Starts the reporter once; does nothing when it runs already or when the
// build carries no address. Default personal data (the network address among
// it) is never sent. The address is a parameter so that the kit stays one
// piece of the build whether or not this build was given an address.
export function startCrashReporter(dsn: string = CRASH_REPORT_DSN): void {
  if (started || dsn === "") return;
  Sentry.init({ dsn, sendDefaultPii: false });
  started = true;
}

// Stops a started reporter at once, so nothing arising afterwards is sent;
// a later start begins anew.
export function stopCrashReporter(): void {
  if (!started) return;
  started = false;
  void Sentry.close(0);
}

// Passes a drawing error caught by an error boundary to a running reporter.
export function reportCrash(error: unknown, componentStack?: string): void {
  if (!started) return;
  Sentry.captureException(error, componentStack ? { extra: { componentStack } } : undefined);
}

// Whether this build can send a crash report at all: the web UI's own
// address, or the core's (the shell tells it at start). In a build with
// neither, nothing is ever sent, whatever the member answered.
export function crashReportsAvailable(uiDsn: string = CRASH_REPORT_DSN): boolean {
  if (uiDsn !== "") return true;
  const ipc = (window as unknown as { __TAVILUND_IPC__?: { crashReports?: unknown } }).__TAVILUND_IPC__;
  return ipc?.crashReports === true;
}
