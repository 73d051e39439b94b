// Events pushed by the shell: the core's events ("upload_progress",
// "upload_batch_outcome", "tray_checkin", "tray_refresh") and the shell's own
// ("tavilund://drag-*", "tavilund://update-download"). Subscriptions live in
// the page-local registry of the start-up script, so subscribing needs no
// round trip to the shell.
import { SHELL_MISSING, shellIpc } from "./transport";

export interface ShellEvent<T> {
  event: string;
  payload: T;
}

export type EventHandler<T> = (event: ShellEvent<T>) => void;
export type UnlistenFn = () => void;

// Resolves with the unsubscribe operation; rejects with a text when the
// shell's registry is missing. Calling the unsubscribe twice is harmless.
export async function listen<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const ipc = shellIpc();
  if (!ipc) throw SHELL_MISSING;
  let active = true;
  const off = ipc.subscribe(event, (payload) => {
    if (active) handler({ event, payload: payload as T });
  });
  return () => {
    if (!active) return;
    active = false;
    off();
  };
}

// Like `listen`, but the subscription ends after the first event.
export async function once<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  // The handler may run before `listen` has answered: it then has nothing to
  // end yet, and `fired` keeps every later event out.
  const subscription: { end?: UnlistenFn } = {};
  let fired = false;
  const end = await listen<T>(event, (e) => {
    if (fired) return;
    fired = true;
    subscription.end?.();
    handler(e);
  });
  subscription.end = end;
  return end;
}
