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
import sys
import urllib.error
import urllib.request

from stall_proxy import StallProxy

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
MOTO_LAUNCH = os.path.join(SOURCE_DIR, "tests", "support", "moto_launch.py")


class WebDriver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    # A loaded machine can keep the driver (starting the window, a page
    # load, a script) busy for minutes; the suite's own time-out ends a run
    # that truly hangs, so a call waits this long before it gives up.
    CALL_WAIT_S = 600

    def call(self, method, path, body=None, timeout=CALL_WAIT_S):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                return json.loads(resp.read() or b"null").get("value")
        except urllib.error.HTTPError as e:
            raise RuntimeError(f"{method} {path}: {e.code} {e.read().decode(errors='replace')}")
        except OSError as e:  # refused, cut off or not answered: say which call
            raise type(e)(f"{method} {path}: {e}") from e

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


# The least time a wait gives its condition. A loaded machine (a shared CI
# runner, two cores) can take many times longer than a quiet one for any step
# of the window, so a wait's `timeout` is raised to this: a wait only ends a
# run whose condition plainly never comes, and costs nothing when it does.
LEAST_WAIT_S = 120


def wait_until(fn, what, timeout=LEAST_WAIT_S):
    deadline = time.monotonic() + max(timeout, LEAST_WAIT_S)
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


def element_at(d, xpath, what, timeout=LEAST_WAIT_S):
    """The WebDriver id of the first element `xpath` finds, waited for."""
    found = wait_until(lambda: (d.s("POST", "/elements", {"using": "xpath", "value": xpath})
                                or [None])[0], what, timeout)
    return next(iter(found.values()))


def click_at(d, xpath, what):
    d.s("POST", f"/element/{element_at(d, xpath, what)}/click", {})


def scripted_dialogs(home, answers=None):
    """The file of answers the test build gives in place of the system's
    dialogs (TAVILUND_TEST_DIALOGS), first written with `answers` (no file
    picked by default), and a function that picks `path` in the next file
    picker (None: the picker is cancelled)."""
    path = os.path.join(home, "dialogs.json")

    def answer(values):
        with open(path, "w") as f:
            json.dump(values, f)

    answer({"open": None} if answers is None else answers)
    return path, answer, lambda picked: answer({"open": picked})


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


def port_answers(port):
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=1):
            return True
    except urllib.error.HTTPError:
        return True
    except OSError:
        return False


def start_moto(h, bucket):
    """moto's S3 server, owned by the run `h`, with `bucket` created; returns
    its endpoint."""
    port = free_port()
    log = open(os.path.join(h.home, "moto.log"), "wb")
    proc = h.own(subprocess.Popen(
        [sys.executable, MOTO_LAUNCH, "-H", "127.0.0.1", "-p", str(port)],
        stdout=log, stderr=subprocess.STDOUT))
    wait_until(lambda: proc.poll() is None and port_answers(port), "moto_server", timeout=30)
    endpoint = f"http://127.0.0.1:{port}"
    # moto without IAM takes unsigned requests: enough to create the bucket.
    urllib.request.urlopen(urllib.request.Request(f"{endpoint}/{bucket}", method="PUT"), timeout=60)
    return endpoint


def start_keyring(h):
    """gnome-keyring's secret service on this run's session bus, owned by the
    run `h`, its login keyring unlocked with an empty password and kept under
    the run's HOME."""
    home = h.home
    runtime = os.path.join(home, "run")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env = dict(os.environ)
    env.pop("DISPLAY", None)  # or the daemon would look for a graphical prompt
    env.update({"HOME": home, "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
                "XDG_RUNTIME_DIR": runtime})
    proc = h.own(subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock",
                                   "--components=secrets"],
                                  stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, env=env))
    proc.stdin.write(b"\n")
    proc.stdin.close()

    def owned():
        out = subprocess.run(["dbus-send", "--session", "--dest=org.freedesktop.DBus",
                              "--print-reply", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"],
                             capture_output=True, text=True, timeout=30)
        return "boolean true" in out.stdout

    wait_until(owned, "the secret service", timeout=15)


class HeadlessMember:
    """A member of the workspace without a window: a tavilund-headless
    process (beside the application binary) with `home` as its HOME (made
    when missing), on the run's session bus, owned by the run `h`. call()
    sends one command and returns its answer line ({"ok": ...} or
    {"err": ...}); events printed in between are skipped. With the run's own
    HOME it stores what the application then finds at start."""

    def __init__(self, h, home):
        self.home = home
        os.makedirs(self.home, exist_ok=True)
        env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, ".config"))
        binary = os.path.join(os.path.dirname(os.path.abspath(h.opts.app)), "tavilund-headless")
        log = open(os.path.join(self.home, "host.log"), "wb")
        self.proc = h.own(subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                           stderr=log, env=env, text=True, bufsize=1))
        self.next_id = 0

    def call(self, cmd, args=None):
        self.next_id += 1
        self.proc.stdin.write(json.dumps({"id": self.next_id, "cmd": cmd, "args": args or {}}) + "\n")
        self.proc.stdin.flush()
        while True:
            line = self.proc.stdout.readline()
            if not line:
                raise RuntimeError(f"the headless member ended before answering {cmd}")
            answer = json.loads(line)
            if answer.get("id") == self.next_id:
                return answer

    def ok(self, cmd, args=None):
        answer = self.call(cmd, args)
        if "ok" not in answer:
            raise RuntimeError(f"{cmd} failed: {answer.get('err')}")
        return answer["ok"]

    def upload(self, name, body, folder=None):
        """Writes `body` (bytes) as `name` in the member's home and uploads it
        (into `folder` when given); returns the new file's id."""
        source = os.path.join(self.home, name)
        with open(source, "wb") as f:
            f.write(body)
        args = {"filePath": source}
        if folder is not None:
            args["folder"] = folder
        return self.ok("upload_file", args)

    def close(self):
        """Ends the host by closing its input and waits for it."""
        self.proc.stdin.close()
        self.proc.wait(timeout=60)


def two_members(h, endpoint, bucket, passphrase):
    """Member B (a headless member under HOME/member-b) makes the workspace
    on `bucket`; member A's first run stores A's settings ("Ana"), passphrase
    and crash-report answer under the run's HOME, where the application finds
    them at start (so no question covers the page). Returns B."""
    def params(name):
        return {"params": {"endpoint": endpoint, "bucket": bucket, "access_key": "test",
                           "secret_key": "test", "region": "us-east-1", "passphrase": passphrase,
                           "display_name": name, "default_lock_type": "timed",
                           "default_ttl_hours": 8}}

    b = HeadlessMember(h, os.path.join(h.home, "member-b"))
    b.ok("setup_bucket", params("B"))
    a_first = HeadlessMember(h, h.home)
    a_first.ok("setup_bucket", params("Ana"))
    a_first.ok("set_telemetry", {"value": "off"})
    a_first.close()
    return b


def members_on_moto(h, bucket, passphrase):
    """moto with `bucket`, the secret service and two members on the bucket
    (two_members); returns member B."""
    endpoint = start_moto(h, bucket)
    start_keyring(h)
    return two_members(h, endpoint, bucket, passphrase)


def members_behind_stall_proxy(h, bucket, passphrase):
    """moto with `bucket`, a stall proxy in front of it (stall_proxy.py), the
    secret service and two members on the bucket through the proxy
    (two_members); returns the proxy and member B. The caller resumes and
    closes the proxy."""
    moto = start_moto(h, bucket)
    proxy = StallProxy(int(moto.rsplit(":", 1)[1]))
    start_keyring(h)
    return proxy, two_members(h, proxy.endpoint, bucket, passphrase)


# callShell(cmd, args, key, done) sends one command over the page's channel
# as the page's transport does (ui/src/lib/shell/transport.ts): the call is
# named with a token of its own and a number, and `done` gets the envelope,
# from the reply or, when the shell answers later, from the answer event
# ({rejected: text} when the channel refuses the message); key null: the
# page's invoke key. Returns the call's page token.
CALL_SHELL = """
function callShell(cmd, args, key, done) {
  const ipc = window.__TAVILUND_IPC__;
  const page = Array.from(crypto.getRandomValues(new Uint8Array(16)),
                          (b) => b.toString(16).padStart(2, '0')).join('');
  let settled = false;
  let off = () => {};
  const settle = (envelope) => {
    if (settled) return;
    settled = true;
    off();
    done(envelope);
  };
  off = ipc.subscribe('tavilund://answer', (a) => { if (a && a.page === page && a.id === 1) settle(a.envelope); });
  window.webkit.messageHandlers.tavilund
    .postMessage({key: key === null ? ipc.key : key, cmd, args, page, id: 1})
    .then((reply) => { if (reply !== undefined) settle(reply); }, (e) => settle({rejected: String(e)}));
  return page;
}
"""

# Sends one command over the page's channel and hands back the envelope.
INVOKE = CALL_SHELL + """
const [cmd, args, key, done] = arguments;
callShell(cmd, args, key, done);
"""

PAGE_READY = """
const root = document.getElementById('root');
// The page's scripts ran when they rendered into #root (or, for a minimal
// build, marked themselves as run).
return document.readyState === 'complete' && !!root
    && (root.childElementCount > 0 || window.__pageScriptRan === true) && location.href;
"""


# Every toast title the page shows, recorded as it shows: on a loaded machine
# a toast may come and go between two looks of a run, and one that is read
# after waiting for something else may have gone already. A title is
# recorded (with the page's clock, in ms) when its toast first shows and
# again whenever its text changes. Installed once per page load: the first
# call installs it and the later ones read it.
TOAST_LOG = """
if (!window.__toastLog) {
  const log = window.__toastLog = [];
  const look = () => {
    for (const t of document.querySelectorAll('[data-sonner-toast] [data-title]')) {
      if (t.__logged !== t.textContent) {
        t.__logged = t.textContent;
        log.push([t.textContent, performance.now()]);
      }
    }
  };
  new MutationObserver(look).observe(document.documentElement,
                                     {childList: true, subtree: true, characterData: true});
  look();
}
return window.__toastLog.slice();
"""


def toasts_seen(d, times=False):
    """The titles of every toast the page has shown since the toast log was
    installed (Harness.start_app installs it; after a reload of the page the
    first call installs it again), in the order they showed; `times`: as
    [title, ms on the page's clock] pairs."""
    log = d.execute(TOAST_LOG) or []
    return log if times else [title for title, _ in log]


def wait_toast(d, match, what, timeout=LEAST_WAIT_S):
    """Waits until a toast whose title `match` accepts (a string: equal) has
    shown, whether or not it is still there; returns the matching titles."""
    accept = (lambda t: t == match) if isinstance(match, str) else match
    return wait_until(lambda: [t for t in toasts_seen(d) if accept(t)], what, timeout)


# Every state the header's sync indicator takes ("syncing", "synced",
# "failed", "never"), recorded as it changes, so that a refresh that began
# and ended between two looks is still seen. Installed once per page load,
# like the toast log; returns the states recorded so far.
SYNC_LOG = """
if (!window.__syncLog) {
  const log = window.__syncLog = [];
  const look = () => {
    const state = document.querySelector('[data-slot="sync-indicator"]')?.dataset.state;
    if (state !== undefined && log[log.length - 1] !== state) log.push(state);
  };
  new MutationObserver(look).observe(document.documentElement,
      {childList: true, subtree: true, attributes: true, attributeFilter: ['data-state']});
  look();
}
return window.__syncLog.slice();
"""


def refreshed(d, start):
    """Calls start() (a click on Refresh, say) and waits until a refresh began
    after it and ended, then for the page to settle (page_settled)."""
    before = len(d.execute(SYNC_LOG) or [])
    start()

    def ended():
        after = (d.execute(SYNC_LOG) or [])[before:]
        return "syncing" in after and after[-1] != "syncing"

    wait_until(ended, "the refresh to end")
    page_settled(d)


# Waits until the page has run its course: rounds of posted-message tasks
# (which run after every task the page queued before them, React's renders
# among them) until three in a row neither change the document nor are
# followed by one that does; a page that keeps changing (an animation) is
# given up on after 500 rounds.
PAGE_SETTLED = """
const done = arguments[arguments.length - 1];
let changed = false;
const observer = new MutationObserver(() => { changed = true; });
observer.observe(document, {subtree: true, childList: true, attributes: true, characterData: true});
const round = () => new Promise((resolve) => {
  const channel = new MessageChannel();
  channel.port1.onmessage = () => resolve();
  channel.port2.postMessage(0);
});
(async () => {
  for (let quiet = 0, rounds = 0; quiet < 3 && rounds < 500; rounds++) {
    changed = false;
    await round();
    quiet = changed ? 0 : quiet + 1;
  }
  observer.disconnect();
  done(true);
})();
"""


def page_settled(d):
    """Waits until the page has handled what it was given so far (the
    answers and events already delivered and the renders they caused): a
    check that something did not happen waits for this, never for a length
    of time."""
    d.execute_async(PAGE_SETTLED)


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
        # Scripts and page loads get as long as a call waits: the driver's
        # own defaults (30 s for a script) are not met by a loaded machine.
        wait_ms = WebDriver.CALL_WAIT_S * 1000
        caps = {"capabilities": {"alwaysMatch": {
            "timeouts": {"script": wait_ms, "pageLoad": wait_ms},
            "webkitgtk:browserOptions": {"binary": os.path.abspath(self.opts.app), "args": []}}}}
        d.session = d.call("POST", "/session", caps)["sessionId"]
        url = wait_until(lambda: d.execute(PAGE_READY), "the entry page")
        # The toast and sync logs, from the first toast and refresh on.
        toasts_seen(d)
        d.execute(SYNC_LOG)
        return url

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
