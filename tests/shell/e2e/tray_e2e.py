#!/usr/bin/env python3
"""End-to-end run of the tray icon in the test build under WebKitWebDriver:
a status-notifier watcher of our own (status_watcher.py) takes the icon over
the private session bus, and its exported menu is read and clicked the way a
panel does. Choosing "Refresh files" and "Check in: …" reaches the page as
events, "Hide window" / "Show window" hide and show the window, and "Quit
Tavilund" ends the process after writing the window's state. Run it on a
display of its own and a private bus:

    xvfb-run -a dbus-run-session -- python3 tray_e2e.py --app build/tavilund-automation
"""
import json
import os
import select
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_harness import LEAST_WAIT_S, run_e2e, wait_until  # noqa: E402

# The watcher needs GObject introspection, which the system's interpreter has.
SYSTEM_PYTHON = "/usr/bin/python3"
WATCHER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "status_watcher.py")

START_LABELS = ["Tavilund", "", "Show window", "Hide window", "Refresh files", "",
                "Quit Tavilund"]


class TrayClient:
    """The watcher process and its one-line commands."""

    def __init__(self, h, *args):
        self.proc = h.own(subprocess.Popen([SYSTEM_PYTHON, WATCHER, *args], env=h.env, text=True,
                                           stdin=subprocess.PIPE, stdout=subprocess.PIPE))
        ready = self._read()
        if ready != {"ready": True}:
            raise RuntimeError(f"the status-notifier watcher did not start: {ready}")

    def _read(self, timeout=LEAST_WAIT_S):
        readable, _, _ = select.select([self.proc.stdout], [], [], timeout)
        line = self.proc.stdout.readline() if readable else ""
        if not line:
            raise RuntimeError("the status-notifier watcher does not answer")
        return json.loads(line)

    def ask(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        answer = self._read()
        if isinstance(answer, dict) and "error" in answer:
            raise RuntimeError(f"{command}: {answer['error']}")
        return answer

    def layout(self):
        return self.ask("layout")

    def labels(self):
        return [e["label"] for e in self.layout()]

    def click(self, label):
        found = [e for e in self.layout() if e["label"] == label]
        if len(found) != 1:
            raise RuntimeError(f"no single menu entry {label!r} in {self.labels()}")
        return self.ask(f"click {found[0]['id']}")


def process_gone(pid):
    """True once `pid` ended (a zombie waiting for its parent counts)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except FileNotFoundError:
        return True


def shortcuts(entries):
    return {e["label"]: e["shortcut"] for e in entries if e["shortcut"]}


def checks(h):
    tray = TrayClient(h)
    h.start_app()
    d, run = h.d, h.run

    item = wait_until(lambda: (lambda i: i if i and i["title"] == "Tavilund" else None)(
        tray.ask("item")), "the tray icon to register", timeout=20)
    run.check("the tray icon registers with the watcher under the title Tavilund",
              item["title"] == "Tavilund" and item["pid"] > 0, item)
    entries = tray.layout()
    run.check("the tray starts with its menu",
              [e["label"] for e in entries] == START_LABELS
              and [e["enabled"] for e in entries][:1] == [False]
              and [e["type"] for e in entries if e["label"] == ""] == ["separator"] * 2
              and shortcuts(entries) == {"Refresh files": [["Control", "r"]]},
              entries)

    d.execute("""
        window.__trayEvents = [];
        for (const name of ['tray_refresh', 'tray_checkin']) {
          window.__TAVILUND_IPC__.subscribe(name,
              (payload) => window.__trayEvents.push([name, payload]));
        }""")

    def events(count, what):
        return wait_until(lambda: (lambda e: e if len(e) >= count else None)(
            d.execute("return window.__trayEvents;")), what, timeout=10)

    tray.click("Refresh files")
    run.check("Refresh files sends tray_refresh to the page",
              events(1, "the refresh event") == [["tray_refresh", None]],
              d.execute("return window.__trayEvents;"))

    # An underscore in a name is text: the exported label carries it doubled,
    # the menu protocol's form of a plain "_".
    answer = run.invoke("update_tray_menu", {"items": [
        {"file_id": "f-7a1c", "name": "plan v2.pdf"},
        {"file_id": "f-09b2", "name": "q3_notes.txt"}]})
    entries = wait_until(lambda: (lambda es: es if "Check in: plan v2.pdf" in [
        e["label"] for e in es] else None)(tray.layout()), "the menu with the active edits",
        timeout=10)
    run.check("update_tray_menu replaces the exported menu",
              answer == {"ok": True, "value": None}
              and [e["label"] for e in entries] == START_LABELS[:-1] + [
                  "Your active edits (2)", "Check in: plan v2.pdf", "Check in: q3__notes.txt",
                  "", "Quit Tavilund"]
              and shortcuts(entries) == {"Refresh files": [["Control", "r"]],
                                         "Quit Tavilund": [["Control", "q"]]},
              [answer, entries])
    tray.click("Check in: plan v2.pdf")
    run.check("Check in sends tray_checkin with the file id",
              events(2, "the check-in event")[1:] == [["tray_checkin", "f-7a1c"]],
              d.execute("return window.__trayEvents;"))

    def visibility(want):
        return wait_until(lambda: (lambda v: v if v == want else None)(
            d.execute("return document.visibilityState;")), f"the page to be {want}",
            timeout=10)

    # With a host showing the icon, closing the window only hides it.
    answer = run.invoke("automation_close_window")
    run.check("closing the window while the tray is shown hides it",
              answer == {"ok": True, "value": None} and visibility("hidden") == "hidden"
              and not process_gone(item["pid"]), answer)
    tray.click("Show window")
    run.check("Show window brings the closed window back", visibility("visible") == "visible")

    tray.click("Hide window")
    run.check("Hide window hides the window", visibility("hidden") == "hidden")
    tray.click("Show window")
    run.check("Show window shows it again", visibility("visible") == "visible")

    # Starting the application again while it runs hidden: the running one
    # shows its window, and the new process ends without a window of its own.
    tray.click("Hide window")
    visibility("hidden")
    second = subprocess.Popen([os.path.abspath(h.opts.app)], env=h.env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    h.own(second)
    try:
        status = second.wait(timeout=LEAST_WAIT_S)
    except subprocess.TimeoutExpired:
        status = None
    run.check("a second start ends at once with status 0", status == 0, status)
    run.check("a second start shows the running window",
              visibility("visible") == "visible" and not process_gone(item["pid"]))
    run.check("the same page is shown, still on its address",
              d.execute("return location.href;").startswith("tavilund://"),
              d.execute("return location.href;"))
    size = d.execute("return [window.innerWidth, window.innerHeight];")

    state_file = os.path.join(h.home, ".config", "tavilund", ".window-state.json")
    run.check("no window state is written before quitting", not os.path.exists(state_file))
    tray.click("Quit Tavilund")
    wait_until(lambda: process_gone(item["pid"]), "the application to exit", timeout=20)
    run.check("Quit Tavilund ends the application", process_gone(item["pid"]))
    saved = json.load(open(state_file)) if os.path.exists(state_file) else None
    main = (saved or {}).get("main", {})
    run.check("quitting writes the main window's state",
              main.get("visible") is True and main.get("maximized") is False
              and main.get("fullscreen") is False and main.get("decorated") is True
              and [main.get("width"), main.get("height")] == size,
              [saved, size])


def main():
    return run_e2e("tavilund-tray-e2e-", checks)


if __name__ == "__main__":
    sys.exit(main())
