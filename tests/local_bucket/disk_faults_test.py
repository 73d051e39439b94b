#!/usr/bin/env python3
"""scripts/local-bucket against data folders it cannot use, on file systems of
this test's own (tmpfs mounts in a private mount namespace: run it under
`unshare -m --propagation private`, as tests.cmake does):

- a read-only folder, a folder below a file, a disk already full: start
  refuses with one line saying why, and starts nothing;
- the disk filling up under a running gateway: status says the disk is full
  and where the log is, start stops what is left and refuses while the disk
  stays full, and once room is made it serves every object acknowledged
  before.

    unshare -m --propagation private -- python3 disk_faults_test.py

Exits 77 (skipped) outside a private mount namespace or where tmpfs lacks
O_DIRECT (which BlueStore needs).
"""
import errno
import os
import subprocess
import sys
import tempfile

import botocore.exceptions

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import (SKIPPED, LocalBucketTool, end_gateway, gateway_env, one_line,  # noqa: E402
                    put_objects, run_checks, served)
from local_bucket_tool import s3_client  # noqa: E402

MIB = 1024 * 1024


MOUNTED = []


def mount_tmpfs(where, options):
    os.makedirs(where, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", where], check=True)
    MOUNTED.append(where)


def unmount_all():
    while MOUNTED:
        subprocess.run(["umount", "-l", MOUNTED.pop()], check=False)


def private_namespace():
    """True when this process's mounts are not its parent's (unshare ran it)."""
    try:
        return os.readlink("/proc/self/ns/mnt") != os.readlink(f"/proc/{os.getppid()}/ns/mnt")
    except OSError:
        return False


def direct_io_works(folder):
    probe = os.path.join(folder, ".direct")
    try:
        fd = os.open(probe, os.O_CREAT | os.O_RDWR | os.O_DIRECT, 0o600)
        os.close(fd)
        return True
    except OSError:
        return False
    finally:
        if os.path.exists(probe):
            os.unlink(probe)


def fill(folder):
    """Writes a file until the disk is full; returns its path. The writes go
    straight to the file: a buffered file would try its last bytes again as
    it closes, and fail there once more."""
    path = os.path.join(folder, "filler")
    chunk = b"\0" * MIB
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    try:
        while True:
            os.write(fd, chunk)
    except OSError as e:
        if e.errno != errno.ENOSPC:
            raise
    finally:
        os.close(fd)
    return path


def refusals(run, home):
    """Data folders start cannot use: one line, nothing started."""
    ro = os.path.join(home, "ro")
    mount_tmpfs(ro, "ro,size=16m")
    tiny = os.path.join(home, "tiny")
    mount_tmpfs(tiny, "size=64m")
    with open(os.path.join(home, "a-file"), "w") as f:
        f.write("not a folder")
    cases = [
        ("a read-only folder", os.path.join(ro, "data"),
         f"cannot write the data folder {ro}/data/tavilund/local-bucket: Read-only file system"),
        ("a folder below a file", os.path.join(home, "a-file", "data"),
         f"cannot write the data folder {home}/a-file/data/tavilund/local-bucket: Not a directory"),
        ("a disk without room", os.path.join(tiny, "data"),
         f"the disk holding {tiny}/data/tavilund/local-bucket is full"),
    ]
    for name, xdg, expected in cases:
        tool = LocalBucketTool(dict(gateway_env(home), XDG_DATA_HOME=xdg))
        done = tool.run("start")
        line = one_line(done)
        run.check(f"start on {name} refuses with one line saying why",
                  done.returncode == 1 and line is not None and expected in line
                  and "nothing was started" in line, done.stdout + done.stderr)
        run.check(f"and on {name} starts nothing", tool.live_processes() == [],
                  tool.live_processes())


def disk_full(run, home):
    small = os.path.join(home, "small")
    mount_tmpfs(small, "size=1200m")
    tool = LocalBucketTool(dict(gateway_env(home), XDG_DATA_HOME=small))
    try:
        filling_up(run, tool, small)
    finally:
        end_gateway(tool)


def filling_up(run, tool, small):
    first = tool.run("start")
    run.check("the gateway starts on the small disk", first.returncode == 0,
              first.stdout + first.stderr)
    bucket = tool.state()["bucket"]
    # The writes that must land get limits a loaded machine meets.
    s3 = s3_client(tool, retries={"max_attempts": 2}, read_timeout=60)
    committed = put_objects(s3, bucket, 12)

    filler = fill(small)
    # A write the full disk cannot take: the storage stops under it (it may
    # never be answered, and its outcome is not judged: a short limit).
    doomed = s3_client(tool, retries={"max_attempts": 1}, read_timeout=5, connect_timeout=5)
    try:
        doomed.put_object(Bucket=bucket, Key="late", Body=os.urandom(4 * MIB))
    except (botocore.exceptions.BotoCoreError, botocore.exceptions.ClientError):
        pass
    tool.wait(lambda: not tool.status()["answers"], "the full disk to stop the gateway")
    status = tool.run("status")
    run.check("status says the disk is full, and where the log is",
              status.returncode == 3 and f"the disk holding {tool.folder} is full" in status.stdout
              and "(log: " in status.stdout, status.stdout)

    refused = tool.run("start")
    line = one_line(refused)
    run.check("start on the full disk refuses with one line naming the disk and the log",
              refused.returncode == 1 and line is not None
              and f"the disk holding {tool.folder} is full" in line and "(log: " in line,
              refused.stdout + refused.stderr)
    run.check("and leaves nothing of the gateway running", tool.live_processes() == [],
              tool.live_processes())

    os.unlink(filler)
    again = tool.run("start")
    run.check("once room is made it starts again", again.returncode == 0,
              again.stdout + again.stderr)
    s3 = s3_client(tool, retries={"max_attempts": 2}, read_timeout=60)
    ok, _ = served(s3, bucket, committed)
    run.check("and serves every object acknowledged before the disk filled", ok == committed,
              sorted(set(committed) - set(ok)))
    stopped = tool.run("stop")
    run.check("stop leaves no process", stopped.returncode == 0 and tool.live_processes() == [],
              tool.live_processes())


def body(run, home):
    try:
        refusals(run, home)
        disk_full(run, home)
    finally:
        unmount_all()


def main():
    if not private_namespace():
        print("SKIP: needs a private mount namespace (unshare -m --propagation private)")
        return SKIPPED
    probe = tempfile.mkdtemp(prefix="tavilund-lb-direct-")
    mount_tmpfs(probe, "size=1m")
    works = direct_io_works(probe)
    unmount_all()
    os.rmdir(probe)
    if not works:
        print("SKIP: tmpfs has no O_DIRECT here, which BlueStore needs")
        return SKIPPED
    return run_checks("tavilund-lb-disk-", body)


if __name__ == "__main__":
    sys.exit(main())
