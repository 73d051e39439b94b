#!/usr/bin/env python3
"""Two members on one bucket: the file browser of the real application shows
what the other member did.

Member A connects in the window (its settings and passphrase were stored by
a first run, so the application connects at start and opens the file
browser). Member B, a tavilund-headless process on the same moto bucket,
uploads two files, one of them into a folder, and checks the other out.
After "Refresh", A's window shows the root file with B's lock, the folder
button with its count, the folder's file once it is chosen, and B in Who's
Editing. Run it on a display of its own and a private session bus:

    xvfb-run -a dbus-run-session -- python3 file_browser_e2e.py --app build/tavilund-automation
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_harness import members_on_moto, run_e2e, wait_until  # noqa: E402

BUCKET = "browser-e2e"
PASSPHRASE = "Harbour lights 2024!"


# What the page shows, read from the document.
PAGE_STATE = """
const text = (el) => el ? el.textContent : null;
const rows = [...document.querySelectorAll('[data-slot="file-row"]')].map((r) => ({
  name: text(r.querySelector('[data-slot="file-name"]')),
  status: r.dataset.status,
  badges: [...r.querySelectorAll('[data-slot="lock-badge"] [data-slot="badge"]')].map(text),
}));
const folders = [...document.querySelectorAll('[data-folder]')].map(
  (f) => [f.dataset.folder, text(f.querySelector('[data-slot="folder-count"]'))]);
const cards = [...document.querySelectorAll('[data-slot="editor-card"]')].map(
  (c) => text(c.querySelector('[data-slot="editor-line"]')));
const empty = document.querySelector('[data-slot="empty-state"] h2');
return {rows, folders, cards, empty: text(empty),
        sync: document.querySelector('[data-slot="sync-indicator"]')?.dataset.state};
"""


def checks(h):
    b = members_on_moto(h, BUCKET, PASSPHRASE)
    run = h.run


    h.start_app()
    d = h.d
    wait_until(lambda: d.execute("return !!document.querySelector('[data-app-page=\"browser\"]')"),
               "the file browser", timeout=120)
    state = wait_until(lambda: (s := d.execute(PAGE_STATE))["empty"] and s, "the first listing",
                       timeout=60)
    run.check("A's window opens on the empty workspace",
              state["empty"] == "Welcome to your vault" and state["rows"] == [], state)

    # B uploads two files, one into a folder, and checks the root one out.
    sources = os.path.join(b.home, "sources")
    os.makedirs(sources)
    for name, body in (("budget.xlsx", b"q1,q2\n1,2\n"), ("plan.pdf", b"%PDF-1.4 plan")):
        with open(os.path.join(sources, name), "wb") as f:
            f.write(body)
    budget = b.ok("upload_file", {"filePath": os.path.join(sources, "budget.xlsx")})
    b.ok("upload_file", {"filePath": os.path.join(sources, "plan.pdf"), "folder": "Reports"})
    b.ok("checkout_file", {"fileId": budget, "lockType": "timed"})

    refresh = wait_until(lambda: (d.s("POST", "/elements", {
        "using": "xpath", "value": "//button[normalize-space()='Refresh' and not(@disabled)]"})
        or [None])[0], "the Refresh button")
    d.s("POST", f"/element/{next(iter(refresh.values()))}/click", {})
    state = wait_until(lambda: (s := d.execute(PAGE_STATE))["rows"] and s, "the rows", timeout=60)
    run.check("after Refresh the root shows B's file with B's lock",
              state["rows"] == [{"name": "budget.xlsx", "status": "LockedByOther",
                                 "badges": ["BBeing edited by B"]}], state)
    run.check("the folder bar counts the root's and the folder's files",
              state["folders"] == [["", "1"], ["Reports", "1"]], state)
    run.check("the indicator shows a successful sync", state["sync"] == "synced", state)

    folder = d.s("POST", "/element", {"using": "css selector",
                                      "value": '[data-folder="Reports"] button'})
    d.s("POST", f"/element/{next(iter(folder.values()))}/click", {})
    state = wait_until(lambda: (s := d.execute(PAGE_STATE))["rows"]
                       and s["rows"][0]["name"] == "plan.pdf" and s, "the folder's rows")
    run.check("choosing the folder shows its file as available",
              state["rows"] == [{"name": "plan.pdf", "status": "Available", "badges": ["Available"]}],
              state)

    tab = d.s("POST", "/element", {"using": "xpath",
                                   "value": "//button[@role='tab'][starts-with(normalize-space(), \"Who's Editing\")]"})
    d.s("POST", f"/element/{next(iter(tab.values()))}/click", {})
    state = wait_until(lambda: (s := d.execute(PAGE_STATE))["cards"] and s, "the editor cards")
    run.check("Who's Editing names B as the editor",
              len(state["cards"]) == 1 and state["cards"][0].startswith("B · Editing · since "),
              state)
    b.close()


def main():
    return run_e2e("tavilund-browser-e2e-", checks)


if __name__ == "__main__":
    sys.exit(main())
