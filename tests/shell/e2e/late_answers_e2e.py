#!/usr/bin/env python3
"""Answers that come late, back to back, in the real window.

The members reach moto through the stall proxy (stall_proxy.py). Each round
holds the storage while several calls wait for it (listings posted over the
page's channel as the page's transport posts them, and the page's own
Refresh), longer than the script engine stays idle before WebKit replaces its
context (about 10 s without script messages), then lets it through. Every
call must get its answer, the page must show the listing again, and the
window's process must live through all rounds. One round reloads the page
while its calls wait: the new page's calls are answered, and no answer meant
for the earlier page reaches the new one. Before the rounds, the time a
listing takes from the page's call to its answer is printed, with storage
flowing. Run it on a display of its own and a private session bus:

    xvfb-run -a dbus-run-session -- python3 late_answers_e2e.py --app build/tavilund-automation
"""
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from close_e2e import app_pid  # noqa: E402
from e2e_harness import (CALL_SHELL, PAGE_READY, click_at, members_behind_stall_proxy,  # noqa: E402
                         run_e2e, wait_until)
from file_browser_e2e import PASSPHRASE  # noqa: E402
from tray_e2e import process_gone  # noqa: E402

BUCKET = "late-answers-e2e"
FILES = [f"drawing-{i:02d}.txt" for i in range(12)]
# Past the script engine's idle limit: a hold is long by design, and nothing
# here waits for the machine to answer within it.
HOLD_S = 15
CALLS = 6
PLAIN_ROUNDS = 3

# Posts `count` listings, each named as the page's transport names a call;
# keeps their answers (and the names' page tokens) under window.__late[round].
FIRE = CALL_SHELL + """
const [round, count] = arguments;
window.__late = window.__late || {};
const slot = window.__late[round] = {tokens: [], answers: []};
for (let i = 0; i < count; i++) {
  slot.tokens.push(callShell('list_files', {}, null, (e) => slot.answers.push(e)));
}
return slot.tokens;
"""

ANSWERS = "const s = (window.__late || {})[arguments[0]]; return s ? s.answers : null;"

# Every answer event this page gets, by the token it names.
WATCH_ANSWERS = """
window.__answered = [];
window.__TAVILUND_IPC__.subscribe('tavilund://answer', (a) => window.__answered.push(a && a.page));
return true;
"""

SYNC = "return document.querySelector('[data-slot=\"sync-indicator\"]')?.dataset.state ?? null;"

# Sequential calls with storage flowing: the time from each call to its
# answer, in the page's own clock.
ROUND_TRIPS = CALL_SHELL + """
const [cmd, count, done] = arguments;
const times = [];
const next = () => {
  if (times.length === count) return done(times);
  const start = performance.now();
  callShell(cmd, {}, null, () => { times.push(performance.now() - start); next(); });
};
next();
"""


def checks(h):
    proxy, b = members_behind_stall_proxy(h, BUCKET, PASSPHRASE)
    run = h.run
    try:
        for name in FILES:
            b.upload(name, name.encode() * 40)
        b.close()

        h.start_app()
        d = h.d
        pid = wait_until(lambda: app_pid(h), "the application's process", timeout=10)
        wait_until(lambda: d.execute(SYNC) == "synced", "the first listing", timeout=120)

        for cmd in ("get_telemetry", "list_files"):
            times = d.execute_async(ROUND_TRIPS, cmd, 20)
            print(f"FIGURE {cmd} from the page's call to its answer, storage flowing: median"
                  f" {statistics.median(times):.2f} ms, slowest {max(times):.2f} ms (20 calls)",
                  flush=True)

        def alive():
            if process_gone(pid):
                raise AssertionError("the window's process died")
            return True

        def answered(round_name):
            def all_there():
                alive()
                got = d.execute(ANSWERS, round_name)
                return got if got is not None and len(got) == CALLS else None
            return wait_until(all_there, f"the answers of {round_name}", timeout=120)

        def listed(answers):
            return all(a.get("ok") is True and sorted(f["name"] for f in a["value"]) == FILES
                       for a in answers)

        def hold():
            time.sleep(HOLD_S)
            alive()
            proxy.resume()

        for r in range(PLAIN_ROUNDS):
            name = f"round {r + 1}"
            proxy.stall()
            click_at(d, "//button[normalize-space()='Refresh' and not(@disabled)]",
                     "the Refresh button")
            d.execute(FIRE, name, CALLS)
            hold()
            answers = answered(name)
            run.check(f"{name}: every listing held past the idle limit gets its answer",
                      listed(answers), answers)
            wait_until(lambda: alive() and d.execute(SYNC) == "synced",
                       f"the page's own listing in {name}", timeout=120)
            run.check(f"{name}: the page's own Refresh gets its answer", True)

        # The page reloads while its calls wait.
        proxy.stall()
        earlier = d.execute(FIRE, "before the reload", CALLS)
        d.s("POST", "/refresh", {})
        wait_until(lambda: d.execute(PAGE_READY), "the reloaded page")
        d.execute(WATCH_ANSWERS)
        d.execute(FIRE, "after the reload", CALLS)
        hold()
        answers = answered("after the reload")
        run.check("after a reload, the new page's held listings get their answers",
                  listed(answers), answers)
        wait_until(lambda: alive() and d.execute(SYNC) == "synced",
                   "the reloaded page's listing", timeout=120)
        stray = [t for t in d.execute("return window.__answered;") if t in earlier]
        run.check("no answer meant for the page before the reload reaches the new one",
                  not stray, stray)
        run.check("the window's process lived through every round", alive() and
                  app_pid(h) == pid)
    finally:
        proxy.resume()
        proxy.close()


def main():
    return run_e2e("tavilund-late-answers-e2e-", checks)


if __name__ == "__main__":
    sys.exit(main())
