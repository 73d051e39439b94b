"""The command line: start, stop, status."""
import errno
import json
import os
import resource
import signal
import sys
import time

from .files import (Locked, MIN_FREE_BYTES, Paths, data_home, disk_full_text, free_bytes, prepare,
                    read_json, tail_mentions_full_disk)
from .gateway import Gateway
from .net import answers
from .report import Fault, fail, say


def cmd_start(paths):
    t0 = time.monotonic()
    prepare(paths)
    with Locked(paths):
        gw = Gateway(paths)
        gw.log.line("start requested")
        try:
            gw.start(t0)
            gw.close()
        except BaseException as e:
            gw.close()
            # Nothing this call started stays behind.
            if gw.started:
                gw.stop_running(gw.started)
            if isinstance(e, Fault):
                gw.log.line("failed: " + str(e))
                return fail(str(e), e.log)
            if isinstance(e, OSError):
                gw.log.line("failed: " + str(e))
                text = disk_full_text(paths) if e.errno == errno.ENOSPC else str(e)
                return fail("starting failed: " + text, paths.tool_log)
            raise
    return 0


def cmd_stop(paths):
    if not os.path.isdir(paths.root):
        say("not set up; nothing to stop")
        return 0
    with Locked(paths):
        gw = Gateway(paths)
        gw.log.line("stop requested")
        stopped = gw.stop_running()
    say(("stopped " + ", ".join(stopped)) if stopped else "not running")
    return 0


def status(paths):
    state = read_json(paths.state) if os.path.exists(paths.state) else None
    gw = Gateway(paths)
    pids = gw.running() if state else {d.key: None for d in gw.daemons}
    out = {
        "data": paths.root,
        "set_up": state is not None,
        "endpoint": state and state["endpoint"],
        "bucket": state and state["bucket"],
        "region": state and state["region"],
        "answers": bool(state) and all(pids.values()) and answers(state["endpoint"]),
        "running": sorted(k for k, v in pids.items() if v),
    }
    return out, gw


def cmd_status(paths, as_json):
    out, gw = status(paths)
    if as_json:
        print(json.dumps(out))
        return 0 if out["answers"] else 3
    if not out["set_up"]:
        say(f"not set up yet (scripts/local-bucket start sets it up in {paths.root})")
        return 3
    say(f"endpoint {out['endpoint']}, bucket {out['bucket']}, region {out['region']}")
    if out["answers"]:
        say(f"answers; data in {paths.root}")
        return 0
    down = [d for d in gw.daemons if d.key not in out["running"]]
    if not out["running"]:
        say("not running (scripts/local-bucket start starts it)")
    elif down:
        d = down[0]
        full = tail_mentions_full_disk(d.log) or free_bytes(paths.root) < MIN_FREE_BYTES
        why = ("stopped: " + disk_full_text(paths)) if full else "is not running"
        say(f"does not answer: {d.title} {why} (log: {d.log})")
    else:
        say(f"does not answer although its daemons run (log: {gw.daemons[2].log})")
    return 3


def interrupted(_signum, _frame):
    raise KeyboardInterrupt


def main(argv):
    usage = "usage: scripts/local-bucket start|stop|status [--json]"
    if len(argv) < 1 or argv[0] not in ("start", "stop", "status"):
        print(usage, file=sys.stderr)
        return 2
    os.umask(0o077)
    # A daemon that aborts (say, on a full disk) leaves its log, not a core
    # file of hundreds of megabytes in the data folder.
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    paths = Paths(os.path.join(data_home(), "tavilund", "local-bucket"))
    # A stop request (Ctrl+C, SIGTERM) during a start still cleans up.
    signal.signal(signal.SIGTERM, interrupted)
    try:
        if argv[0] == "start":
            return cmd_start(paths)
        if argv[0] == "stop":
            return cmd_stop(paths)
        return cmd_status(paths, "--json" in argv[1:])
    except Fault as e:
        return fail(str(e), e.log)
    except KeyboardInterrupt:
        return fail("interrupted")
