"""What the desktop end-to-end scripts share: a WebDriver client, a fresh HOME
for the test build of the application, the WebKitWebDriver service and the
application's session, the checks and the exit code.

A script hands its body to run_e2e(), which calls it with a Harness:

    def body(h):
        url = h.start_app()
        h.run.check("...", cond, detail)

    sys.exit(run_e2e("tavilund-e2e-", body))

An exception out of the body is one failed check with its reason; the session
ends, every process the harness owns stops and the HOME goes away whatever
happened.
"""
import argparse
import json
import os
import shutil
import socket
import subprocess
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


def stop(proc):
    """Terminates `proc` (nothing when it is None or gone), killing it when it
    does not end within ten seconds."""
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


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


class Harness:
    """One run: the options (--app, --driver), a fresh HOME with its XDG
    folders, the processes to stop at the end, the WebDriver session."""

    def __init__(self, home_prefix):
        ap = argparse.ArgumentParser()
        ap.add_argument("--app", required=True)
        ap.add_argument("--driver", default=shutil.which("WebKitWebDriver") or "WebKitWebDriver")
        self.opts = ap.parse_args()
        self.home = tempfile.mkdtemp(prefix=home_prefix)
        self.env = dict(os.environ)
        self.env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "TAVILUND_AUTOMATION": "1",
        })
        self.env.setdefault("WEBKIT_DISABLE_DMABUF_RENDERER", "1")
        self.d = None
        self.run = Run(None)
        self._procs = []

    def own(self, proc):
        """Stops `proc` at the end of the run, before the ones owned earlier."""
        self._procs.append(proc)
        return proc

    def start_app(self, extra_env=None):
        """Starts WebKitWebDriver (with `extra_env` added to the run's
        environment), opens a session on the application and waits for its
        entry page; returns the page's address."""
        env = dict(self.env, **(extra_env or {}))
        port = free_port()
        self.own(subprocess.Popen([self.opts.driver, f"--port={port}"], env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT))
        d = self.d = self.run.d = WebDriver(port)
        wait_until(lambda: d.call("GET", "/status", timeout=2), "the WebDriver service")
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": os.path.abspath(self.opts.app), "args": []}}}}
        d.session = d.call("POST", "/session", caps, timeout=120)["sessionId"]
        return wait_until(lambda: d.execute(PAGE_READY), "the entry page")

    def close(self):
        if self.d is not None and self.d.session:
            try:
                self.d.call("DELETE", f"/session/{self.d.session}", timeout=20)
            except Exception:
                pass
        for proc in reversed(self._procs):
            stop(proc)
        shutil.rmtree(self.home, ignore_errors=True)


def run_e2e(home_prefix, body):
    """Runs body(harness) and returns the exit code: 1 when a check failed."""
    h = Harness(home_prefix)
    try:
        body(h)
    except Exception as e:  # a broken run is one failure with its reason
        h.run.check("the run completes", False, repr(e))
    finally:
        h.close()
    if h.run.failures:
        print(f"{len(h.run.failures)} check(s) failed", flush=True)
        return 1
    return 0
