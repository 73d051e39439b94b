#!/usr/bin/env python3
"""The window as a member uses it, with a second member on the same bucket.

Member A works in the real window; member B is a tavilund-headless process.
With the keyboard A moves the list focus to a checked-out row, then
focuses the header's "Upload File" and presses Enter: the file picker opens
and nothing is checked in. A checks a file out (the row shows it as soon as
the core answered; the time from the click to the row is printed beside the
headless checkout's), edits the copy and at once chooses "Discard &
Release": the question is asked although no refresh saw the edit. A checks
the file out again and edits it; B breaks the lock with a reason; A's next
refresh tells who broke it, why, and where the copy is kept. Last, A moves
a file into a folder with the keyboard alone: the row's menu, "Move to...",
the arrows in the dialog and Enter on the chosen folder. Run it on a
display of its own and a private session bus:

    xvfb-run -a dbus-run-session -- python3 window_e2e.py --app build/tavilund-automation
"""
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_harness import (click_at, element_at, members_on_moto, page_settled, refreshed,  # noqa: E402
                         run_e2e, scripted_dialogs, toasts_seen, wait_toast, wait_until)
from file_browser_e2e import PASSPHRASE  # noqa: E402

BUCKET = "window-e2e"
REASON = "Client call in 5 min"
ENTER = "\ue007"
ARROW_DOWN = "\ue015"
ESCAPE = "\ue00c"

ROWS = """
const text = (el) => el ? el.textContent : null;
return {
  rows: Object.fromEntries([...document.querySelectorAll('[data-slot="file-row"]')].map((r) => [
    text(r.querySelector('[data-slot="file-name"]')),
    {status: r.dataset.status, busy: !!r.querySelector('button[disabled] .animate-spin')}])),
  toasts: [...document.querySelectorAll('[data-sonner-toast] [data-title]')].map(text),
  active: (document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.textContent ?? '').trim(),
  focusedRow: document.querySelector('[data-focused] [data-slot="file-name"]')?.textContent ?? null,
};
"""


def read_lines(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [line for line in f.read().splitlines() if line]


def checks(h):
    b = members_on_moto(h, BUCKET, PASSPHRASE)
    run = h.run

    ids = {}
    for name, body in [("brief.txt", b"brief\n"), ("plan.txt", b"first draft\n")]:
        ids[name] = b.upload(name, body)
    b.upload("q3.txt", b"q3\n", folder="Reports")

    dialogs, script_dialogs, _ = scripted_dialogs(h.home, {"open": None, "confirm": False})
    dialog_log = os.path.join(h.home, "dialogs.log")
    h.start_app({"TAVILUND_TEST_DIALOGS": dialogs, "TAVILUND_TEST_DIALOG_LOG": dialog_log})
    d = h.d

    def state():
        return d.execute(ROWS)

    def element(xpath, what):
        return element_at(d, xpath, what)

    def click(xpath, what):
        click_at(d, xpath, what)

    def row_xpath(name):
        return (f"//*[@data-slot='file-row'][.//*[@data-slot='file-name'][normalize-space()='{name}']]")

    def row_button(name, label):
        return f"{row_xpath(name)}//button[normalize-space()='{label}' and not(@disabled)]"

    def menu_entry(name, entry):
        click(f"{row_xpath(name)}//button[.//span[normalize-space()='Actions']]", "the Actions button")
        click(f"//*[@role='menuitem'][normalize-space()='{entry}']", f"the menu entry {entry}")

    def row_is(name, status, timeout=60):
        return wait_until(lambda: (s := state())["rows"].get(name, {}).get("status") == status and s,
                          f"{name} as {status}", timeout=timeout)

    wait_until(lambda: d.execute("return !!document.querySelector('[data-app-page=\"browser\"]')"),
               "the file browser", timeout=120)
    row_is("plan.txt", "Available")
    copy = os.path.join(h.home, ".tavilund", "plan.txt")
    # The first start shows the onboarding tour, which holds the page's keys
    # while it shows: Escape skips it.
    wait_until(lambda: d.execute("return !!document.querySelector('[data-slot=\"tour-card\"]')"),
               "the onboarding tour", timeout=30)
    next_button = element("//*[@data-slot='tour-card']//button[normalize-space()='Next']", "Next")
    d.s("POST", f"/element/{next_button}/value", {"text": ESCAPE})
    wait_until(lambda: d.execute("return !document.querySelector('[data-slot=\"tour-card\"]')"),
               "the tour skipped", timeout=10)

    # --- a checkout shows in its row at once --------------------------------
    started = time.monotonic()
    click(row_button("plan.txt", "Edit"), "plan.txt's Edit")
    row_is("plan.txt", "LockedByYou", timeout=30)
    window_s = time.monotonic() - started
    s = state()
    run.check("the checked-out row is free for the next action at once",
              not s["rows"]["plan.txt"]["busy"], s)
    started = time.monotonic()
    b.ok("checkout_file", {"fileId": ids["brief.txt"], "lockType": "timed"})
    headless_s = time.monotonic() - started
    b.ok("cancel_checkout_file", {"fileId": ids["brief.txt"]})
    print(f"FIGURE checkout: window click to row {window_s:.2f} s, headless command {headless_s:.2f} s",
          flush=True)

    # --- Enter belongs to the focused control -------------------------------
    # The list takes the keys (WebDriver types into an element it focuses).
    listing = element("//*[@data-slot='file-list']", "the file list")
    d.s("POST", f"/element/{listing}/value", {"text": ARROW_DOWN + ARROW_DOWN})
    wait_until(lambda: state()["focusedRow"] == "plan.txt", "the list focus on plan.txt")
    # The focus then goes to the header's Upload File.
    d.execute("document.querySelector('[data-tour=\"upload\"]').focus();")
    wait_until(lambda: state()["active"] == "Upload File", "the focus on Upload File")
    upload = element("//button[@data-tour='upload']", "the Upload File button")
    d.s("POST", f"/element/{upload}/value", {"text": ENTER})
    wait_until(lambda: [json.loads(line)["kind"] for line in read_lines(dialog_log)] == ["open"],
               "the file picker", timeout=15)
    page_settled(d)
    s = state()
    run.check("Enter on Upload File opens the picker and checks nothing in",
              s["rows"]["plan.txt"]["status"] == "LockedByYou"
              and "File saved and lock released" not in toasts_seen(d), [s, toasts_seen(d)])

    # --- discard asks about edits made after the last refresh --------------
    with open(copy, "ab") as f:
        f.write(b"unsaved thoughts\n")
    menu_entry("plan.txt", "Discard & Release")
    asked = wait_until(lambda: [json.loads(line) for line in read_lines(dialog_log)
                                if json.loads(line)["kind"] == "confirm"], "the discard question",
                       timeout=15)
    run.check("discarding a freshly edited copy asks first",
              asked[0]["details"]["message"].startswith("Discard your changes to \u201cplan.txt\u201d?"),
              asked)
    run.check("and the question's buttons name the action",
              [asked[0]["details"].get("ok"), asked[0]["details"].get("cancel")] == ["Discard", "Cancel"],
              asked)
    page_settled(d)
    run.check("a declined discard keeps the copy and the lock",
              os.path.isfile(copy) and b"unsaved thoughts" in open(copy, "rb").read()
              and state()["rows"]["plan.txt"]["status"] == "LockedByYou", state())

    # --- a lock broken by a teammate ----------------------------------------
    b.ok("force_unlock_file", {"fileId": ids["plan.txt"], "reason": REASON})
    click("//button[normalize-space()='Refresh' and not(@disabled)]", "the Refresh button")
    expected = (f"Your lock on plan.txt was broken by B: {REASON}. Your copy is kept at {copy}.")
    wait_toast(d, expected, "the broken-lock toast", timeout=30)
    s = wait_until(lambda: (s := state())["rows"]["plan.txt"]["status"] == "Available" and s,
                   "the row freed", timeout=30)
    run.check("the broken lock is told once, with who, why and where the copy is",
              toasts_seen(d).count(expected) == 1 and s["rows"]["plan.txt"]["status"] == "Available",
              [s, toasts_seen(d)])
    run.check("the edited copy is still there", os.path.isfile(copy), copy)
    # Tab from the page's last control (plan.txt's Actions) goes round into
    # the toast and out of it on to the page's start, never back in a loop.
    # Walked before the toast's button is pressed: the press closes the toast,
    # and the toasts' list, gone, hands the focus back to where it came from.
    d.execute("""document.querySelectorAll('[data-slot="file-row"]').forEach((r) => {
        if (r.querySelector('[data-slot="file-name"]').textContent === 'plan.txt')
          r.querySelector('[aria-haspopup="menu"]').focus(); });""")
    wait_until(lambda: state()["active"] == "Actions", "the focus on plan.txt's Actions")
    # As many Tabs as it takes, up to a bound no loop stays under: another
    # toast that came meanwhile only adds stops on the way.
    walked = []
    while "About Tavilund" not in walked and len(walked) < 40:
        d.s("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": [
            {"type": "keyDown", "value": "\ue004"}, {"type": "keyUp", "value": "\ue004"}]}]})
        page_settled(d)
        walked.append(state()["active"])
    run.check("Tab from the last row goes through the toast to the page's start, not back to the row",
              "About Tavilund" in walked and "Actions" not in walked[:walked.index("About Tavilund")], walked)
    # The toast's button, pressed as the page's own click (the toast slides in
    # and WebDriver finds it moving).
    shown = d.execute("""
        const b = [...document.querySelectorAll('[data-sonner-toast] button')]
            .find((x) => x.textContent === 'Show in folder');
        if (b) b.click();
        return !!b;""")
    run.check("the broken-lock toast offers to show the copy in its folder", shown, state())
    refreshed(d, lambda: click("//button[normalize-space()='Refresh' and not(@disabled)]",
                               "the Refresh button"))
    run.check("the next refresh tells it no second time", toasts_seen(d).count(expected) <= 1,
              [state(), toasts_seen(d)])
    # The Enter on Upload File and the declined discard above, seen over the
    # whole run: neither checked the file in nor discarded it later on.
    run.check("no key or declined question checked in or discarded the file later",
              not {"File saved and lock released", "Lock released, changes discarded"}
              & set(toasts_seen(d)), toasts_seen(d))

    # --- a move with the keyboard alone --------------------------------------
    def press(*keys):
        active = next(iter(d.s("GET", "/element/active").values()))
        d.s("POST", f"/element/{active}/value", {"text": "".join(keys)})

    d.execute("""document.querySelectorAll('[data-slot="file-row"]').forEach((r) => {
        if (r.querySelector('[data-slot="file-name"]').textContent === 'brief.txt')
          r.querySelector('[aria-haspopup="menu"]').focus(); });""")
    wait_until(lambda: state()["active"] == "Actions", "the focus on brief.txt's Actions")
    press(ENTER)
    wait_until(lambda: d.execute("return document.activeElement?.getAttribute('role') === 'menuitem'"),
               "the row's menu")
    # Edit (keep locked), View (read-only), History, Move to...
    press(ARROW_DOWN, ARROW_DOWN, ARROW_DOWN)
    wait_until(lambda: state()["active"] == "Move to...", "Move to... in the menu")
    press(ENTER)
    wait_until(lambda: state()["active"].startswith("All Files (root)"), "the dialog's choice of the file's own folder")
    press(ARROW_DOWN)
    wait_until(lambda: state()["active"] == "Reports", "the arrow choosing Reports")
    press(ENTER)
    wait_toast(d, "File moved", "the move", timeout=60)
    listed = {f["name"]: f["folder"] for f in run.invoke("list_files").get("value") or []}
    run.check("Enter on the chosen folder moves the file there", listed.get("brief.txt") == "Reports",
              [listed, state()])

    # --- History closed with Escape: the focus back on the row, in sight ----
    d.execute("""document.querySelectorAll('[data-slot="file-row"]').forEach((r) => {
        if (r.querySelector('[data-slot="file-name"]').textContent === 'plan.txt')
          r.querySelector('[aria-haspopup="menu"]').focus(); });""")
    press(ENTER)
    wait_until(lambda: state()["active"] == "Edit (keep locked)", "the row's menu")
    press(ARROW_DOWN, ARROW_DOWN)
    wait_until(lambda: state()["active"] == "History", "History in the menu")
    press(ENTER)
    wait_until(lambda: d.execute("return !!document.querySelector('[data-dialog=\"history\"]')"), "the History dialog")
    press(ESCAPE)
    # The dialog kit places the focus in a task after the dialog has gone:
    # until then it rests on the page's body, which is no answer yet.
    back = wait_until(lambda: d.execute("""
        if (document.querySelector('[data-slot="dialog-content"]')) return null;
        const a = document.activeElement;
        if (!a || a === document.body) return null;
        const row = a && a.closest('[data-file-id]');
        return {row: row && row.querySelector('[data-slot="file-name"]').textContent,
                control: (a.getAttribute('aria-label') ?? a.textContent).trim(),
                ring: a.matches(':focus-visible') || getComputedStyle(a).outlineStyle !== 'none'};"""),
        "the History dialog closed and the focus placed")
    run.check("after History closed with Escape the focus is on the row's Actions, its ring shown",
              back == {"row": "plan.txt", "control": "Actions", "ring": True}, back)
    b.close()


def main():
    return run_e2e("tavilund-window-e2e-", checks)


if __name__ == "__main__":
    sys.exit(main())
