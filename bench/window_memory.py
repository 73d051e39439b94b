#!/usr/bin/env python3
"""The window's memory over a long stretch of work.

A workspace of FILES files on moto is seeded by a member without a window;
then the test build of the application (the window, with the core in its
process) lists it and runs OPERATIONS commits through the page's channel,
as the page asks for them (an upload, or a check-out and a check-in of a
changed copy, in turn, each followed by a listing). Printed: the window
process's RSS after the first listing, after the last operation, and the
highest seen. Run on a display of its own and a private session bus:

    xvfb-run -a dbus-run-session -- python3 bench/window_memory.py \
        --app build/tavilund-automation [--files 10000] [--operations 120]
"""
import os
import shutil
import sys
import time
from pathlib import Path

BENCH = Path(__file__).resolve().parent
sys.path.insert(0, str(BENCH))
sys.path.insert(0, str(BENCH.parent / "tests" / "shell" / "e2e"))
from close_e2e import app_pid  # noqa: E402
from commit_cost import rss_mib  # noqa: E402
from proc_stats import processes  # noqa: E402
from e2e_harness import Harness, members_on_moto, wait_until  # noqa: E402

BUCKET = "window-memory-bench"
PASSPHRASE = "window memory bench passphrase"
SEED_STEP = 5000
IDLE_S = 60
BROWSER_SHOWN = "return !!document.querySelector('[data-app-page=\"browser\"]');"


def web_process(pid):
    """The page's process (WebKit's web process, a child of the window's)."""
    for entry, name, fields in processes():
        if int(fields[1]) == pid and name.startswith("WebKitWebProces"):
            return entry
    return None


def take_flag(name, default):
    """Reads `--name N` from the command line and removes it (the harness
    parses the rest)."""
    if name in sys.argv:
        at = sys.argv.index(name)
        value = int(sys.argv[at + 1])
        del sys.argv[at:at + 2]
        return value
    return default


def seed(b, files):
    made = 0
    while made < files:
        step = min(SEED_STEP, files - made)
        folder = os.path.join(b.home, f"seed-{made}")
        os.makedirs(folder)
        for i in range(step):
            with open(os.path.join(folder, f"seed-{made + i:06}.txt"), "wb") as f:
                f.write(os.urandom(48))
        added = b.ok("upload_folder", {"folderPath": folder, "recursive": True})
        if len(added) != step:
            raise RuntimeError(f"seeding added {len(added)} of {step} files")
        made += step
        shutil.rmtree(folder)


def measure(h, files, operations):
    b = members_on_moto(h, BUCKET, PASSPHRASE)
    seed(b, files)
    b.close()

    h.start_app()
    pid = wait_until(lambda: app_pid(h), "the application's process")
    wait_until(lambda: h.d.execute(BROWSER_SHOWN), "the file browser")

    def ok(cmd, args=None):
        answer = h.run.invoke(cmd, args)
        if not answer.get("ok"):
            raise RuntimeError(f"{cmd} failed: {answer}")
        return answer["value"]

    rows = ok("list_files")
    web = web_process(pid)
    first = highest = rss_mib(pid)
    web_first = rss_mib(web) if web else 0.0
    sources = os.path.join(h.home, "sources")
    os.makedirs(sources)
    for op in range(operations):
        if op % 2 == 0:
            path = os.path.join(sources, f"new-{op:04}.txt")
            with open(path, "wb") as f:
                f.write(os.urandom(1024))
            ok("upload_file", {"filePath": path})
        else:
            file_id = rows[op % len(rows)]["file_id"]
            got = ok("checkout_file", {"fileId": file_id})
            path = got["path"] if isinstance(got, dict) else got  # earlier builds: the path
            with open(path, "ab") as f:
                f.write(os.urandom(64))
            ok("checkin_file", {"fileId": file_id})
        rows = ok("list_files")
        highest = max(highest, rss_mib(pid))
    last = rss_mib(pid)
    web_last = rss_mib(web) if web else 0.0
    # Then the page is left alone (its own timers still list the files).
    time.sleep(IDLE_S)
    rested = rss_mib(pid)
    print(f"window, {files} files: RSS {first:.1f} MiB after the first listing, {last:.1f} MiB "
          f"after {operations} commits (highest {highest:.1f}; growth {last - first:+.1f} MiB), "
          f"{rested:.1f} MiB after {IDLE_S} s without a call", flush=True)
    print(f"  its web process: RSS {web_first:.1f} MiB after the first listing, {web_last:.1f} MiB "
          f"after {operations} commits", flush=True)


def main():
    files = take_flag("--files", 10000)
    operations = take_flag("--operations", 120)
    h = Harness("tavilund-window-memory-")
    try:
        measure(h, files, operations)
    finally:
        h.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
