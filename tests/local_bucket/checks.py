"""What the local bucket's tests share: checks that print PASS/FAIL lines and
an exit code, a temporary HOME whose XDG_DATA_HOME holds the gateway, and the
clean-up that stops the gateway (and ends, by pid, any daemon of that folder
still alive) whatever happened.

    def body(run, tool):
        run.check("...", cond, detail)

    sys.exit(run_checks("tavilund-lb-", body))
"""
import hashlib
import os
import shutil
import signal
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from local_bucket_tool import LocalBucketTool  # noqa: E402,F401

SKIPPED = 77  # ctest's SKIP_RETURN_CODE for these tests


class Run:
    def __init__(self):
        self.failures = []

    def check(self, name, cond, detail=""):
        print(("PASS " if cond else "FAIL ") + name + ("" if cond else f": {detail}"), flush=True)
        if not cond:
            self.failures.append(name)


def gateway_env(home):
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"))
    env.pop("TAVILUND_LOCAL_BUCKET_PORT", None)
    return env


def end_gateway(tool):
    """Stops the gateway of `tool`'s folder; a daemon that outlives the stop
    is killed by its pid."""
    if os.path.isdir(tool.folder):
        tool.run("stop")
    for pid, _argv in tool.live_processes():
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def run_checks(prefix, body, root=None):
    """Runs body(run, home) in a fresh temporary HOME (under `root` when
    given); returns the exit code."""
    run = Run()
    home = tempfile.mkdtemp(prefix=prefix, dir=root)
    try:
        body(run, home)
    except Exception as e:  # a broken run is one failure with its reason
        run.check("the run completes", False, repr(e))
    finally:
        shutil.rmtree(home, ignore_errors=True)
    if run.failures:
        print(f"{len(run.failures)} check(s) failed", flush=True)
        return 1
    return 0


def put_objects(s3, bucket, count, prefix="kept"):
    """Puts `count` objects of mixed sizes; returns {key: sha256} of those
    the gateway acknowledged."""
    committed = {}
    for i in range(count):
        body = os.urandom((i % 4) * 300_000 + 1 + i)
        key = f"{prefix}/{i:03}"
        s3.put_object(Bucket=bucket, Key=key, Body=body)
        committed[key] = hashlib.sha256(body).hexdigest()
    return committed


def served(s3, bucket, committed):
    """The committed objects the gateway serves with their content, and the
    keys it lists."""
    ok = {}
    for key, digest in committed.items():
        body = s3.get_object(Bucket=bucket, Key=key)["Body"].read()
        if hashlib.sha256(body).hexdigest() == digest:
            ok[key] = digest
    listed = []
    for page in s3.get_paginator("list_objects_v2").paginate(Bucket=bucket):
        listed += [o["Key"] for o in page.get("Contents", [])]
    return ok, sorted(listed)


def one_line(done):
    """The tool's standard error as one stripped line, or None when it wrote
    more or less than one line."""
    lines = [line for line in done.stderr.splitlines() if line.strip()]
    return lines[0] if len(lines) == 1 else None
