// How the page reaches the desktop shell.
//
// The shell injects a start-up script into the main frame before any page
// script runs. It defines a frozen `window.__TAVILUND_IPC__` holding:
//   key        the per-launch invoke key (fresh random text at every launch)
//   label      the window's label, "main"
//   subscribe  (event, handler) => unsubscribe: the page-local event registry
//   dispatch   (event, payload): the shell calls it to deliver an event to every
//              handler subscribed to that name (the payload is passed as a
//              value, never spliced into script text)
//
// A command is posted as `{key, cmd, args, page, id}` to the script message
// handler `window.webkit.messageHandlers.tavilund`. `args` is always an object.
// Names starting "plugin:<facility>|<command>" are desktop facilities, checked
// by the shell against the window's grant; every other name is a core command.
// `page` and `id` name the call: a random token drawn once per page load and
// the call's number on it. The answer is an envelope, `{ok: true, value}` or
// `{ok: false, error: "<text>", kind, fields}`, and comes one of two ways:
//   - as the message's reply, when the shell had it at once;
//   - otherwise the reply is undefined, and the shell later dispatches the
//     event ANSWER_EVENT with `{page, id, envelope}`; only a call of this page
//     load (the token) that still waits (the number) is settled by it, so an
//     answer meant for an earlier load of the page is dropped.
// Either way each call settles once.
//
// `invoke` resolves with `value` or rejects with a CommandError (../command-error:
// the error text as its message, with the kind and fields beside it); the
// channel's own failures reject with a plain text.

import { rejectionOf } from "../command-error";

export interface ShellIpc {
  readonly key: string;
  readonly label: string;
  subscribe(event: string, handler: (payload: unknown) => void): () => void;
  dispatch(event: string, payload: unknown): void;
}

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    __TAVILUND_IPC__?: ShellIpc;
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
  }
}

export type CommandArgs = Record<string, unknown>;

export const SHELL_MISSING = "the desktop shell is not available";
export const BAD_REPLY = "the desktop shell sent an unreadable reply";

function textOf(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

export function shellIpc(): ShellIpc | undefined {
  return typeof window === "undefined" ? undefined : window.__TAVILUND_IPC__;
}

// The event that carries an answer the shell did not have at once.
export const ANSWER_EVENT = "tavilund://answer";

function pageToken(): string {
  return Array.from(crypto.getRandomValues(new Uint8Array(16)), (b) => b.toString(16).padStart(2, "0")).join("");
}

// This page load's name for its calls, and the calls still waiting.
const PAGE = pageToken();
let lastId = 0;
const waiting = new Map<number, (envelope: unknown) => void>();
let answering: ShellIpc | undefined;

function settleLate(payload: unknown): void {
  if (payload === null || typeof payload !== "object") return;
  const { page, id, envelope } = payload as { page?: unknown; id?: unknown; envelope?: unknown };
  if (page !== PAGE || typeof id !== "number") return;
  const settle = waiting.get(id);
  if (!settle) return;
  waiting.delete(id);
  settle(envelope);
}

// One answer, from the reply or the answer event, whichever comes first.
function post(ipc: ShellIpc, handler: MessageHandler, cmd: string, args: CommandArgs): Promise<unknown> {
  if (answering !== ipc) {
    ipc.subscribe(ANSWER_EVENT, settleLate);
    answering = ipc;
  }
  const id = ++lastId;
  return new Promise((resolve, reject) => {
    waiting.set(id, resolve);
    const failed = (reason: unknown) => {
      if (waiting.delete(id)) reject(reason);
    };
    try {
      handler.postMessage({ key: ipc.key, cmd, args, page: PAGE, id }).then((reply) => {
        if (reply !== undefined && waiting.delete(id)) resolve(reply);
      }, failed);
    } catch (reason) {
      failed(reason);
    }
  });
}

export async function invoke<T = unknown>(cmd: string, args: CommandArgs = {}): Promise<T> {
  const ipc = shellIpc();
  const handler = typeof window === "undefined" ? undefined : window.webkit?.messageHandlers?.tavilund;
  if (!ipc || !handler) throw SHELL_MISSING;
  let reply: unknown;
  try {
    reply = await post(ipc, handler, cmd, args);
  } catch (reason) {
    // The channel itself failed (the message could not be posted or the
    // reply never came back); the text still reaches the caller as a string.
    throw textOf(reason);
  }
  if (reply === null || typeof reply !== "object") throw BAD_REPLY;
  const envelope = reply as { ok?: unknown; value?: unknown; error?: unknown; kind?: unknown; fields?: unknown };
  if (envelope.ok === true) return (envelope.value ?? null) as T;
  if (envelope.ok === false) throw rejectionOf(envelope);
  throw BAD_REPLY;
}

// The window's label as the shell announced it ("main").
export function currentWindowLabel(): string | undefined {
  return shellIpc()?.label;
}
