#!/usr/bin/env python3
"""Settings, maintenance and the tour in the window of the real application,
against moto: the tour on the first start, a new display name that is still
there after a restart, a backup into a folder (the test build's scripted
folder picker) holding the decrypted files, the audit log exported and read
back, the invite code on the clipboard, no tour after the restart, and
Disconnect back to the set-up wizard. Run it on a display of its own and a
private session bus:

    xvfb-run -a dbus-run-session -- python3 settings_e2e.py --app build/tavilund-automation
"""
import csv
import io
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from close_e2e import app_pid  # noqa: E402
from e2e_harness import (HeadlessMember, run_e2e, scripted_dialogs, start_keyring, start_moto,
                         toasts_seen, wait_toast, wait_until)  # noqa: E402
from tray_e2e import process_gone  # noqa: E402
from setup_wizard_e2e import PASSPHRASE, Page  # noqa: E402

BUCKET = "settings-e2e"

TOUR = """
const c = document.querySelector('[data-slot="tour-card"]');
return c && [c.querySelector('p').textContent, c.querySelector('[data-slot="tour-count"]').textContent];
"""

# The clipboard as another program on the display sees it.
READ_CLIPBOARD = """
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk, Gdk
print(Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text() or "", end="")
"""

# Records the backup's events ("backup_progress", through the page's own
# channel), in order.
RECORD_BACKUP = """
const seen = window.__backup = {events: []};
window.__TAVILUND_IPC__.subscribe('backup_progress', (p) => seen.events.push(p));
"""

CONTENTS = {"plan.pdf": b"%PDF-1.4 the plan\n", "budget.xlsx": b"q1,q2\n1,2\n"}

# The local storage key of the finished tour (ui/src/pages/file-browser/tour).
TOUR_KEY = "tavilund.tour_completed"


def stored_on_disk(h, key):
    """Whether a file of the web view's data folder holds `key`: the web view
    keeps local storage in SQLite files there, its keys as UTF-8 or UTF-16."""
    root = os.path.join(h.env["XDG_DATA_HOME"], "tavilund", "webview")
    needles = (key.encode("utf-8"), key.encode("utf-16-le"))
    for folder, _, names in os.walk(root):
        for name in names:
            try:
                with open(os.path.join(folder, name), "rb") as f:
                    data = f.read()
            except OSError:
                continue
            if any(n in data for n in needles):
                return True
    return False


def params(endpoint, name):
    return {"params": {"endpoint": endpoint, "bucket": BUCKET, "access_key": "test",
                       "secret_key": "test", "region": "us-east-1", "passphrase": PASSPHRASE,
                       "display_name": name, "default_lock_type": "timed",
                       "default_ttl_hours": 8}}


def checks(h):
    endpoint = start_moto(h, BUCKET)
    start_keyring(h)

    # Ana's first run stores her settings, passphrase and crash-report answer
    # under the run's HOME, uploads two files and leaves one history behind.
    ana = HeadlessMember(h, h.home)
    ana.ok("setup_bucket", params(endpoint, "Ana"))
    ana.ok("set_telemetry", {"value": "off"})
    sources = os.path.join(h.home, "sources")
    os.makedirs(sources)
    for name, body in CONTENTS.items():
        with open(os.path.join(sources, name), "wb") as f:
            f.write(body)
    plan = ana.ok("upload_file", {"filePath": os.path.join(sources, "plan.pdf"), "folder": "Reports"})
    ana.ok("upload_file", {"filePath": os.path.join(sources, "budget.xlsx")})
    ana.ok("checkout_file", {"fileId": plan, "lockType": "timed"})
    ana.ok("cancel_checkout_file", {"fileId": plan})
    ana.close()

    dialogs, answer, _ = scripted_dialogs(h.home, {})

    def script(**answers):
        answer(answers)

    env = {"TAVILUND_TEST_DIALOGS": dialogs}
    h.start_app(env)
    d, run = h.d, h.run
    page = Page(d)

    def browser_shown():
        wait_until(lambda: d.execute("return !!document.querySelector('[data-app-page=\"browser\"]')"),
                   "the file browser", timeout=120)

    def click_label(label):
        el = page.one("css selector", f'button[aria-label="{label}"]')
        # A dialog closed just before fades out over the page: wait until the
        # button itself takes the click.
        wait_until(lambda: d.execute(
            "const b = document.querySelector(`button[aria-label=\"${arguments[0]}\"]`);"
            "if (!b) return false; const r = b.getBoundingClientRect();"
            "const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);"
            "return !!hit && b.contains(hit);", label), f"{label} to take clicks")
        d.s("POST", f"/element/{el}/click", {})

    def toast(text, what):
        return wait_toast(d, text, what, timeout=60)

    browser_shown()

    # --- the tour on the first start ----------------------------------------
    shown = wait_until(lambda: d.execute(TOUR), "the tour's first card", timeout=60)
    # The workspace already holds a file: there is no first one to upload.
    run.check("the tour starts on the first start", shown == ["Upload a file", "1 of 3"], shown)
    page.click("Next")
    shown = wait_until(lambda: (s := d.execute(TOUR)) and s[1] == "2 of 3" and s, "the search step")
    run.check("its second card points at the search", shown[0] == "Search across the workspace", shown)
    page.click("Next")
    page.click("Done")
    wait_until(lambda: d.execute(TOUR) is None, "the tour to end")
    stored = d.execute("return localStorage.getItem('tavilund.tour_completed')")
    run.check("finishing the tour stores its completion", stored == "true", stored)

    # --- a new display name --------------------------------------------------
    click_label("Settings")
    page.field("settings-display-name")
    page.type("settings-display-name", "Ana Lund", clear=True)
    page.click("Save")
    toast("Settings saved", "the saved toast")
    saved = run.invoke("load_saved_config").get("value") or {}
    run.check("the settings file holds the new name", saved.get("display_name") == "Ana Lund", saved)

    # --- backup into a folder ------------------------------------------------
    backup = os.path.join(h.home, "backup")
    os.makedirs(backup)
    script(open=backup)
    # The backup's progress as it happens: every event the page receives and
    # every toast title the page shows, recorded in the page.
    d.execute(RECORD_BACKUP)
    page.click("Backup All")
    toast("Backup complete: 2 file(s) saved", "the backup toast")
    seen = d.execute("return window.__backup")
    seen["titles"] = toasts_seen(d)
    counts = [(e["completed"], e["total"]) for e in seen["events"]]
    run.check("the backup sends its progress: none done, then each file of the two",
              counts == [(0, 2), (1, 2), (2, 2)] and seen["events"][-1]["saved"] == 2, seen)
    run.check("and the page shows it while the backup runs, then the end",
              "Backing up 0 of 2 files\u2026" in seen["titles"]
              and seen["titles"].index("Backing up 0 of 2 files\u2026")
              < seen["titles"].index("Backup complete: 2 file(s) saved"), seen)
    found = {}
    for rel in ("Reports/plan.pdf", "budget.xlsx"):
        path = os.path.join(backup, rel)
        found[rel] = open(path, "rb").read() if os.path.exists(path) else None
    run.check("the backup folder holds the decrypted files in their folders",
              found == {"Reports/plan.pdf": CONTENTS["plan.pdf"], "budget.xlsx": CONTENTS["budget.xlsx"]},
              found)
    run.check("and the manifest and the lock history",
              os.path.exists(os.path.join(backup, "manifest.json"))
              and os.path.exists(os.path.join(backup, f"{plan}.history.jsonl")),
              sorted(os.listdir(backup)))

    # --- the audit log ---------------------------------------------------------
    audit = os.path.join(h.home, "audit.csv")
    script(save=audit)
    click_label("Settings")
    page.click("Export audit log")
    toast(f"Audit log saved to {audit}", "the export toast")
    text = open(audit, encoding="utf-8").read() if os.path.exists(audit) else ""
    rows = list(csv.reader(io.StringIO(text)))
    run.check("the audit file starts with its header and ends with a line feed",
              rows[:1] == [["file_id", "file_name", "folder", "action", "by", "at", "lock_type",
                            "expires_at", "reason"]] and text.endswith("\n") and "\r" not in text, text)
    events = [(r[1], r[2], r[3], r[4]) for r in rows[1:]]
    run.check("it holds the plan's check-out and its cancel, oldest first",
              events == [("plan.pdf", "Reports", "locked", "Ana"),
                         ("plan.pdf", "Reports", "unlocked", "Ana")]
              and rows[1][6] == "timed" and all(len(r) == 9 for r in rows), rows)
    page.click("Cancel")

    # --- the invite code on the clipboard --------------------------------------
    click_label("Invite teammate")
    code = wait_until(lambda: d.execute(
        "const t = document.querySelector('[data-invite-dialog] textarea'); return t && t.value;"),
        "the invite code")
    run.check("the invite dialog shows a code", code.startswith("tavi:"), code)
    page.click("Copy")
    page.button("Copied!")
    clip = subprocess.run(["/usr/bin/python3", "-c", READ_CLIPBOARD], capture_output=True, text=True,
                          timeout=120, env=h.env).stdout
    run.check("Copy puts the code on the clipboard", clip == code, [clip, code])
    page.click("Done")

    # --- a restart: the name stays, the tour does not come back ---------------
    # The web view writes local storage to its data folder in the background:
    # the restart waits until the tour's mark is there, and until the first
    # run has ended.
    wait_until(lambda: stored_on_disk(h, TOUR_KEY), "the tour's mark in the web view's data folder")
    pid = wait_until(lambda: app_pid(h), "the first run's process")
    try:
        d.call("DELETE", f"/session/{d.session}", timeout=120)
    except RuntimeError as e:  # the driver may answer for a window already gone
        print(f"note: ending the first session: {e}", flush=True)
    d.session = None
    wait_until(lambda: process_gone(pid), "the first run to end", timeout=30)
    h.start_app(env)
    d = h.d
    page = Page(d)
    browser_shown()
    wait_until(lambda: d.execute("return document.querySelectorAll('[data-file-id]').length") == 1,
               "the rows after the restart", timeout=60)
    click_label("Settings")
    name = wait_until(lambda: d.execute(
        "const f = document.getElementById('settings-display-name'); return f && f.value;"),
        "the Settings dialog after the restart")
    run.check("after a restart the dialog shows the new name", name == "Ana Lund", name)
    page.click("Cancel")
    # The tour would have shown with the first listing, before the dialog.
    wait_until(lambda: d.execute("return !document.querySelector('[data-settings-dialog]')"),
               "the Settings dialog to close")
    run.check("the finished tour does not show after the restart", d.execute(TOUR) is None, d.execute(TOUR))

    # --- disconnect -------------------------------------------------------------
    page.click("Disconnect")
    wait_until(lambda: d.execute("return !!document.querySelector('[data-app-page=\"setup\"]')"),
               "the set-up wizard", timeout=60)
    run.check("Disconnect goes back to the set-up wizard", True)
    answer = run.invoke("list_files")
    run.check("and the core has no workspace connected",
              answer.get("rejected", "").startswith("Not connected") or "Not connected" in str(answer), answer)


def main():
    return run_e2e("tavilund-settings-e2e-", checks)


if __name__ == "__main__":
    sys.exit(main())
