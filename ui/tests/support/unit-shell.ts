// A stand-in for the desktop shell's page side, for logic tests run in Node:
// it installs `window.__TAVILUND_IPC__` and the message handler, records every
// posted message and answers with the envelope the shell sends.
export interface PostedMessage {
  key: string;
  cmd: string;
  args: Record<string, unknown>;
}

export type Answer = { ok: true; value: unknown } | { ok: false; error: string };

export interface TestShell {
  posted: PostedMessage[];
  answer: (cmd: string) => Answer | Promise<Answer> | unknown;
  emit(event: string, payload: unknown): void;
  uninstall(): void;
}

export function install_test_shell(answer: TestShell["answer"] = () => ({ ok: true, value: null })): TestShell {
  const handlers = new Map<string, Set<(payload: unknown) => void>>();
  const shell: TestShell = {
    posted: [],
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
    webkit: {
      messageHandlers: {
        tavilund: {
          postMessage: async (message: PostedMessage) => {
            // The real channel serialises the message; so does this one.
            shell.posted.push(JSON.parse(JSON.stringify(message)) as PostedMessage);
            return shell.answer(message.cmd);
          },
        },
      },
    },
  };
  return shell;
}
