"""scripts/local-bucket as the tests drive it: runs of the tool with a given
environment, its files, its daemons' pids, and what of them still lives.

    tool = LocalBucketTool(env)          # env carries the test's XDG_DATA_HOME
    done = tool.run("start")             # a CompletedProcess (text)
    tool.state(), tool.keys()            # gateway.json, keys.json
    tool.pids()                          # {"mon": 123, "osd": 124, "gateway": 125}
    tool.live_processes()                # every live process on its data folder

Every function here waits for conditions with a bound, never for a fixed time.
"""
import json
import os
import signal
import subprocess
import time

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
TOOL = os.path.join(SOURCE_DIR, "scripts", "local-bucket")
DAEMONS = ("mon", "osd", "gateway")


def process_state(pid):
    """The one-letter state of `pid` ("R", "S", "Z", …), None when it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return None


def alive(pid):
    return process_state(pid) not in (None, "Z", "X")


def echo(done):
    """Shows what a run of the tool printed, as comment lines of the test."""
    for line in done.stdout.strip().splitlines():
        print("# " + line, flush=True)


class LocalBucketTool:
    def __init__(self, env):
        self.env = dict(env)
        self.folder = os.path.join(self.env["XDG_DATA_HOME"], "tavilund", "local-bucket")

    def run(self, *args, timeout=300):
        return subprocess.run([TOOL, *args], env=self.env, capture_output=True, text=True,
                              timeout=timeout, stdin=subprocess.DEVNULL)

    def path(self, *parts):
        return os.path.join(self.folder, *parts)

    def state(self):
        with open(self.path("gateway.json")) as f:
            return json.load(f)

    def keys(self):
        with open(self.path("keys.json")) as f:
            return json.load(f)

    def status(self):
        done = self.run("status", "--json")
        return json.loads(done.stdout)

    def pids(self):
        """The pids the tool's pid files name, of daemons that still live."""
        found = {}
        for name in DAEMONS:
            try:
                with open(self.path("ceph", "run", name + ".pid")) as f:
                    pid = int(f.read().strip())
            except (OSError, ValueError):
                continue
            if alive(pid):
                found[name] = pid
        return found

    def live_processes(self):
        """Every live process whose command line names the data folder."""
        found = []
        marker = self.folder.encode()
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    argv = f.read()
            except OSError:
                continue
            if marker in argv and alive(int(entry)):
                found.append((int(entry), argv.replace(b"\0", b" ").decode(errors="replace")))
        return found

    def kill(self, names=DAEMONS, timeout=60):
        """kill -9 of the named daemons; waits until they are gone."""
        pids = [pid for name, pid in self.pids().items() if name in names]
        for pid in pids:
            os.kill(pid, signal.SIGKILL)
        deadline = time.monotonic() + timeout
        while any(alive(pid) for pid in pids):
            if time.monotonic() > deadline:
                raise AssertionError(f"daemons {pids} outlived kill -9")
            time.sleep(0.05)
        return pids

    def wait(self, cond, what, timeout=120):
        deadline = time.monotonic() + timeout
        while not cond():
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out waiting for {what}")
            time.sleep(0.1)

    def secrets_in_logs(self):
        """The log files (and the tool's output files) that contain a key."""
        keys = self.keys()
        secrets = [keys["access_key"].encode(), keys["secret_key"].encode()]
        hits = []
        for top, _dirs, files in os.walk(self.path("log")):
            for name in files:
                with open(os.path.join(top, name), "rb") as f:
                    text = f.read()
                if any(s in text for s in secrets):
                    hits.append(name)
        return hits


def s3_client(tool, **config):
    """A boto3 client on the local bucket with its user's keys."""
    import boto3
    import botocore.config

    state, keys = tool.state(), tool.keys()
    return boto3.client("s3", endpoint_url=state["endpoint"], region_name=state["region"],
                        aws_access_key_id=keys["access_key"],
                        aws_secret_access_key=keys["secret_key"],
                        config=botocore.config.Config(**config))
