#!/usr/bin/env python3
"""Two members and one file's lock, through the real application and moto.

Member A works in the window (settings and passphrase stored by a first run,
so the application connects at start); member B is a tavilund-headless
process on the same bucket. A checks the file out (the local copy appears and
the row says "You are editing"), edits the copy and sees "Modified", checks it
in (version 2). B checks it out; A's stale "Edit" is refused and the row
shows B's lock at once; A breaks it with a reason, and the History dialog lists
"Started editing", "Released" and "Lock broken" with the reason. Run it on a
display of its own and a private session bus:

    xvfb-run -a dbus-run-session -- python3 locks_e2e.py --app build/tavilund-automation
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_harness import (click_at, element_at, members_on_moto, run_e2e, toasts_seen, wait_toast,
                         wait_until)  # noqa: E402
from file_browser_e2e import PASSPHRASE  # noqa: E402

BUCKET = "locks-e2e"
REASON = "B is away until Monday"
# The reason field itself holds the focus, and no menu's content is left in
# the document (the row's menu leaves after its exit animation, once the
# dialog has opened).
REASON_READY = ("return document.activeElement?.id === 'breakLockReason'"
                " && !document.querySelector('[role=\"menu\"]');")


# The one row, the toasts and the History dialog, read from the document.
PAGE_STATE = """
const text = (el) => el ? el.textContent : null;
const row = document.querySelector('[data-slot="file-row"]');
const history = document.querySelector('[data-dialog="history"]');
return {
  row: row && {
    status: row.dataset.status,
    badges: [...row.querySelectorAll('[data-slot="lock-badge"] [data-slot="badge"]')].map(text),
    meta: text(row.querySelector('[data-slot="file-meta"]')),
  },
  toasts: [...document.querySelectorAll('[data-sonner-toast] [data-title]')].map(text),
  history: history && {
    title: text(history.querySelector('[data-slot="dialog-title"]')),
    entries: [...history.querySelectorAll('[data-slot="activity-entry"]')].map((e) => ({
      label: text(e.querySelector('[data-slot="badge"]')),
      by: text(e.querySelector('[data-slot="activity-by"]')),
      reason: text(e.querySelector('[data-slot="activity-reason"]')),
    })),
    empty: text(history.querySelector('[data-slot="history-empty"], [data-slot="history-error"]')),
  },
};
"""


def checks(h):
    b = members_on_moto(h, BUCKET, PASSPHRASE)
    run = h.run

    file_id = b.upload("plan.txt", b"first draft\n")

    h.start_app()
    d = h.d

    def state():
        return d.execute(PAGE_STATE)

    def element(xpath, what):
        return element_at(d, xpath, what)

    def click(xpath, what):
        click_at(d, xpath, what)

    def row_button(label):
        return f"//*[@data-slot='file-row']//button[normalize-space()='{label}' and not(@disabled)]"

    def menu_entry(entry):
        # The row's three-dots button, then the entry of its menu.
        click("//*[@data-slot='file-row']//button[.//span[normalize-space()='Actions']]",
              "the row's Actions button")
        click(f"//*[@role='menuitem'][normalize-space()='{entry}']", f"the menu entry {entry}")

    def refresh():
        click("//button[normalize-space()='Refresh' and not(@disabled)]", "the Refresh button")

    def row_is(status):
        return wait_until(lambda: (s := state())["row"] and s["row"]["status"] == status and s,
                          f"the row as {status}", timeout=60)

    wait_until(lambda: d.execute("return !!document.querySelector('[data-app-page=\"browser\"]')"),
               "the file browser", timeout=120)
    row_is("Available")

    # A checks the file out into the workspace folder (by default the
    # settings folder under HOME).
    click(row_button("Edit"), "the Edit button")
    copy = os.path.join(h.home, ".tavilund", "plan.txt")
    ready = wait_toast(d, lambda t: t.startswith("File ready to edit at "), "the checkout toast")
    run.check("the toast names the local copy", ready == ["File ready to edit at " + copy], ready)
    s = row_is("LockedByYou")
    run.check("A's row says 'You are editing'", s["row"]["badges"] == ["You are editing"], s)
    run.check("the checked-out copy exists with the file's content",
              os.path.isfile(copy) and open(copy, "rb").read() == b"first draft\n", copy)

    # A edits the copy; the next listing marks it.
    with open(copy, "ab") as f:
        f.write(b"second thoughts\n")
    refresh()
    s = wait_until(lambda: (s := state())["row"] and "Modified" in s["row"]["badges"] and s,
                   "the Modified badge")
    run.check("the edited copy shows 'Modified'", s["row"]["badges"] == ["You are editing", "Modified"], s)

    click(row_button("Save & Release"), "the Save & Release button")
    s = wait_until(lambda: (s := state())["row"] and s["row"]["status"] == "Available"
                   and "v2" in (s["row"]["meta"] or "") and s, "version 2")
    run.check("check-in releases the lock and makes version 2",
              "File saved and lock released" in toasts_seen(d), [s, toasts_seen(d)])
    listed = b.ok("list_files")
    run.check("B's listing holds version 2 by A",
              [(f["version"], f["uploaded_by"]) for f in listed] == [(2, "Ana")], listed)

    # B takes the lock while A's window still shows the file free.
    b.ok("checkout_file", {"fileId": file_id, "lockType": "indefinite"})
    click(row_button("Edit"), "the Edit button")
    # The core reads B's lock and names him beside its refusal; the row
    # shows that lock as the toast comes, without waiting for a refresh
    # (the page's own comes only once a minute).
    wait_toast(d, "B has this file checked out", "the refusal toast")
    s = state()
    run.check("as A's checkout is refused, the row shows B's lock at once",
              s["row"]["status"] == "LockedByOther" and s["row"]["badges"] == ["BBeing edited by B"], s)
    run.check("the refused row offers no Edit", not d.execute(
        "return [...document.querySelectorAll('[data-slot=\"file-row\"] button')]"
        ".some((b) => b.textContent.trim() === 'Edit');"), s)

    menu_entry("Break lock")
    reason = element("//input[@id='breakLockReason']", "the reason field")
    # The dialog moves the focus into the field (selecting its text) once it
    # has opened, and the row's menu goes on leaving after that: typing starts
    # once the field itself has the focus and the menu has gone.
    wait_until(lambda: d.execute(REASON_READY), "the focus on the reason field, the menu gone")
    d.s("POST", f"/element/{reason}/value", {"text": REASON})
    click("//*[@role='dialog']//button[normalize-space()='Break Lock' and not(@disabled)]",
          "the Break Lock button")
    s = row_is("Available")
    run.check("breaking B's lock frees the file", "Lock broken" in toasts_seen(d),
              [s, toasts_seen(d)])
    listed = b.ok("list_files")
    run.check("B's listing shows the file free", [f["status"] for f in listed] == ["Available"], listed)

    menu_entry("History")
    s = wait_until(lambda: (s := state())["history"] and (s["history"]["entries"] or s["history"]["empty"])
                   and s, "the history entries")
    entries = s["history"]["entries"]
    run.check("the History dialog names the file", s["history"]["title"] == "History: plan.txt", s)
    run.check("the history lists the lock's life newest first",
              [(e["label"], e["by"]) for e in entries] == [
                  ("Lock broken", "Ana"), ("Started editing", "B"), ("Released", "Ana"),
                  ("Started editing", "Ana")], s)
    run.check("the broken lock carries the reason",
              entries and entries[0]["reason"] == "Reason: " + REASON, s)
    b.close()


def main():
    return run_e2e("tavilund-locks-e2e-", checks)


if __name__ == "__main__":
    sys.exit(main())
