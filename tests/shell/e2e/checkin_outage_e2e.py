#!/usr/bin/env python3
"""A check-in while the storage is out, through the real application and moto.

The member reaches moto through a proxy of our own (stall_proxy.py). A checks
the file out and edits the copy; then the storage goes away (the proxy stops
passing anything on and refuses new connections) and A presses Save &
Release. The failure stays on screen until A closes it, says in plain words
that the file was not checked in and the edits are kept, and keeps the
storage's own text behind "Details"; the row still says "You are editing"
and the copy keeps the edits. Run it on a display of its own and a private
session bus:

    xvfb-run -a dbus-run-session -- python3 checkin_outage_e2e.py --app build/tavilund-automation
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_harness import (click_at, members_behind_stall_proxy, run_e2e, wait_toast,  # noqa: E402
                         wait_until)
from file_browser_e2e import PASSPHRASE  # noqa: E402

BUCKET = "checkin-outage-e2e"
TITLE = "\u201cplan.txt\u201d was not checked in"
PLAIN = "Nothing was saved. Your edits stay in your copy on this computer; check the file in again."
# Longer than any toast of the page lives on its own.
OUTLIVES_S = 12

STATE = """
const text = (el) => el ? el.innerText.replace(/\\s+/g, ' ').trim() : null;
const row = document.querySelector('[data-slot="file-row"]');
const failed = [...document.querySelectorAll('[data-sonner-toast]')].find(
  (t) => t.querySelector('[data-title]')?.textContent === arguments[0]);
return {
  row: row && row.dataset.status,
  badges: row ? [...row.querySelectorAll('[data-slot="lock-badge"] [data-slot="badge"]')].map(text) : [],
  failed: failed ? {
    type: failed.dataset.type,
    said: text(failed.querySelector('[data-description]')),
    open: failed.querySelector('[data-slot="failure-details"]')?.open ?? null,
  } : null,
};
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
            return d.execute(STATE, TITLE)

        def row_button(label):
            return f"//*[@data-slot='file-row']//button[normalize-space()='{label}' and not(@disabled)]"

        wait_until(lambda: state()["row"] == "Available", "the listed file", timeout=120)
        click_at(d, row_button("Edit"), "the Edit button")
        wait_until(lambda: state()["row"] == "LockedByYou", "the checked-out row", timeout=60)
        copy = os.path.join(h.home, ".tavilund", "plan.txt")
        wait_until(lambda: os.path.isfile(copy), "the checked-out copy", timeout=30)
        with open(copy, "ab") as f:
            f.write(b"edits made offline\n")

        # The storage goes: held connections pass nothing, new ones are refused.
        proxy.stall()
        proxy.close()
        started = time.monotonic()
        click_at(d, row_button("Save & Release"), "the Save & Release button")
        wait_toast(d, TITLE, "the failed check-in", timeout=180)
        print(f"FIGURE the failed check-in was told after {time.monotonic() - started:.1f} s", flush=True)
        s = wait_until(lambda: (s := state())["failed"] and s, "the failure's toast")
        run.check("the failure is an error toast in plain words",
                  s["failed"]["type"] == "error" and s["failed"]["said"].startswith(PLAIN), s)
        run.check("the storage's text is folded behind Details",
                  s["failed"]["open"] is False and s["failed"]["said"] == PLAIN + " Details", s)

        time.sleep(OUTLIVES_S)
        s = state()
        run.check("the failure stays until the member closes it", s["failed"] is not None, s)
        run.check("the row still says the member is editing", s["row"] == "LockedByYou"
                  and s["badges"][:1] == ["You are editing"], s)
        run.check("the copy keeps the edits",
                  open(copy, "rb").read() == b"first draft\nedits made offline\n", copy)

        click_at(d, "//*[@data-slot='failure-details']/summary", "the Details line")
        s = wait_until(lambda: (s := state())["failed"] and s["failed"]["open"] and s, "the details")
        run.check("Details shows the storage's own text",
                  "S3 operation failed:" in s["failed"]["said"] and "S3 error:" not in s["failed"]["said"], s)

        click_at(d, "//*[@data-sonner-toast][.//*[@data-title][normalize-space()='" + TITLE + "']]"
                    "//button[@data-close-button]", "the toast's close button")
        wait_until(lambda: state()["failed"] is None, "the closed failure")
    finally:
        proxy.resume()
        proxy.close()


def main():
    return run_e2e("tavilund-checkin-outage-e2e-", checks)


if __name__ == "__main__":
    sys.exit(main())
