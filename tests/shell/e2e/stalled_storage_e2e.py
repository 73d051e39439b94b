#!/usr/bin/env python3
"""Storage that stops answering, in the real window.

The members reach moto through a proxy of our own (stall_proxy.py). Once the
window shows the workspace, the proxy stops passing anything on. A refresh
started then ends within the core's operation bound (30 s) as a failed one:
"Syncing..." gives way to the red dot, and the timer's next failed refreshes
bring the offline banner. An "Edit" pressed while the storage hangs is never carried
out without a sign: until the core answers, the row shows the checkout
still running (the core answers it only once the storage is back), and the
answer ends in a toast. The times are printed. Run it on a display of
its own and a private session bus:

    xvfb-run -a dbus-run-session -- python3 stalled_storage_e2e.py --app build/tavilund-automation
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_harness import click_at, members_behind_stall_proxy, run_e2e, wait_until  # noqa: E402
from file_browser_e2e import PASSPHRASE  # noqa: E402

BUCKET = "stalled-e2e"
BOUND_S = 30
# How far past the bound a refresh may end: the page's own timer, the polling
# of this script, and a loaded machine's delays in both. The core's bound
# itself is shown by its own tests, on a held answer; here the refresh must
# end at all, and the time it took is printed.
SLACK_S = 120
BANNER = "Connection lost \u2014 changes from other users won't appear until reconnected."

STATE = """
const text = (el) => el ? el.textContent : null;
const row = document.querySelector('[data-slot="file-row"]');
return {
  sync: document.querySelector('[data-slot="sync-indicator"]')?.dataset.state,
  banner: text(document.querySelector('[data-slot="offline-banner"]')) ?? (document.body.innerText.includes(arguments[0]) ? arguments[0] : null),
  row: row && {status: row.dataset.status, running: !!row.querySelector('button[disabled] .animate-spin')},
  toasts: [...document.querySelectorAll('[data-sonner-toast] [data-title]')].map(text),
  seen: window.__seenToasts ?? [],
};
"""

# Every toast title the page shows, kept: a toast may come and go between
# two looks.
WATCH_TOASTS = """
window.__seenToasts = [];
new MutationObserver(() => {
  for (const t of document.querySelectorAll('[data-sonner-toast] [data-title]')) {
    if (!t.__seen) { t.__seen = true; window.__seenToasts.push(t.textContent); }
  }
}).observe(document.body, {childList: true, subtree: true, characterData: true});
"""


def checks(h):
    proxy, b = members_behind_stall_proxy(h, BUCKET, PASSPHRASE)
    run = h.run
    try:
        b.upload("plan.txt", b"first draft\n")
        b.close()

        h.start_app()
        d = h.d

        def state():
            return d.execute(STATE, BANNER)

        def click(xpath, what):
            click_at(d, xpath, what)

        wait_until(lambda: (s := state())["row"] and s["sync"] == "synced", "the first listing",
                   timeout=120)
        d.execute(WATCH_TOASTS)

        proxy.stall()
        started = time.monotonic()
        click("//button[normalize-space()='Refresh' and not(@disabled)]", "the Refresh button")
        wait_until(lambda: state()["sync"] == "syncing", "Syncing...", timeout=10)
        wait_until(lambda: state()["sync"] == "failed", "the failed refresh",
                   timeout=BOUND_S + SLACK_S)
        ended = time.monotonic() - started
        print(f"FIGURE unanswered refresh ended after {ended:.1f} s", flush=True)
        run.check("a refresh the storage leaves unanswered ends as a failed one", True, ended)

        # An Edit pressed while the storage hangs shows that it runs.
        click("//*[@data-slot='file-row']//button[normalize-space()='Edit' and not(@disabled)]",
              "the Edit button")
        edit_started = time.monotonic()
        s = wait_until(lambda: (s := state())["row"]["running"] and s, "the running checkout",
                       timeout=10)
        run.check("the row shows the checkout running while the storage hangs", True, s)

        # The page's timer refreshes every minute; two more that get no
        # answer bring the banner.
        s = wait_until(lambda: (s := state())["banner"] and s, "the offline banner",
                       timeout=2 * 60 + BOUND_S + SLACK_S)
        run.check("three unanswered refreshes bring the offline banner", BANNER in s["banner"], s)

        # While the storage hangs the Edit either still shows it runs or has
        # ended with its error in a toast.
        s = state()
        run.check("the row still shows the checkout running, or it ended with a toast",
                  s["row"]["running"] or bool(s["seen"]), s)

        proxy.resume()
        # Whatever the core made of the Edit, it ends with a sign: the row ran
        # until the answer came, and the answer is a toast.
        s = wait_until(lambda: (s := state())["seen"] and not s["row"]["running"] and s,
                       "the checkout's answer", timeout=120)
        print(f"FIGURE the checkout had its answer {time.monotonic() - edit_started:.1f} s after"
              f" the click at the latest: {s['seen']}", flush=True)
        run.check("the Edit ends with its answer in a toast",
                  any(t.startswith("File ready to edit at ") or "timed out" in t or "Connection" in t
                      for t in s["seen"]), s)
        click("//button[normalize-space()='Retry now' and not(@disabled)]", "Retry now")
        s = wait_until(lambda: (s := state())["sync"] == "synced" and not s["banner"] and s,
                       "the reconnected listing", timeout=60)
        run.check("the next answered refresh clears the banner", True, s)
    finally:
        proxy.resume()
        proxy.close()


def main():
    return run_e2e("tavilund-stalled-e2e-", checks)


if __name__ == "__main__":
    sys.exit(main())
