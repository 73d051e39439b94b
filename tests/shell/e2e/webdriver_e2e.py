#!/usr/bin/env python3
"""End-to-end run of the desktop application under WebKitWebDriver.

Starts WebKitWebDriver, which launches the test build of the application
(tavilund-automation with TAVILUND_AUTOMATION=1) in a fresh HOME, and drives the
real page over the W3C WebDriver protocol: the security policy, the served
addresses, the command channel and closing the window. Run it on a display
of its own and a private session bus:

    xvfb-run -a dbus-run-session -- python3 webdriver_e2e.py --app build/tavilund-automation
"""
import argparse
import ctypes
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request


class WebDriver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def call(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                return json.loads(resp.read() or b"null").get("value")
        except urllib.error.HTTPError as e:
            raise RuntimeError(f"{method} {path}: {e.code} {e.read().decode(errors='replace')}")

    def s(self, method, path, body=None):
        return self.call(method, f"/session/{self.session}{path}", body)

    def execute(self, script, *args):
        return self.s("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self.s("POST", "/execute/async", {"script": script, "args": list(args)})


def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def wait_until(fn, what, timeout=30):
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        try:
            last = fn()
            if last:
                return last
        except (RuntimeError, OSError) as e:
            last = e
        time.sleep(0.2)
    raise AssertionError(f"timed out waiting for {what} (last: {last})")


# Sends one command over the page's channel and hands back the envelope.
INVOKE = """
const [cmd, args, key, done] = arguments;
window.webkit.messageHandlers.tavilund
  .postMessage({key: key === null ? window.__TAVILUND_IPC__.key : key, cmd, args})
  .then(done, (e) => done({rejected: String(e)}));
"""

PAGE_READY = """
const root = document.getElementById('root');
// The page's scripts ran when they rendered into #root (or, for a minimal
// build, marked themselves as run).
return document.readyState === 'complete' && !!root
    && (root.childElementCount > 0 || window.__pageScriptRan === true) && location.href;
"""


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


class Run:
    def __init__(self, driver):
        self.d = driver
        self.failures = []

    def check(self, name, cond, detail=""):
        print(("PASS " if cond else "FAIL ") + name + ("" if cond else f": {detail}"), flush=True)
        if not cond:
            self.failures.append(name)

    def invoke(self, cmd, args=None, key=None):
        return self.d.execute_async(INVOKE, cmd, {} if args is None else args, key)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True)
    ap.add_argument("--driver", default=shutil.which("WebKitWebDriver") or "WebKitWebDriver")
    opts = ap.parse_args()

    home = tempfile.mkdtemp(prefix="tavilund-e2e-")
    env = dict(os.environ)
    env.update({
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "TAVILUND_AUTOMATION": "1",
    })
    env.setdefault("WEBKIT_DISABLE_DMABUF_RENDERER", "1")
    port = free_port()
    driver_proc = subprocess.Popen([opts.driver, f"--port={port}"], env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
    d = WebDriver(port)
    run = Run(d)
    try:
        wait_until(lambda: d.call("GET", "/status", timeout=2), "the WebDriver service")
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": os.path.abspath(opts.app), "args": []}}}}
        d.session = d.call("POST", "/session", caps, timeout=120)["sessionId"]
        url = wait_until(lambda: d.execute(PAGE_READY), "the entry page")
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
                             "error": "Not connected \u2014 please connect to your workspace first"},
                  answer)
        answer = run.invoke("set_telemetry", {})
        run.check("a missing argument is the dispatcher's text",
                  answer.get("ok") is False and "missing required key value" in answer["error"],
                  answer)
        answer = run.invoke("no_such_command")
        run.check("an unknown command is refused",
                  answer == {"ok": False, "error": "Command no_such_command not found"}, answer)
        answer = run.invoke("get_telemetry", {}, "0" * 64)
        run.check("a wrong invoke key is refused",
                  answer == {"ok": False, "error": "invalid invoke key"}, answer)
        answer = run.invoke("plugin:fs|remove", {"path": home})
        run.check("an ungranted facility command is refused",
                  answer == {"ok": False, "error": "Command plugin:fs|remove not allowed by ACL"},
                  answer)
        answer = run.invoke("plugin:event|listen", {"event": "upload_progress"})
        run.check("a granted facility command answers",
                  answer == {"ok": True, "value": None}, answer)

        d.s("POST", "/url", {"url": "tavilund://localhost/settings"})
        url = wait_until(lambda: d.execute(PAGE_READY), "the UI at an unknown path")
        run.check("an unknown path serves the UI", url == "tavilund://localhost/settings", url)

        d.execute("location.href = 'https://example.com/';")
        time.sleep(1)
        url = d.execute("return location.href;")
        run.check("navigation stays on the application's origin",
                  url == "tavilund://localhost/settings", url)

        close_window_like_the_window_manager("Tavilund")
        state = wait_until(lambda: d.execute("return document.visibilityState === 'hidden'"
                                             " && document.visibilityState;"),
                           "the window to hide", timeout=10)
        run.check("closing the window hides it", state == "hidden", state)
        answer = run.invoke("get_telemetry")
        run.check("the hidden window's page still answers",
                  answer == {"ok": True, "value": "off"}, answer)
    except Exception as e:  # a broken run is one failure with its reason
        run.check("the run completes", False, repr(e))
    finally:
        if d.session:
            try:
                d.call("DELETE", f"/session/{d.session}", timeout=20)
            except Exception:
                pass
        driver_proc.terminate()
        try:
            driver_proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            driver_proc.kill()
        shutil.rmtree(home, ignore_errors=True)
    if run.failures:
        print(f"{len(run.failures)} check(s) failed", flush=True)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
