// A stand-in for the desktop shell's page side, for logic tests run in Node:
// it installs `window.__TAVILUND_IPC__` and the message handler, records every
// posted message and answers with the envelope the shell sends, always as the
// message's reply (a promise answer settles that reply when it settles; the
// transport's own tests cover answers that come as the answer event).
export interface PostedMessage {
  key: string;
  cmd: string;
  args: Record<string, unknown>;
}

export type Answer =
  | { ok: true; value: unknown }
  | { ok: false; error: string; kind?: string; fields?: Record<string, unknown> };

// The web view's local storage, kept in memory in key order of insertion.
export class MemoryStorage implements Storage {
  private items = new Map<string, string>();
  get length(): number {
    return this.items.size;
  }
  key(index: number): string | null {
    return [...this.items.keys()][index] ?? null;
  }
  getItem(key: string): string | null {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    this.items.set(key, String(value));
  }
  removeItem(key: string): void {
    this.items.delete(key);
  }
  clear(): void {
    this.items.clear();
  }
  entries(): Record<string, string> {
    return Object.fromEntries(this.items);
  }
}

export interface TestShell {
  posted: PostedMessage[];
  storage: MemoryStorage;
  answer: (cmd: string) => Answer | Promise<Answer> | unknown;
  emit(event: string, payload: unknown): void;
  uninstall(): void;
}

export function installTestShell(answer: TestShell["answer"] = () => ({ ok: true, value: null })): TestShell {
  const handlers = new Map<string, Set<(payload: unknown) => void>>();
  const shell: TestShell = {
    posted: [],
    storage: new MemoryStorage(),
    answer,
    emit(event, payload) {
      for (const h of handlers.get(event) ?? []) h(payload);
    },
    uninstall() {
      delete (globalThis as { window?: unknown }).window;
    },
  };
  const ipc = {
    key: "launch-key",
    label: "main",
    subscribe(event: string, handler: (payload: unknown) => void) {
      const set = handlers.get(event) ?? new Set();
      set.add(handler);
      handlers.set(event, set);
      return () => set.delete(handler);
    },
    dispatch(event: string, payload: unknown) {
      shell.emit(event, payload);
    },
  };
  (globalThis as { window?: unknown }).window = {
    __TAVILUND_IPC__: ipc,
    localStorage: shell.storage,
    webkit: {
      messageHandlers: {
        tavilund: {
          postMessage: async ({ key, cmd, args }: PostedMessage) => {
            // The real channel serialises the message; so does this one. The
            // call's name (page, id) is the transport's own and not kept.
            shell.posted.push(JSON.parse(JSON.stringify({ key, cmd, args })) as PostedMessage);
            return shell.answer(cmd);
          },
        },
      },
    },
  };
  return shell;
}
