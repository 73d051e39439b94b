#!/usr/bin/env python3
"""Uploads from the window of the real application, against moto: a file
through the header's "Upload File" (the test build's scripted file picker), a
folder through "Upload Folder", two items dropped together (played through the
window's drop handling), one dropped folder, and a large drop cancelled with
"Cancel batch". The rows must appear in the list and the bucket's manifest must
hold the files. Run it on a display of its own and a private session bus:

    xvfb-run -a dbus-run-session -- python3 uploads_e2e.py --app build/tavilund-automation
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_harness import (run_e2e, scripted_dialogs, start_keyring, start_moto, toasts_seen,
                         wait_until)  # noqa: E402
from setup_wizard_e2e import PASSPHRASE, Page  # noqa: E402

BUCKET = "uploads-e2e"

LARGE_BATCH = 400

ROW_NAMES = """
return [...document.querySelectorAll('[data-file-id]')]
  .map((r) => r.querySelector('[data-slot="file-name"]')?.textContent ?? r.textContent);
"""

BATCH_DIALOG = """
const d = document.querySelector('[data-batch-progress]');
if (!d) return null;
return {
  title: d.querySelector('[data-slot="dialog-title"]').textContent,
  description: d.querySelector('[data-slot="dialog-description"]').textContent,
  rows: [...d.querySelectorAll('[data-slot="batch-summary-row"]')].map((r) => r.textContent),
};
"""

def write_files(folder, names, size=64):
    os.makedirs(folder, exist_ok=True)
    for i, name in enumerate(names):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(f"{name} {i}\n".encode() + os.urandom(size))


def checks(h):
    endpoint = start_moto(h, BUCKET)
    start_keyring(h)
    src = os.path.join(h.home, "sources")
    write_files(src, ["notes.txt"])
    write_files(os.path.join(src, "report"), ["a.txt", "b.txt", ".hidden"])
    write_files(os.path.join(src, "report", "sub"), ["c.txt"])
    write_files(os.path.join(src, "drop"), ["d1.txt", "d2.txt"])
    write_files(os.path.join(src, "photos"), ["p1.jpg", "p2.jpg"])
    big = os.path.join(src, "big")
    write_files(big, [f"big-{i:04}.bin" for i in range(LARGE_BATCH)], size=256 * 1024)

    dialogs, _, pick = scripted_dialogs(h.home)
    h.start_app({"TAVILUND_TEST_DIALOGS": dialogs})
    d, run = h.d, h.run
    page = Page(d)

    page.click("No thanks")
    answer = run.invoke("setup_bucket", {"params": {
        "endpoint": endpoint, "bucket": BUCKET, "access_key": "test", "secret_key": "test",
        "region": "us-east-1", "passphrase": PASSPHRASE, "display_name": "Ana",
        "default_lock_type": "timed", "default_ttl_hours": 2}})
    run.check("the workspace connects", answer == {"ok": True, "value": {"write_checks": "kept"}}, answer)
    # A new start of the page connects the saved workspace on its own.
    d.execute("location.reload();")
    wait_until(lambda: d.execute("return !!document.querySelector('[data-app-page=\"browser\"]')"),
               "the file browser", timeout=60)
    toasts_seen(d)  # the reloaded page's toast log

    def rows():
        return sorted(d.execute(ROW_NAMES) or [])

    def wait_rows(names, what):
        return wait_until(lambda: rows() == sorted(names) and rows(), what, timeout=60)

    # --- one file through the picker --------------------------------------
    pick(os.path.join(src, "notes.txt"))
    page.click("Upload File")
    wait_rows(["notes.txt"], "the uploaded file's row")
    run.check("Upload File adds the picked file and says so",
              "File uploaded" in toasts_seen(d), toasts_seen(d))

    # --- a folder through the folder picker ---------------------------------
    pick(os.path.join(src, "report"))
    page.click("Upload Folder")
    wait_rows(["notes.txt", "a.txt", "b.txt", "c.txt"], "the folder's rows")
    run.check("Upload Folder adds the folder's files, sub-folders flattened, hidden ones left out",
              "Uploaded 3 file(s)" in toasts_seen(d), toasts_seen(d))

    # --- two items dropped together: the batch dialog ----------------------
    answer = run.invoke("automation_drop", {"paths": [os.path.join(src, "drop"),
                                                      os.path.join(src, "notes.txt")],
                                            "x": 300, "y": 300, "outcome": "drop"})
    run.check("the drop is played", answer.get("ok") is True, answer)
    # The dialog folds the batch's events in once a frame, so the counts of its
    # last events may show a frame after the title: the wait is for both.
    shown = wait_until(lambda: (s := d.execute(BATCH_DIALOG) or {}).get("title") == "Upload complete"
                       and s.get("description") == "2 of 2 processed" and s,
                       "the finished batch dialog with its last counts", timeout=60)
    # notes.txt is already listed in the root under that name: the engine's
    # pre-check refuses it as a name conflict before any task, so the tasks'
    # total counts the two dropped files only.
    run.check("the dialog counts two uploads and one name already taken",
              shown["description"] == "2 of 2 processed"
              and "Uploaded2" in shown["rows"] and "Name conflict1" in shown["rows"], shown)
    page.click("Close")
    wait_until(lambda: d.execute(BATCH_DIALOG) is None, "the dialog to close")
    wait_rows(["notes.txt", "a.txt", "b.txt", "c.txt", "d1.txt", "d2.txt"], "the dropped rows")
    run.check("the dropped files appear", True)

    # --- one dropped folder goes up as a batch of that folder ---------------
    run.invoke("automation_drop", {"paths": [os.path.join(src, "photos")], "x": 300, "y": 300,
                                   "outcome": "drop"})
    shown = wait_until(lambda: (d.execute(BATCH_DIALOG) or {}).get("title") == "Upload complete"
                       and d.execute(BATCH_DIALOG), "the single folder's batch dialog", timeout=60)
    run.check("a single dropped folder is uploaded as a batch",
              shown["description"] == "2 of 2 processed" and "Uploaded2" in shown["rows"], shown)
    errors = [t for t in toasts_seen(d) if "directory" in t]
    run.check("and no read error is shown for it", errors == [], errors)
    page.click("Close")

    # --- a large drop, cancelled --------------------------------------------
    run.invoke("automation_drop", {"paths": [big], "x": 300, "y": 300, "outcome": "drop"})
    wait_until(lambda: (d.execute(BATCH_DIALOG) or {}).get("title") == "Uploading…",
               "the running batch dialog", timeout=30)
    page.click("Cancel batch")
    shown = wait_until(lambda: (d.execute(BATCH_DIALOG) or {}).get("title") == "Upload cancelled"
                       and d.execute(BATCH_DIALOG), "the cancelled batch to settle", timeout=120)
    # "N of TOTAL processed · M not uploaded (cancelled)"
    words = shown["description"].split(" ")
    done, total, not_started = int(words[0]), int(words[2]), int(words[5])
    run.check("the cancelled batch stops short of its total and says how many it did not start",
              total == LARGE_BATCH and done < LARGE_BATCH and done + not_started == LARGE_BATCH, shown)
    page.click("Close")
    wait_until(lambda: d.execute(BATCH_DIALOG) is None, "the dialog to close")

    counted = {r.rstrip("0123456789"): int(r[len(r.rstrip("0123456789")):]) for r in shown["rows"]}
    listed = run.invoke("list_files").get("value") or []
    big_rows = [f for f in listed if f["name"].startswith("big-")]
    run.check("the workspace holds what the summary counted as stored, no more",
              len(big_rows) == counted["Uploaded"] + counted["Blob reused"] < LARGE_BATCH,
              [len(big_rows), counted])
    names = sorted(f["name"] for f in listed if not f["name"].startswith("big-"))
    run.check("the manifest lists every file uploaded from the window",
              names == sorted(["notes.txt", "a.txt", "b.txt", "c.txt", "d1.txt", "d2.txt",
                               "p1.jpg", "p2.jpg"]), names)


def main():
    return run_e2e("tavilund-uploads-e2e-", checks)


if __name__ == "__main__":
    sys.exit(main())
