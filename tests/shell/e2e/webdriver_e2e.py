#!/usr/bin/env python3
"""End-to-end run of the desktop application under WebKitWebDriver.

Starts WebKitWebDriver, which launches the test build of the application
(tavilund-automation with TAVILUND_AUTOMATION=1) in a fresh HOME, and drives the
real page over the W3C WebDriver protocol: the security policy, the served
addresses, the command channel and closing the window. Run it on a display
of its own and a private session bus:

    xvfb-run -a dbus-run-session -- python3 webdriver_e2e.py --app build/tavilund-automation
"""
import ctypes
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from close_e2e import app_pid  # noqa: E402
from tray_e2e import process_gone  # noqa: E402
from e2e_harness import PAGE_READY, run_e2e, wait_until  # noqa: E402


def close_window_like_the_window_manager(title):
    """Sends WM_DELETE_WINDOW to the top-level X window named `title`, which is
    what a window manager does for the close button or Alt+F4."""
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                               ctypes.POINTER(ctypes.c_ulong),
                               ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                               ctypes.POINTER(ctypes.c_uint)]
    x11.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("l", ctypes.c_long * 5),
                    ("pad", ctypes.c_long * 12)]

    dpy = x11.XOpenDisplay(None)
    if not dpy:
        raise AssertionError("no X display")
    try:
        root = x11.XDefaultRootWindow(dpy)
        parent, root_ret = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        x11.XQueryTree(dpy, root, ctypes.byref(root_ret), ctypes.byref(parent),
                       ctypes.byref(children), ctypes.byref(count))
        target = None
        for i in range(count.value):
            name = ctypes.c_char_p()
            if x11.XFetchName(dpy, children[i], ctypes.byref(name)) and name.value == title.encode():
                target = children[i]
        if target is None:
            raise AssertionError(f"no X window named {title}")
        ev = ClientMessage()
        ev.type = 33  # ClientMessage
        ev.window = target
        ev.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        ev.format = 32
        ev.l[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        ev.l[1] = 0  # CurrentTime
        x11.XSendEvent(dpy, target, 0, 0, ctypes.byref(ev))
        x11.XFlush(dpy)
    finally:
        x11.XCloseDisplay(dpy)


def checks(h):
    url = h.start_app()
    d, run, home = h.d, h.run, h.home
    run.check("the entry page loads with its module scripts",
              url.startswith("tavilund://localhost/"), url)
    run.check("the start-up script is in place",
              d.execute("return [window.__TAVILUND_IPC__.label,"
                        " Object.isFrozen(window.__TAVILUND_IPC__),"
                        " typeof window.__TAVILUND_IPC__.key]") == ["main", True, "string"])
    run.check("the window is titled Tavilund", d.s("GET", "/title") == "Tavilund")

    inline = d.execute_async("""
        const done = arguments[0];
        let violation = null;
        document.addEventListener('securitypolicyviolation',
            (e) => { violation = e.violatedDirective; }, {once: true});
        const s = document.createElement('script');
        s.textContent = 'window.__inlineRan = true;';
        document.body.appendChild(s);
        setTimeout(() => done([window.__inlineRan === true, violation]), 300);
    """)
    run.check("an inline script is refused",
              inline[0] is False and str(inline[1]).startswith("script-src"), inline)

    fetched = d.execute_async("""
        const done = arguments[0];
        let violation = null;
        document.addEventListener('securitypolicyviolation',
            (e) => { violation = e.violatedDirective; });
        fetch('https://storage.example.com/bucket/object')
          .then(() => 'allowed', () => 'refused')
          .then((r) => setTimeout(() => done([r, violation]), 100));
    """)
    run.check("a fetch to a foreign host is refused",
              fetched[0] == "refused" and str(fetched[1]).startswith("connect-src"), fetched)

    styled = d.execute("const el = document.createElement('div'); el.style.color = 'rgb(4, 5, 6)';"
                       "document.body.appendChild(el); return getComputedStyle(el).color;")
    run.check("inline style attributes work", styled == "rgb(4, 5, 6)", styled)

    answer = run.invoke("get_telemetry")
    run.check("an in-place core command answers", answer == {"ok": True, "value": ""}, answer)
    answer = run.invoke("set_telemetry", {"value": "off"})
    consent = os.path.join(home, ".config", "tavilund", "telemetry.txt")
    written = open(consent).read() if os.path.exists(consent) else None
    run.check("a command's effect reaches the disk",
              answer == {"ok": True, "value": None} and written == "off", [answer, written])
    answer = run.invoke("load_saved_config")
    run.check("a task command answers from its worker",
              answer == {"ok": True, "value": None}, answer)
    answer = run.invoke("list_files")
    run.check("a workspace command without a workspace",
              answer == {"ok": False,
                         "error": "Not connected \u2014 please connect to your workspace first",
                         "kind": "not_connected", "fields": {}},
              answer)
    answer = run.invoke("set_telemetry", {})
    run.check("a missing argument is the dispatcher's text",
              answer.get("ok") is False and "missing required key value" in answer["error"]
              and answer.get("kind") == "invalid_call",
              answer)
    answer = run.invoke("no_such_command")
    run.check("an unknown command is refused",
              answer == {"ok": False, "error": "Command no_such_command not found",
                         "kind": "invalid_call", "fields": {}}, answer)
    answer = run.invoke("get_telemetry", {}, "0" * 64)
    run.check("a wrong invoke key is refused",
              answer == {"ok": False, "error": "invalid invoke key", "kind": "invalid_call",
                         "fields": {}}, answer)
    answer = run.invoke("plugin:fs|remove", {"path": home})
    run.check("an ungranted facility command is refused",
              answer == {"ok": False, "error": "Command plugin:fs|remove not allowed by ACL",
                         "kind": "invalid_call", "fields": {}},
              answer)
    answer = run.invoke("plugin:event|listen", {"event": "upload_progress"})
    run.check("a granted facility command answers",
              answer == {"ok": True, "value": None}, answer)

    d.s("POST", "/url", {"url": "tavilund://localhost/settings"})
    url = wait_until(lambda: d.execute(PAGE_READY), "the UI at an unknown path")
    run.check("an unknown path serves the UI", url == "tavilund://localhost/settings", url)

    d.execute("location.href = 'https://example.com/';")
    # The page puts the navigation to the shell from a task of its own; its
    # answer to a script that waits two tasks more comes back on the same
    # channel behind that question, so by then the shell has decided.
    d.execute_async("const done = arguments[arguments.length - 1]; setTimeout(() => setTimeout(done, 0), 0);")
    url = d.execute("return location.href;")
    run.check("navigation stays on the application's origin",
              url == "tavilund://localhost/settings", url)

    # No panel shows a tray icon on this display: closing quits instead of
    # hiding the window out of reach (with one, it hides: tray_e2e.py).
    pid = app_pid(h)
    close_window_like_the_window_manager("Tavilund")
    gone = pid is not None and wait_until(lambda: process_gone(pid), "the application to quit",
                                          timeout=20)
    run.check("closing the window without a tray quits the application", gone, pid)


def main():
    return run_e2e("tavilund-e2e-", checks)


if __name__ == "__main__":
    sys.exit(main())
