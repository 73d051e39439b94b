#!/usr/bin/env python3
"""A folder upload started and cancelled with the keyboard alone, in the real
window, against moto.

The member puts the keyboard focus on "Upload Folder" and presses Enter; the
test build's scripted folder picker gives a large folder. As the upload's
toast shows, the keyboard focus is on its "Cancel"; Enter there stops the
upload short of the folder's files, and the focus goes back to "Upload
Folder". From then on no toast offers Cancel again, and the end says the
upload was cancelled, how many files it stored (those the workspace lists)
and how many it did not. Run it on a display of its own and a private
session bus:

    xvfb-run -a dbus-run-session -- python3 keyboard_cancel_e2e.py --app build/tavilund-automation
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_harness import members_on_moto, run_e2e, scripted_dialogs, toasts_seen, wait_toast, wait_until  # noqa: E402
from file_browser_e2e import PASSPHRASE  # noqa: E402
from uploads_e2e import write_files  # noqa: E402

BUCKET = "keyboard-cancel-e2e"
FILES = 300
ENTER = "\ue007"

# From its installation on, counts every moment a toast offers Cancel.
WATCH_CANCEL = """
window.__cancelOffered = 0;
const offered = () => [...document.querySelectorAll('[data-sonner-toast] button[data-action]')]
  .some((b) => b.textContent === 'Cancel');
new MutationObserver(() => { if (offered()) window.__cancelOffered++; })
  .observe(document.body, {subtree: true, childList: true, characterData: true, attributes: true});
"""

STATE = """
const a = document.activeElement;
return {
  active: a ? (a.closest('[data-sonner-toast]') ? 'toast: ' : '') + (a.getAttribute('aria-label') ?? a.textContent ?? '').trim() : null,
  toasts: [...document.querySelectorAll('[data-sonner-toast] [data-title]')].map((t) => t.textContent),
  rows: document.querySelectorAll('[data-slot="file-row"]').length,
};
"""


def checks(h):
    b = members_on_moto(h, BUCKET, PASSPHRASE)
    run = h.run
    b.close()
    big = os.path.join(h.home, "sources", "big")
    write_files(big, [f"big-{i:04}.bin" for i in range(FILES)], size=256 * 1024)

    dialogs, _, pick = scripted_dialogs(h.home)
    h.start_app({"TAVILUND_TEST_DIALOGS": dialogs})
    d = h.d

    def state():
        return d.execute(STATE)

    def press(key):
        active = next(iter(d.s("GET", "/element/active").values()))
        d.s("POST", f"/element/{active}/value", {"text": key})

    wait_until(lambda: d.execute("return !!document.querySelector('[data-app-page=\"browser\"]')"),
               "the file browser", timeout=120)
    # The first start shows the onboarding tour: Escape skips it.
    wait_until(lambda: d.execute("return !!document.querySelector('[data-slot=\"tour-card\"]')"),
               "the onboarding tour", timeout=30)
    press("\ue00c")
    wait_until(lambda: d.execute("return !document.querySelector('[data-slot=\"tour-card\"]')"),
               "the tour skipped", timeout=10)

    pick(big)
    d.execute("document.querySelector('[data-slot=\"browser-header\"]')"
              ".querySelectorAll('button').forEach((b) => { if (b.textContent === 'Upload Folder') b.focus(); });")
    wait_until(lambda: state()["active"] == "Upload Folder", "the focus on Upload Folder")
    press(ENTER)
    s = wait_until(lambda: (s := state())["active"] == "toast: Cancel" and s,
                   "the keyboard focus on the toast's Cancel", timeout=60)
    run.check("the upload's toast takes the keyboard focus on its Cancel", True, s)
    press(ENTER)
    s = wait_until(lambda: (s := state())["active"] == "Upload Folder" and s,
                   "the focus back on Upload Folder", timeout=60)
    run.check("after Cancel the focus is back on Upload Folder", True, s)
    # The toast says the upload stops; from here on it never offers Cancel.
    stopping = lambda t: t.startswith(("Cancelling", "Upload cancelled"))  # noqa: E731
    wait_toast(d, stopping, "the toast saying the upload stops", timeout=60)
    d.execute(WATCH_CANCEL)

    end = wait_toast(d, lambda t: t.endswith(" not uploaded"), "the upload's end", timeout=180)[0]
    listed = run.invoke("list_files").get("value") or []
    print(f"FIGURE cancelled from the keyboard: {len(listed)} of {FILES} files stored, end: {end}",
          flush=True)
    run.check("the cancelled upload stops short of the folder's files", len(listed) < FILES, len(listed))
    # "Upload cancelled: N file(s) uploaded, M not uploaded"
    words = end.split(" ")
    stored, missing = int(words[2]), int(words[5])
    run.check("the end says it was cancelled, what it stored and what it did not",
              end.startswith("Upload cancelled: ") and stored == len(listed) and stored + missing == FILES,
              [end, len(listed)])
    seen = toasts_seen(d)
    after = seen[next(i for i, t in enumerate(seen) if stopping(t)):]
    run.check("no toast offered Cancel again after the cancel, nor went back to uploading",
              d.execute("return window.__cancelOffered") == 0
              and not any(t.startswith("Uploading") for t in after),
              [d.execute("return window.__cancelOffered"), seen])


def main():
    return run_e2e("tavilund-keyboard-cancel-e2e-", checks)


if __name__ == "__main__":
    sys.exit(main())
