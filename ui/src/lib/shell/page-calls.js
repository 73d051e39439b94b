// @ts-check
// How a page load names its calls to the desktop shell and settles each with
// its answer: the one implementation, for the page's transport (transport.ts
// imports this module) and for the shell's start-up script (which embeds this
// text, its `export` words dropped, for its own calls: src/shell/ipc_script.hpp).
// Plain JavaScript with no imports, so it runs unchanged in both.
//
// A call is posted as `{key, cmd, args, page, id}` to the shell's message
// handler: `key` is the per-launch invoke key, `page` a random token drawn
// once per page load (per `openCalls`), `id` the call's number on it. The
// answer comes one of two ways:
//   - as the message's reply, when the shell had it at once;
//   - otherwise the reply is undefined, and the shell later dispatches the
//     event ANSWER_EVENT with `{page, id, envelope}` (as data, never as script
//     text of its own); only a call of this page load (the token) that still
//     waits (the number) is settled by it, so an answer meant for an earlier
//     load of the page, or one that comes twice, is dropped.
// Either way each call settles once: with the reply or the answer's envelope,
// as it came (what it means is the caller's to read), or rejected with the
// channel's own failure when the message could not be posted or its reply
// failed.
//
// Runs on the page's one script thread.

/** The event that carries an answer the shell did not have at once. */
export const ANSWER_EVENT = "tavilund://answer";

/**
 * @typedef {{ postMessage(message: unknown): Promise<unknown> }} MessageHandler
 * @typedef {{
 *   readonly key: string,
 *   subscribe(event: string, handler: (payload: unknown) => void): () => void,
 * }} CallChannel
 * @typedef {(handler: MessageHandler, cmd: string, args: Record<string, unknown>) => Promise<unknown>} Call
 */

/**
 * Starts this page load's calls on the shell's channel `ipc` (its invoke key
 * and event registry) and answers the function that makes one call.
 * @param {CallChannel} ipc
 * @returns {Call}
 */
export function openCalls(ipc) {
  const page = Array.from(crypto.getRandomValues(new Uint8Array(16)), (b) => b.toString(16).padStart(2, "0")).join("");
  /** @type {Map<number, (envelope: unknown) => void>} */
  const waiting = new Map();
  let last = 0;
  ipc.subscribe(ANSWER_EVENT, (payload) => {
    if (payload === null || typeof payload !== "object") return;
    const { page: named, id, envelope } = /** @type {{ page?: unknown, id?: unknown, envelope?: unknown }} */ (payload);
    if (named !== page || typeof id !== "number") return;
    const settle = waiting.get(id);
    if (!settle) return;
    waiting.delete(id);
    settle(envelope);
  });
  return (handler, cmd, args) => {
    const id = ++last;
    return new Promise((resolve, reject) => {
      waiting.set(id, resolve);
      /** @param {unknown} reason */
      const failed = (reason) => {
        if (waiting.delete(id)) reject(reason);
      };
      try {
        handler.postMessage({ key: ipc.key, cmd, args, page, id }).then((reply) => {
          if (reply !== undefined && waiting.delete(id)) resolve(reply);
        }, failed);
      } catch (reason) {
        failed(reason);
      }
    });
  };
}
