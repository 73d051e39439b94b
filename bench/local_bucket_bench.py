#!/usr/bin/env python3
"""The local test bucket's start times and memory (scripts/local-bucket), in
a temporary XDG_DATA_HOME:

- wall time of the first start (setup included), of a second start that
  reuses the running gateway, of a stop, of a start after that stop and of a
  start after kill -9 of every daemon;
- resident memory (RSS) of the monitor, the OSD and the gateway: idle after
  the first start, and after a load of LOAD_LARGE objects of 1 MiB and
  LOAD_SMALL of 4 KiB written and read back (their sum and each daemon's
  peak, VmHWM, beside it).

  local_bucket_bench.py [--large N] [--small N]
"""
import argparse
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "support"))
from local_bucket_tool import LocalBucketTool, s3_client  # noqa: E402

MIB = 1024 * 1024


def memory(tool):
    """{daemon: (rss MiB, peak MiB)} from /proc."""
    out = {}
    for name, pid in tool.pids().items():
        fields = {}
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                key, _, value = line.partition(":")
                fields[key] = value.strip()
        out[name] = (int(fields["VmRSS"].split()[0]) / 1024, int(fields["VmHWM"].split()[0]) / 1024)
    return out


def timed(tool, *args):
    t0 = time.monotonic()
    done = tool.run(*args)
    took = time.monotonic() - t0
    if done.returncode != 0:
        raise SystemExit(f"local-bucket {' '.join(args)} failed: {done.stderr.strip()}")
    return took


def show_memory(title, mem):
    total = sum(rss for rss, _ in mem.values())
    parts = ", ".join(f"{k} {rss:.0f} (peak {peak:.0f})" for k, (rss, peak) in sorted(mem.items()))
    print(f"{title:<28} {total:7.0f} MiB   [{parts}]")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--large", type=int, default=200, help="1 MiB objects in the load")
    ap.add_argument("--small", type=int, default=1000, help="4 KiB objects in the load")
    opts = ap.parse_args()
    home = tempfile.mkdtemp(prefix="tavilund-lb-bench-")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"))
    env.pop("TAVILUND_LOCAL_BUCKET_PORT", None)
    tool = LocalBucketTool(env)
    try:
        print(f"{'first start (set up)':<28} {timed(tool, 'start'):7.1f} s")
        print(f"{'second start (reuse)':<28} {timed(tool, 'start'):7.1f} s")
        show_memory("RSS idle", memory(tool))

        s3 = s3_client(tool, retries={"max_attempts": 3}, read_timeout=120)
        bucket = tool.state()["bucket"]
        large, small = os.urandom(MIB), os.urandom(4096)
        t0 = time.monotonic()
        for i in range(opts.large):
            s3.put_object(Bucket=bucket, Key=f"large/{i}", Body=large)
        for i in range(opts.small):
            s3.put_object(Bucket=bucket, Key=f"small/{i}", Body=small)
        written = time.monotonic() - t0
        t0 = time.monotonic()
        for i in range(opts.large):
            s3.get_object(Bucket=bucket, Key=f"large/{i}")["Body"].read()
        for i in range(opts.small):
            s3.get_object(Bucket=bucket, Key=f"small/{i}")["Body"].read()
        read = time.monotonic() - t0
        print(f"{'load written / read':<28} {written:7.1f} s / {read:.1f} s "
              f"({opts.large} x 1 MiB, {opts.small} x 4 KiB, one client)")
        show_memory("RSS after the load", memory(tool))

        print(f"{'stop':<28} {timed(tool, 'stop'):7.1f} s")
        print(f"{'start after stop':<28} {timed(tool, 'start'):7.1f} s")
        tool.kill()
        print(f"{'start after kill -9':<28} {timed(tool, 'start'):7.1f} s")
        show_memory("RSS after restarts", memory(tool))
    finally:
        tool.run("stop")
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
