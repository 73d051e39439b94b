#!/usr/bin/env python3
"""Closing the window never strands the application: without a status-notifier
host on the session bus (a stock desktop without a tray, a bare window
manager), closing the main window quits the application, as "Quit Tavilund"
in the tray does, and the window's state is written; the same holds when a
watcher takes the icon but no panel (host) listens to it. Ctrl+Q in the
window quits too. (With a host, closing only hides the window: tray_e2e.py.)
Run it on a display of its own and a private bus:

    xvfb-run -a dbus-run-session -- python3 close_e2e.py --app build/tavilund-automation
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_harness import CALL_SHELL, run_e2e, wait_until  # noqa: E402
from tray_e2e import TrayClient, process_gone  # noqa: E402

# Asks the test build for the window manager's close request without waiting
# for the answer: the application may be gone before it could travel back.
SEND = CALL_SHELL + """
callShell(arguments[0], {}, null, () => {});
return true;
"""


def send(h, cmd):
    try:
        h.d.execute(SEND, cmd)
    except RuntimeError:
        pass  # on a loaded machine the application may end before the driver answers


def request_close(h):
    send(h, "automation_close_window")


def press_ctrl_q(h):
    send(h, "automation_quit_key")


def app_pid(h):
    """The process of the test build started for this run's HOME, or None."""
    name = os.path.basename(h.opts.app)
    wanted = f"HOME={h.home}".encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            exe = os.readlink(f"/proc/{entry}/exe")
            with open(f"/proc/{entry}/environ", "rb") as f:
                env = f.read().split(b"\0")
        except OSError:
            continue
        if os.path.basename(exe).split(" ")[0] == name and wanted in env:
            return int(entry)
    return None


def started(h):
    h.start_app()
    return wait_until(lambda: app_pid(h), "the application's process", timeout=10)


def saved_state(h):
    path = os.path.join(h.home, ".config", "tavilund", ".window-state.json")
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return json.load(f).get("main")


def ended(h, pid, what):
    try:
        wait_until(lambda: process_gone(pid), what, timeout=20)
    except AssertionError:
        return False
    return True


def checks(h):
    run = h.run

    pid = started(h)
    request_close(h)
    run.check("without a tray host, closing the window quits the application",
              ended(h, pid, "the application to quit on close"))
    state = saved_state(h)
    run.check("quitting on close writes the window's state, visible for the next start",
              state is not None and state.get("visible") is True, state)

    pid = started(h)
    run.check("the next start runs again", not process_gone(pid))
    press_ctrl_q(h)
    run.check("Ctrl+Q in the window quits the application", ended(h, pid, "Ctrl+Q to quit"))

    # A watcher takes the icon, but no panel shows it: still no way back.
    tray = TrayClient(h, "--no-host")
    pid = started(h)
    wait_until(lambda: tray.ask("item"), "the tray icon to register", timeout=20)
    request_close(h)
    run.check("with a watcher but no host, closing the window quits the application",
              ended(h, pid, "the application to quit on close"))


def main():
    return run_e2e("tavilund-close-e2e-", checks)


if __name__ == "__main__":
    sys.exit(main())
