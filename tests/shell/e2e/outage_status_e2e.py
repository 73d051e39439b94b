#!/usr/bin/env python3
"""What the window says while the storage is out: the truth, at once.

The member reaches moto through a proxy of our own (stall_proxy.py). Once
the window shows the workspace, the proxy stops passing anything on. The
refresh started then fails within the core's operation bound, and from that
moment the header says in words that the last sync failed, also while the
next refresh runs; the rows' ages keep moving although no listing comes.
Once the storage answers again, a refresh takes the failure away. Run it on
a display of its own and a private session bus:

    xvfb-run -a dbus-run-session -- python3 outage_status_e2e.py --app build/tavilund-automation
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_harness import click_at, run_e2e, start_keyring, start_moto, two_members, wait_until  # noqa: E402
from file_browser_e2e import PASSPHRASE  # noqa: E402
from stall_proxy import StallProxy  # noqa: E402

BUCKET = "outage-e2e"
BOUND_S = 30
SLACK_S = 10

STATE = """
const text = (el) => el ? el.textContent : null;
const sync = document.querySelector('[data-slot="sync-indicator"]');
return {
  sync: sync?.dataset.state,
  failed: text(sync?.querySelector('[data-slot="sync-failed"]')),
  said: sync ? sync.innerText.replace(/\\s+/g, ' ').trim() : null,
  age: text(document.querySelector('[data-slot="file-age"]')),
};
"""


def checks(h):
    moto = start_moto(h, BUCKET)
    proxy = StallProxy(int(moto.rsplit(":", 1)[1]))
    start_keyring(h)
    run = h.run
    try:
        b = two_members(h, proxy.endpoint, BUCKET, PASSPHRASE)
        b.upload("plan.txt", b"first draft\n")
        b.close()

        h.start_app()
        d = h.d

        def state():
            return d.execute(STATE)

        wait_until(lambda: (s := state())["age"] and s["sync"] == "synced", "the first listing",
                   timeout=120)

        proxy.stall()
        click_at(d, "//button[normalize-space()='Refresh' and not(@disabled)]", "the Refresh button")
        wait_until(lambda: state()["sync"] == "syncing", "Syncing...", timeout=10)
        s = wait_until(lambda: (s := state())["sync"] == "failed" and s, "the failed refresh",
                       timeout=BOUND_S + SLACK_S)
        print(f"FIGURE the header at the failure: {s['said']!r}", flush=True)
        run.check("as soon as the refresh failed, the header says the last sync failed",
                  s["failed"] == "Last sync failed", s)

        # Ages move while nothing new is listed.
        first = s["age"]
        started = time.monotonic()
        later = wait_until(lambda: (t := state())["age"] != first and t, "the row's age to move",
                           timeout=90)
        print(f"FIGURE the row's age went from {first!r} to {later['age']!r} after"
              f" {time.monotonic() - started:.1f} s of outage", flush=True)
        run.check("the row's age moves during the outage", later["age"] != first, later)

        # The next refresh, while it runs, keeps the failure in view.
        click_at(d, "//button[normalize-space()='Refresh' and not(@disabled)]", "the Refresh button")
        s = wait_until(lambda: (s := state())["sync"] == "syncing" and s, "the next refresh",
                       timeout=10)
        run.check("while the next refresh runs, the header still says the last one failed",
                  s["failed"] == "Last sync failed", s)

        proxy.resume()
        s = wait_until(lambda: (s := state())["sync"] != "syncing" and s, "the refresh to end",
                       timeout=BOUND_S + SLACK_S)
        if s["sync"] != "synced":
            click_at(d, "//button[normalize-space()='Refresh' and not(@disabled)]", "the Refresh button")
            s = wait_until(lambda: (s := state())["sync"] == "synced" and s, "the answered refresh",
                           timeout=BOUND_S + SLACK_S)
        run.check("an answered refresh takes the failure away", s["failed"] is None, s)
    finally:
        proxy.resume()
        proxy.close()


def main():
    return run_e2e("tavilund-outage-e2e-", checks)


if __name__ == "__main__":
    sys.exit(main())
