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
// A command is posted to the script message handler
// `window.webkit.messageHandlers.tavilund`, named and answered as
// page-calls.js does it (the start-up script's own calls use the same code).
// `args` is always an object. Names starting "plugin:<facility>|<command>"
// are desktop facilities, checked by the shell against the window's grant;
// every other name is a core command. The answer is an envelope,
// `{ok: true, value}` or `{ok: false, error: "<text>", kind, fields}`.
//
// `invoke` resolves with `value` or rejects with a CommandError (../command-error:
// the error text as its message, with the kind and fields beside it); the
// channel's own failures reject with a plain text.
import { rejectionOf } from "../command-error";
import { openCalls, type Call, type MessageHandler } from "./page-calls.js";

export { ANSWER_EVENT } from "./page-calls.js";

export interface ShellIpc {
  readonly key: string;
  readonly label: string;
  subscribe(event: string, handler: (payload: unknown) => void): () => void;
  dispatch(event: string, payload: unknown): void;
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

// This page load's calls, on the shell's channel they were opened on.
let calls: { ipc: ShellIpc; call: Call } | undefined;

function callsOn(ipc: ShellIpc): Call {
  if (calls?.ipc !== ipc) calls = { ipc, call: openCalls(ipc) };
  return calls.call;
}

export async function invoke<T = unknown>(cmd: string, args: CommandArgs = {}): Promise<T> {
  const ipc = shellIpc();
  const handler = typeof window === "undefined" ? undefined : window.webkit?.messageHandlers?.tavilund;
  if (!ipc || !handler) throw SHELL_MISSING;
  let reply: unknown;
  try {
    reply = await callsOn(ipc)(handler, cmd, args);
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
