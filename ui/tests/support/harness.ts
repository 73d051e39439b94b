// A real engine for page tests: Debian's Chromium driven by playwright-core
// (never a downloaded browser), headless, against the built dist/ served by
// our static server under the application's policy. Each harness (one per
// test file) has a browser context of its own, fresh as a new profile: in a
// page-test run it is opened in the run's one shared browser
// (shared-browser.ts), elsewhere (the page benchmarks) in a browser the
// harness starts for itself.
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { inject } from "vitest";

import { CHROMIUM, CHROMIUM_ARGS } from "./chromium";
import { fakeShellInit, type RecordedCall, type Scenario, type ScenarioAnswer } from "./fake-shell";
import { startStaticServer, type StaticServer } from "./static-server";

// The page's fake clock: `true`, one that runs with real time until the test
// pauses it (`pauseClockAhead`); `{ pausedAt }`, one held at that time (ms
// since the epoch) from before the page's first script, whose time moves
// only when the test moves it, so that nothing the page times (a toast's
// life, a poll, a refresh, an age) depends on how quickly the browser runs.
export type PageClock = boolean | { pausedAt: number };

export interface Harness {
  server: StaticServer;
  context: BrowserContext;
  open(scenario: Scenario, options?: { colorScheme?: "light" | "dark"; clock?: PageClock }): Promise<AppPage>;
  close(): Promise<void>;
}

export interface AppPage {
  page: Page;
  errors: string[];
  calls(): Promise<RecordedCall[]>;
  pages(): Promise<string[]>;
  violations(): Promise<string[]>;
  // Every toast title the page has shown, in order, whether or not the toast
  // is still there (a title again whenever its text changed).
  toastsSeen(): Promise<string[]>;
  // Answers every held call of `cmd` (`first`: only the oldest), with its
  // own answer or the one given.
  release(cmd: string, answer?: ScenarioAnswer, first?: boolean): Promise<void>;
  // The page's time (the fake clock's, where installed) when its document
  // began, before any of the page's own scripts ran.
  startedAt(): Promise<number>;
  // Replaces the answers of `cmd` for the calls still to come.
  answer(cmd: string, answer: ScenarioAnswer | ScenarioAnswer[]): Promise<void>;
  dispatch(event: string, payload: unknown): Promise<void>;
  // Events pushed in one go, in order, without a round trip between them.
  dispatchAll(events: [string, unknown][]): Promise<void>;
  // A file drag over the window as the shell reports it: enter, over, then
  // drop with the paths or leave.
  drag(paths: string[], outcome: "drop" | "leave"): Promise<void>;
  // Waits until the page has run its course after what the test did: the
  // handlers of the keys, clicks and events already delivered, the fake
  // channel's answers (given at once) and the renders they caused, seen as
  // task rounds in which the page neither sends a command nor changes its
  // document. A test that asserts that something did not happen waits for
  // this (or for a later answer that would come after it), never for a
  // length of time. Held calls and the fake clock's timers stay held.
  settled(): Promise<void>;
}

// Freezes the page's fake clock `ahead` ms past its own time and answers
// that time. The clock runs with real time until the pause arrives, and on a
// loaded machine that can take longer than `ahead`: the pause is then asked
// again from the clock's new time, so that no test depends on how quickly the
// browser answers.
export async function pauseClockAhead(page: Page, ahead = 1_000): Promise<number> {
  for (;;) {
    const at = (await page.evaluate(() => Date.now())) + ahead;
    try {
      await page.clock.pauseAt(at);
      return at;
    } catch (e) {
      if (!String(e).includes("Cannot fast-forward to the past")) throw e;
    }
  }
}

// For a paused clock: the toaster adds and removes its toasts on timers, so
// each look first moves the clock a frame on.
export function ticking<T>(app: AppPage, look: () => Promise<T>): () => Promise<T> {
  return async () => {
    await app.page.clock.runFor(20);
    return look();
  };
}

const HELD_CLOCK_LEAD_MS = 86_400_000;

// How many task rounds in a row must pass without a command or a change of the
// document before the page counts as settled.
const QUIET_ROUNDS = 3;
// A page that never settles (a running animation that rewrites its nodes) is
// given up on after this many rounds: the test's own assertions then decide.
const MAX_ROUNDS = 500;

// Runs in the page: keep it self-contained. A round is one posted-message
// task, which the fake clock does not hold and which runs after every task
// the page queued before it (React's renders are posted the same way).
async function settleInPage({ quietRounds, maxRounds }: { quietRounds: number; maxRounds: number }): Promise<void> {
  const calls = (window as unknown as { __TEST__: { calls: unknown[] } }).__TEST__.calls;
  // Set by the observer; cleared before each round.
  let changed: boolean;
  const observer = new MutationObserver(() => {
    changed = true;
  });
  observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  const round = () =>
    new Promise<void>((resolve) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => resolve();
      channel.port2.postMessage(0);
    });
  try {
    for (let quiet = 0, rounds = 0; quiet < quietRounds && rounds < maxRounds; rounds++) {
      const before = calls.length;
      changed = false;
      await round();
      quiet = changed || calls.length !== before ? 0 : quiet + 1;
    }
  } finally {
    observer.disconnect();
  }
}

// The run's shared browser, when the run has one (the page tests' global
// set-up provides it), else a browser of the harness's own.
async function openBrowser(): Promise<Browser> {
  const endpoint = inject("browserEndpoint");
  if (endpoint) return chromium.connect(endpoint);
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
}

export async function startHarness(): Promise<Harness> {
  const server = await startStaticServer();
  const browser = await openBrowser();
  // A new context starts from an empty profile: no storage, cookies or
  // permissions of another file's pages.
  const context = await browser.newContext({ viewport: { width: 1200, height: 800 } });
  // Waits for an element or a state give up only when it plainly never comes:
  // a loaded machine may take many times a quiet one's time to render.
  context.setDefaultTimeout(120_000);
  // The fake clock belongs to the whole context: once a page installed it, a
  // page that paused it would leave it paused for the pages after it.
  let clockInstalled = false;
  return {
    server,
    context,
    async open(scenario, options = {}) {
      if (clockInstalled) await context.clock.resume();
      const page = await context.newPage();
      const errors: string[] = [];
      page.on("pageerror", (e) => errors.push(String(e)));
      page.on("console", (m) => {
        if (m.type() === "error") errors.push(m.text());
      });
      await page.emulateMedia({ colorScheme: options.colorScheme ?? "light" });
      if (options.clock === true) {
        await page.clock.install();
        clockInstalled = true;
      } else if (options.clock) {
        // Set a day earlier first, so that the pause is a move forward
        // however long the two calls take.
        await page.clock.install({ time: options.clock.pausedAt - HELD_CLOCK_LEAD_MS });
        await page.clock.pauseAt(options.clock.pausedAt);
        clockInstalled = true;
      }
      await page.addInitScript(() => {
        (window as unknown as { __STARTED_AT__: number }).__STARTED_AT__ = Date.now();
      });
      await page.addInitScript(fakeShellInit, scenario);
      await page.goto(server.origin + "/");
      const test = <T>(pick: string) =>
        page.evaluate((k) => (window as unknown as { __TEST__: Record<string, unknown> }).__TEST__[k], pick) as Promise<T>;
      return {
        page,
        errors,
        calls: () => test<RecordedCall[]>("calls"),
        pages: () => test<string[]>("pages"),
        violations: () => test<string[]>("violations"),
        toastsSeen: () => test<string[]>("toasts"),
        startedAt: () => page.evaluate(() => (window as unknown as { __STARTED_AT__: number }).__STARTED_AT__),
        release: (cmd, answer, first = false) =>
          page.evaluate(
            ([c, a, one]) => {
              type Held = Map<string, Array<(a?: unknown) => void>>;
              const held = (window as unknown as { __TEST__: { held: Held } }).__TEST__.held;
              const queue = held.get(c) ?? [];
              const now = one ? queue.splice(0, 1) : queue.splice(0);
              for (const r of now) r(a ?? undefined);
            },
            [cmd, answer ?? null, first] as const,
          ),
        answer: (cmd, answer) =>
          page.evaluate(
            ([c, a]) => {
              (window as unknown as { __TEST__: { answers: Record<string, unknown> } }).__TEST__.answers[c] = a;
            },
            [cmd, answer] as const,
          ),
        settled: () => page.evaluate(settleInPage, { quietRounds: QUIET_ROUNDS, maxRounds: MAX_ROUNDS }),
        dispatch: (event, payload) => dispatchAll([[event, payload]]),
        dispatchAll,
        drag: (paths, outcome) => {
          const at = { x: 600, y: 400 };
          const events: [string, unknown][] = [
            ["tavilund://drag-enter", { paths, position: at }],
            ["tavilund://drag-over", { position: at }],
          ];
          events.push(outcome === "drop" ? ["tavilund://drag-drop", { paths, position: at }] : ["tavilund://drag-leave", null]);
          return dispatchAll(events);
        },
      };
      function dispatchAll(events: [string, unknown][]) {
        return page.evaluate((list) => {
          const ipc = (window as unknown as { __TAVILUND_IPC__: { dispatch(e: unknown, p: unknown): void } }).__TAVILUND_IPC__;
          for (const [e, p] of list) ipc.dispatch(e, p);
        }, events);
      }
    },
    async close() {
      await context.close();
      // A shared browser is only let go of; one of the harness's own ends.
      await browser.close();
      await server.close();
    },
  };
}
