// Subscriptions to the core's and the shell's events that live as long as a
// component. A subscription completes asynchronously: when its owner has gone
// by then, it is released as soon as it arrives, and an event that still
// reaches a gone owner changes nothing. A subscription that cannot be made is
// logged and the owner works on without it.
import { useEffect, useLayoutEffect, useRef } from "react";

import type { CoreEvents } from "./command-contract";
import { listen, type UnlistenFn } from "./shell";

// `subscribe` receives a guard that says whether the owner is still there;
// handlers pass their events through it. The returned function ends the
// subscription whether or not it has completed yet.
export function subscribeWhileAlive(
  name: string,
  subscribe: (alive: () => boolean) => Promise<UnlistenFn>,
): () => void {
  let alive = true;
  let unlisten: UnlistenFn | undefined;
  subscribe(() => alive).then(
    (off) => {
      if (alive) unlisten = off;
      else off();
    },
    (reason: unknown) => {
      console.error(`[tavilund] ${name} listen failed:`, reason);
    },
  );
  return () => {
    alive = false;
    unlisten?.();
    unlisten = undefined;
  };
}

// Keeps the latest version of a callback for listeners set up once.
export function useLatest<T>(value: T): { readonly current: T } {
  const ref = useRef(value);
  useLayoutEffect(() => {
    ref.current = value;
  });
  return ref;
}

// Calls the latest `handler` with each event's payload while the calling
// component is shown. The payload's type is the contract's for the event.
export function useCoreEvent<E extends keyof CoreEvents>(event: E, handler: (payload: CoreEvents[E]) => void): void {
  const latest = useLatest(handler);
  useEffect(
    () =>
      subscribeWhileAlive(event, (alive) =>
        listen<CoreEvents[E]>(event, (e) => {
          if (alive()) latest.current(e.payload);
        }),
      ),
    [event, latest],
  );
}
