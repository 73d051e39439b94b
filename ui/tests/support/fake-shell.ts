// The page side of the desktop shell, faked for a real browser: an init
// script (run before the page's own scripts, like the shell's start-up
// script) that defines a frozen `window.__TAVILUND_IPC__` and the message
// handler `window.webkit.messageHandlers.tavilund`. The handler speaks the
// real envelope, records every call with its exact arguments and answers
// from a scenario table: at once as the reply, a held call later as the
// answer event, as the shell does; events are pushed through the same
// `dispatch` the shell calls.

import type { ErrorKind } from "../../src/lib/command-contract";
import type { ErrorFields } from "../../src/lib/records";

// One answer: a value, a refusal (its text, with the kind and the fields the
// core sends beside it), or a call held until the test releases it (then with
// the value or refusal given here, unless the release names another answer).
export type ScenarioAnswer =
  | { value?: unknown; error?: undefined; hold?: boolean }
  | { error: string; kind: ErrorKind; fields?: ErrorFields; hold?: boolean; value?: undefined };

export type Refusal = Extract<ScenarioAnswer, { error: string }>;

const STORAGE_PREFIX = "S3 error: ";

// A refusal as the core sends it: a storage failure told as "S3 error: " +
// the storage's own text carries that text in its fields too.
export function refusal(error: string, kind: ErrorKind = "message", fields: ErrorFields = {}): Refusal {
  if (kind === "storage" && error.startsWith(STORAGE_PREFIX) && fields.storage_text === undefined) {
    return { error, kind, fields: { ...fields, storage_text: error.slice(STORAGE_PREFIX.length) } };
  }
  return { error, kind, fields };
}

export interface Scenario {
  // A list answers the calls of its command in turn; its last answer stays.
  // Tests may replace answers while the page runs (`__TEST__.answers`).
  answers: Record<string, ScenarioAnswer | ScenarioAnswer[]>;
  // Local storage as the page should find it at start.
  storage?: Record<string, string>;
  // Whether the shell says the core can send crash reports (default: yes).
  crashReports?: boolean;
}

export interface RecordedCall {
  key: string;
  cmd: string;
  args: Record<string, unknown>;
}

// Runs in the page: keep it self-contained.
export function fakeShellInit(scenario: Scenario): void {
  const w = window as unknown as Record<string, unknown>;
  try {
    localStorage.clear();
    for (const [k, v] of Object.entries(scenario.storage ?? {})) localStorage.setItem(k, v);
  } catch {
    // opaque origin: nothing stored
  }
  const key = "test-launch-key";
  const handlers = new Map<string, Set<(payload: unknown) => void>>();
  const calls: RecordedCall[] = [];
  const held = new Map<string, Array<(override?: ScenarioAnswer) => void>>();
  const pages: string[] = [];
  const violations: string[] = [];
  const toasts: string[] = [];
  const answers = scenario.answers;
  w.__TEST__ = { calls, held, pages, violations, answers, toasts };
  document.addEventListener("securitypolicyviolation", (e) => violations.push(`${e.violatedDirective} ${e.blockedURI}`));
  // Every page the page machine shows, in order.
  new MutationObserver(() => {
    const marker = document.querySelector("[data-app-page]")?.getAttribute("data-app-page");
    if (marker && pages[pages.length - 1] !== marker) pages.push(marker);
  }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ["data-app-page"] });

  // Every toast title, as it shows and again whenever its text changes: a
  // toast that comes and goes between two looks of a test is still seen.
  const logged = new WeakMap<Element, string>();
  new MutationObserver(() => {
    for (const t of document.querySelectorAll("[data-sonner-toast] [data-title]")) {
      const text = t.textContent ?? "";
      if (logged.get(t) !== text) {
        logged.set(t, text);
        toasts.push(text);
      }
    }
  }).observe(document, { subtree: true, childList: true, characterData: true });

  const ipc = Object.freeze({
    key,
    label: "main",
    crashReports: scenario.crashReports ?? true,
    subscribe(event: string, handler: (payload: unknown) => void) {
      const set = handlers.get(event) ?? new Set();
      set.add(handler);
      handlers.set(event, set);
      return () => {
        set.delete(handler);
      };
    },
    dispatch(event: string, payload: unknown) {
      for (const handler of [...(handlers.get(event) ?? [])]) handler(payload);
    },
  });
  Object.defineProperty(w, "__TAVILUND_IPC__", { value: ipc, writable: false, configurable: false });

  // Every reply is a fresh copy, as the real channel's deserialised one is.
  const envelope = (a: ScenarioAnswer | undefined) =>
    a && a.error !== undefined
      ? { ok: false, error: a.error, kind: a.kind, fields: JSON.parse(JSON.stringify(a.fields ?? {})) }
      : { ok: true, value: a?.value === undefined ? null : JSON.parse(JSON.stringify(a.value)) };

  const postMessage = (message: RecordedCall & { page?: unknown; id?: unknown }) => {
    // The call's name (page, id) is the transport's own: not recorded.
    const { page, id } = message;
    const copy = JSON.parse(JSON.stringify({ key: message.key, cmd: message.cmd, args: message.args })) as RecordedCall;
    calls.push(copy);
    if (copy.key !== key) return Promise.resolve({ ok: false, error: "invalid invoke key", kind: "invalid_call", fields: {} });
    const entry = answers[copy.cmd];
    const answer = Array.isArray(entry) ? (entry.length > 1 ? entry.shift() : entry[0]) : entry;
    if (answer === undefined && copy.cmd.startsWith("plugin:")) {
      return Promise.resolve({ ok: true, value: null });
    }
    if (answer === undefined) {
      return Promise.resolve({ ok: false, error: `unexpected command ${copy.cmd}`, kind: "invalid_call", fields: {} });
    }
    if (answer.hold) {
      // As the shell answers a call it could not answer at once: the reply
      // is undefined and the answer comes later as the answer event.
      const queue = held.get(copy.cmd) ?? [];
      queue.push((override) =>
        ipc.dispatch("tavilund://answer", { page, id, envelope: envelope(override ?? answer) }),
      );
      held.set(copy.cmd, queue);
      return Promise.resolve(undefined);
    }
    return Promise.resolve(envelope(answer));
  };
  Object.defineProperty(w, "webkit", {
    value: Object.freeze({ messageHandlers: Object.freeze({ tavilund: Object.freeze({ postMessage }) }) }),
    configurable: false,
  });
}
