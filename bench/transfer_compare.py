#!/usr/bin/env python3
"""Uploads and listings side by side: tavilund-headless, rclone on a crypt
remote, and raw curl multi PUTs, on moto and on a Ceph object gateway, both
started here on 127.0.0.1.

Sets (random bytes, made once): 200 files of 256 KiB and 20 files of 20 MiB.
After one warm-up round, ROUNDS rounds (default 5) run every contender on
every server and set, in an order that rotates from round to round. Each run
writes into a bucket of its own, which is emptied afterwards. Per contender,
server and set it prints the median (min-max) wall time, files/s, MB/s,
client CPU seconds, the service's CPU seconds over the same stretch (all
its processes: where a run is bound by the service, this says so), client
peak RSS and the requests per file that the server logged for the run's
bucket; the ratios Tavilund / rclone and
Tavilund / curl are taken pair by pair within a round, then their median
and the lowest and highest round, then every round's own ratios in the order
the rounds ran, with the machine's load (1-minute average) while the runs
went.

Then, Tavilund alone (rclone's listing for comparison): upload_folder growth
to 10,000 files, list_files over 100, 1,000 and 10,000 files, cold (fresh
session) and warm, with 0 and with 200 held locks; and the peak memory of
one 100 MiB upload and checkout (rclone and curl beside it).

  transfer_compare.py [--build DIR] [--rounds N] [--only moto|rgw]
                      [--sets small,large] [--skip-compare] [--skip-listing]
                      [--skip-memory] [--earlier DIR]

--earlier DIR adds the tavilund-headless of another build (an earlier
version) as a fourth contender, "earlier", interleaved with the others, and
runs the memory figures for it too.

Tavilund's CPU and peak RSS are read from /proc for the host process
(utime+stime and VmHWM, the mark reset through clear_refs right before the
command); the others' from wait4's rusage of the child.
"""
import argparse
import contextlib
import json
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from proc_stats import cpu_seconds, processes  # noqa: E402

REPO = Path(__file__).resolve().parent.parent
REGION = "us-east-1"
ACCESS_KEY = "TAVILUNDBENCHKEY0001"
SECRET_KEY = "tavilund-bench-secret-0123456789abcdef"
PASSPHRASE = "correct horse battery staple bench"
PARALLEL = 8
# curl signs the header's value as the payload hash; Ceph RGW requires one.
CURL_SIGNING = ["--aws-sigv4", f"aws:amz:{REGION}:s3", "--user", f"{ACCESS_KEY}:{SECRET_KEY}",
                "-H", "x-amz-content-sha256: UNSIGNED-PAYLOAD"]
SETS = [("small", 200, 256 * 1024), ("large", 20, 20 * 1024 * 1024)]
CONTENDERS = ["tavilund", "rclone", "curl"]


def say(*parts):
    print(*parts, flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_free(port):
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def wait_until(check, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if check():
            return
        time.sleep(0.05)
    raise RuntimeError(f"{what} did not come up")


def answers(url):
    try:
        urllib.request.urlopen(url, timeout=2)
        return True
    except urllib.error.HTTPError:
        return True
    except OSError:
        return False


class Server:
    """One S3 service on 127.0.0.1 and the requests it logged per bucket."""

    name = ""
    endpoint = ""
    log_path = None

    def requests_for(self, bucket):
        # Both logs write one access line per request with "/BUCKET" in it.
        needle = f"/{bucket}"
        count = 0
        with open(self.log_path, "r", errors="replace") as log:
            for line in log:
                if self.is_access_line(line) and needle in line:
                    count += 1
        return count

    def reclaim(self):
        """Frees the space of deleted objects (nothing to do by default)."""

    def pids(self):
        return []

    def cpu_seconds(self):
        """The CPU time the service's processes have used so far."""
        return cpu_seconds(self.pids())

    def settle(self, bucket, at_least):
        """The request count once the log has caught up (lines land just
        after each answer)."""
        deadline = time.monotonic() + 5
        n = self.requests_for(bucket)
        while n < at_least and time.monotonic() < deadline:
            time.sleep(0.05)
            n = self.requests_for(bucket)
        time.sleep(0.2)
        return self.requests_for(bucket)


class Moto(Server):
    name = "moto"

    def __init__(self, workdir):
        port = free_port()
        self.endpoint = f"http://127.0.0.1:{port}"
        self.log_path = workdir / "moto.log"
        self.log = open(self.log_path, "w")
        self.proc = subprocess.Popen(
            [sys.executable, str(REPO / "tests/support/moto_launch.py"), "-H", "127.0.0.1",
             "-p", str(port)],
            stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        wait_until(lambda: answers(self.endpoint + "/"), 30, "moto")

    @staticmethod
    def is_access_line(line):
        return '" ' in line and "HTTP/1." in line

    def pids(self):
        # Every process of the launcher's group.
        return [pid for pid, _, fields in processes() if int(fields[2]) == self.proc.pid]

    def stop(self):
        os.killpg(self.proc.pid, signal.SIGTERM)
        self.proc.wait()


def shared_tools():
    """The shared tools folder: $TAVILUND_SHARED_DIR/tools, else shared/ beside
    the checkout or beside the folder of worktrees that holds it."""
    if os.environ.get("TAVILUND_SHARED_DIR"):
        return Path(os.environ["TAVILUND_SHARED_DIR"]) / "tools"
    for base in (REPO.parent, REPO.parent.parent):
        if (base / "shared" / "tools" / "ceph-rgw-start").exists():
            return base / "shared" / "tools"
    raise RuntimeError("ceph-rgw-start not found: set TAVILUND_SHARED_DIR")


class Rgw(Server):
    name = "rgw"

    def __init__(self, workdir):
        port = free_port()
        while not port_free(port + 10):
            port = free_port()
        tools = shared_tools()
        self.dir = workdir / "rgw"
        self.stop_tool = str(tools / "ceph-rgw-stop")
        subprocess.run([str(tools / "ceph-rgw-start"), str(self.dir), str(port), ACCESS_KEY,
                        SECRET_KEY], check=True, stdout=subprocess.DEVNULL)
        self.endpoint = f"http://127.0.0.1:{port}"
        self.log_path = self.dir / "log" / "rgw.log"

    @staticmethod
    def is_access_line(line):
        return "beast:" in line and "HTTP/1." in line

    def pids(self):
        # The monitor, the OSD and the gateway, by their pid files.
        found = []
        for pid_file in (self.dir / "run").glob("*.pid"):
            with contextlib.suppress(OSError, ValueError):
                found.append(int(pid_file.read_text().strip()))
        return found

    def reclaim(self):
        # The gateway keeps a deleted object's data until its garbage
        # collection runs (hours later by default); the in-memory store would
        # fill up over the rounds.
        subprocess.run(["radosgw-admin", "-c", str(self.dir / "ceph.conf"), "gc", "process",
                        "--include-all"], check=False, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    def stop(self):
        subprocess.run([self.stop_tool, str(self.dir)], check=False)


def curl_s3(server, method, path, extra=()):
    return subprocess.run(
        ["curl", "-sS", "-f", "-o", "/dev/null", "-X", method, *CURL_SIGNING, *extra,
         server.endpoint + path], check=True)


def ratio_series(ours, theirs):
    """Their wall time over ours, round by round: (median, lowest, highest,
    every round's in order)."""
    each = [b["wall"] / a["wall"] for a, b in zip(ours, theirs)]
    return statistics.median(each), min(each), max(each), each


def show_rounds(series):
    return " ".join(f"{r:.2f}" for r in series[3])


def show(series):
    return f"{series[0]:.2f} ({series[1]:.2f}-{series[2]:.2f})"


class Buckets:
    def __init__(self):
        self.n = 0

    def make(self, server):
        self.n += 1
        name = f"bench-{os.getpid()}-{self.n}"
        curl_s3(server, "PUT", f"/{name}")
        return name


def rclone_env(server, bucket, obscured):
    return {
        "RCLONE_CONFIG": "/dev/null",
        "RCLONE_CONFIG_RAW_TYPE": "s3",
        "RCLONE_CONFIG_RAW_PROVIDER": "Other",
        "RCLONE_CONFIG_RAW_ACCESS_KEY_ID": ACCESS_KEY,
        "RCLONE_CONFIG_RAW_SECRET_ACCESS_KEY": SECRET_KEY,
        "RCLONE_CONFIG_RAW_ENDPOINT": server.endpoint,
        "RCLONE_CONFIG_RAW_REGION": REGION,
        "RCLONE_CONFIG_RAW_FORCE_PATH_STYLE": "true",
        "RCLONE_CONFIG_SEALED_TYPE": "crypt",
        "RCLONE_CONFIG_SEALED_REMOTE": f"raw:{bucket}/rclone",
        "RCLONE_CONFIG_SEALED_PASSWORD": obscured,
        # The endpoints are plain http: a CA bundle set for other tools would
        # only make rclone's S3 client refuse to start.
        "AWS_CA_BUNDLE": "",
        "PATH": os.environ["PATH"],
        "HOME": os.environ.get("HOME", "/tmp"),
    }


def empty_bucket(server, bucket, obscured):
    subprocess.run(["rclone", "purge", f"raw:{bucket}"], env=rclone_env(server, bucket, obscured),
                   check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    server.reclaim()


def timed_child(argv, env=None, stdin=None):
    """Wall seconds, CPU seconds, peak RSS in KiB and exit status of one child."""
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdin=stdin, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    err_out = []
    reader = threading.Thread(target=lambda: err_out.append(proc.stderr.read()))
    reader.start()
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    reader.join()
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        say(f"    {argv[0]} failed ({proc.returncode}): {err_out[0][-400:]!r}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss, proc.returncode == 0


class Keyring:
    """A session bus of our own with gnome-keyring's secret service on it."""

    def __init__(self, workdir):
        home = workdir / "keyring-home"
        run = workdir / "keyring-run"
        home.mkdir()
        run.mkdir(mode=0o700)
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                    stdout=subprocess.PIPE, text=True)
        self.address = self.bus.stdout.readline().strip()
        env = {"DBUS_SESSION_BUS_ADDRESS": self.address, "HOME": str(home),
               "XDG_DATA_HOME": str(home / "data"), "XDG_RUNTIME_DIR": str(run),
               "PATH": os.environ["PATH"]}
        self.keyring = subprocess.Popen(
            ["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
            env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.keyring.stdin.write(b"\n")
        self.keyring.stdin.close()

        def owned():
            out = subprocess.run(
                ["dbus-send", "--session", "--dest=org.freedesktop.DBus", "--print-reply",
                 "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                 "string:org.freedesktop.secrets"],
                env={"DBUS_SESSION_BUS_ADDRESS": self.address, "PATH": os.environ["PATH"]},
                capture_output=True, text=True)
            return "boolean true" in out.stdout
        wait_until(owned, 10, "the secret service")

    def stop(self):
        self.keyring.kill()
        self.bus.kill()
        self.keyring.wait()
        self.bus.wait()


class Host:
    """One tavilund-headless process: one JSON line per command."""

    def __init__(self, binary, home, bus):
        home.mkdir(parents=True, exist_ok=True)
        env = {"HOME": str(home), "XDG_CONFIG_HOME": str(home / ".config"),
               "DBUS_SESSION_BUS_ADDRESS": bus, "PATH": os.environ["PATH"]}
        self.log = open(home / "host.log", "a")
        self.proc = subprocess.Popen([str(binary)], env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=self.log, text=True)
        self.next_id = 0

    def call(self, cmd, args=None):
        self.next_id += 1
        line = json.dumps({"id": self.next_id, "cmd": cmd, "args": args or {}})
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        while True:
            out = self.proc.stdout.readline()
            if not out:
                raise RuntimeError(f"the host ended during {cmd}")
            answer = json.loads(out)
            if "event" in answer:
                continue
            if "err" in answer:
                raise RuntimeError(f"{cmd}: {answer['err']}")
            return answer.get("ok")

    def connect(self, server, bucket, name="bench"):
        self.call("setup_bucket", {"params": {
            "endpoint": server.endpoint, "bucket": bucket, "access_key": ACCESS_KEY,
            "secret_key": SECRET_KEY, "region": REGION, "passphrase": PASSPHRASE,
            "display_name": name, "default_lock_type": "timed", "default_ttl_hours": 8}})

    def cpu_seconds(self):
        return cpu_seconds([self.proc.pid])

    def reset_peak(self):
        with open(f"/proc/{self.proc.pid}/clear_refs", "w") as f:
            f.write("5")

    def peak_kib(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
        return 0

    def measured(self, cmd, args):
        """The answer, wall seconds, CPU seconds and peak RSS (KiB) of one call."""
        self.reset_peak()
        cpu = self.cpu_seconds()
        start = time.monotonic()
        answer = self.call(cmd, args)
        wall = time.monotonic() - start
        return answer, wall, self.cpu_seconds() - cpu, self.peak_kib()

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=60)
        self.log.close()


class Bench:
    def __init__(self, args, workdir):
        self.args = args
        self.workdir = workdir
        self.binary = Path(args.build).resolve() / "tavilund-headless"
        self.buckets = Buckets()
        self.keyring = Keyring(workdir)
        self.obscured = subprocess.run(["rclone", "obscure", PASSPHRASE], capture_output=True,
                                       text=True, check=True).stdout.strip()
        self.earlier = Path(args.earlier).resolve() / "tavilund-headless" if args.earlier else None
        self.contenders = CONTENDERS + (["earlier"] if self.earlier else [])
        self.homes = 0

    def host(self, binary=None):
        self.homes += 1
        return Host(binary or self.binary, self.workdir / f"home-{self.homes}",
                    self.keyring.address)

    # One upload of a whole folder by one contender; a dict of figures.
    def run_one(self, who, server, folder, files):
        load = os.getloadavg()[0]
        bucket = self.buckets.make(server)
        before = server.requests_for(bucket)
        if who in ("tavilund", "earlier"):
            host = self.host(self.earlier if who == "earlier" else None)
            host.connect(server, bucket)
            before = server.settle(bucket, before)
            served_from = server.cpu_seconds()
            added, wall, cpu, peak = host.measured(
                "upload_folder", {"folderPath": str(folder), "recursive": True})
            served = server.cpu_seconds() - served_from
            host.stop()
            ok = isinstance(added, list) and len(added) == files
        elif who == "rclone":
            served_from = server.cpu_seconds()
            wall, cpu, peak, ok = timed_child(
                ["rclone", "copy", str(folder), "sealed:", "--transfers", str(PARALLEL),
                 "--checkers", str(PARALLEL), "--s3-no-check-bucket"],
                env=rclone_env(server, bucket, self.obscured))
            served = server.cpu_seconds() - served_from
        else:
            config = self.workdir / "curl.cfg"
            with open(config, "w") as cfg:
                for path in sorted(folder.iterdir()):
                    cfg.write(f'upload-file = "{path}"\nurl = "{server.endpoint}/{bucket}/'
                              f'curl/{path.name}"\noutput = "/dev/null"\n')
            served_from = server.cpu_seconds()
            wall, cpu, peak, ok = timed_child(
                ["curl", "-sS", "-f", "-Z", "--parallel-max", str(PARALLEL), *CURL_SIGNING, "-K",
                 str(config)])
            served = server.cpu_seconds() - served_from
        requests = server.settle(bucket, before + files) - before
        empty_bucket(server, bucket, self.obscured)
        return {"wall": wall, "cpu": cpu, "served": served, "peak": peak / 1024,
                "requests": requests / files,
                "ok": ok, "load": (load + os.getloadavg()[0]) / 2}

    def compare(self, servers, sets):
        results = {}  # (server, set, contender) -> [figures per round]
        rounds = self.args.rounds
        for r in range(rounds + 1):
            label = "warm-up" if r == 0 else f"round {r}/{rounds}"
            say(f"  {label}")
            for server in servers:
                for set_name, files, size, folder in sets:
                    n = len(self.contenders)
                    order = self.contenders[r % n:] + self.contenders[:r % n]
                    for who in order:
                        figures = self.run_one(who, server, folder, files)
                        if r > 0:
                            results.setdefault((server.name, set_name, who), []).append(figures)
        return results

    def print_compare(self, servers, sets, results):
        say("")
        say(f"Uploads, {PARALLEL} at a time, {self.args.rounds} rounds: median (min-max)")
        say(f"{'case':<24} {'contender':<9} {'wall s':>20} {'files/s':>8} {'MB/s':>7} "
            f"{'CPU s':>6} {'srv CPU':>7} {'peak MiB':>8} {'req/file':>8}")
        summary = []
        for server in servers:
            for set_name, files, size, _ in sets:
                case = f"{server.name}, {files} x {size // 1024} KiB" if size < 1 << 20 else \
                    f"{server.name}, {files} x {size >> 20} MiB"
                medians = {}
                for who in self.contenders:
                    runs = results[(server.name, set_name, who)]
                    walls = [x["wall"] for x in runs]
                    w = statistics.median(walls)
                    mb = files * size / 1e6
                    med = {k: statistics.median([x[k] for x in runs])
                           for k in ("cpu", "served", "peak", "requests")}
                    failed = "" if all(x["ok"] for x in runs) else "  FAILED"
                    medians[who] = w
                    say(f"{case:<24} {who:<9} {w:7.2f} ({min(walls):5.2f}-{max(walls):5.2f}) "
                        f"{files / w:8.1f} {mb / w:7.1f} {med['cpu']:6.2f} {med['served']:7.2f} "
                        f"{med['peak']:8.1f} "
                        f"{med['requests']:8.2f}{failed}")
                loads = [x["load"] for who in self.contenders
                         for x in results[(server.name, set_name, who)]]
                load = f"{statistics.median(loads):.0f} ({min(loads):.0f}-{max(loads):.0f})"
                mine = ["tavilund"] + (["earlier"] if self.earlier else [])
                for who in mine:
                    # Speed ratios: their time over ours, round by round.
                    ratios = {other: ratio_series(results[(server.name, set_name, who)],
                                                  results[(server.name, set_name, other)])
                              for other in ("rclone", "curl")}
                    label = "Tavilund" if who == "tavilund" else "earlier build"
                    say(f"{case:<24} ratios of the {label}: /rclone {show(ratios['rclone'])}, "
                        f"/curl {show(ratios['curl'])}; load {load}")
                    # Every round's own ratios and load, in the order they ran.
                    round_loads = " ".join(f"{x['load']:.0f}"
                                           for x in results[(server.name, set_name, who)])
                    say(f"{'':<24} round by round: /rclone {show_rounds(ratios['rclone'])}; "
                        f"/curl {show_rounds(ratios['curl'])}; load {round_loads}")
                    unit = "files/s" if set_name == "small" else "MB/s"
                    scale = files if set_name == "small" else files * size / 1e6
                    summary.append((f"{case}, {unit}" + ("" if who == "tavilund" else
                                                         " (earlier build)"),
                                    scale / medians[who], scale / medians["rclone"],
                                    scale / medians["curl"], ratios["rclone"], ratios["curl"],
                                    load))
                if self.earlier:
                    against = ratio_series(results[(server.name, set_name, "tavilund")],
                                           results[(server.name, set_name, "earlier")])
                    say(f"{case:<24} ratio: Tavilund/earlier {show(against)}; round by round "
                        f"{show_rounds(against)}")
        say("")
        say("| case | Tavilund | rclone crypt | curl multi | Tav/rclone (every round) | "
            "Tav/curl (every round) | load |")
        say("|---|---|---|---|---|---|---|")
        for row in summary:
            say(f"| {row[0]} | {row[1]:.0f} | {row[2]:.0f} | {row[3]:.0f} | {show(row[4])} | "
                f"{show(row[5])} | {row[6]} |")
        for server in servers:
            large = [s for s in sets if s[0] == "large"]
            if not large:
                continue
            cells = []
            for who in self.contenders:
                runs = results[(server.name, "large", who)]
                cells.append(f"{statistics.median([x['cpu'] for x in runs]):.1f} / "
                             f"{statistics.median([x['peak'] for x in runs]):.0f}")
            say(f"| {server.name}, 20 x 20 MiB: client CPU s / peak RSS MiB | "
                + " | ".join(cells) + " | | | |"
                + (" (the last: earlier build)" if self.earlier else ""))

    # Growth to 10,000 files and the listings along the way.
    def listing(self, server):
        say("")
        say(f"Workspace growth and list_files on {server.name} (files of 4 KiB)")
        bucket = self.buckets.make(server)
        src = self.workdir / "growth"
        steps = [100, 900] + [1000] * 9
        total = 0
        host = self.host()
        host.connect(server, bucket)
        listings = []
        for i, n in enumerate(steps):
            folder = src / f"step-{i:02}"
            folder.mkdir(parents=True)
            for j in range(n):
                (folder / f"g{i:02}-{j:04}.bin").write_bytes(os.urandom(4096))
            before = server.settle(bucket, 0)
            added, wall, cpu, _ = host.measured("upload_folder",
                                                {"folderPath": str(folder), "recursive": True})
            total += len(added)
            requests = server.settle(bucket, before + n) - before
            say(f"  upload_folder {n:5} files -> {total:6} in the workspace: {wall:6.2f} s, "
                f"{n / wall:7.1f} files/s, {cpu:5.2f} CPU s, {requests / n:4.2f} requests/file")
            shutil.rmtree(folder)
            if total in (100, 1000, 10000):
                listings.append((total, self.list_runs(server, bucket, host)))
            if total in (1000, 10000):
                self.lock_listing(server, bucket, host)
        host.stop()
        say(f"  rclone's own listing for comparison: {self.rclone_listing(server, bucket)}")
        empty_bucket(server, bucket, self.obscured)

    def cold_listing(self, server, bucket):
        """list_files from a fresh session (nothing cached) in a fresh host:
        its rows, wall time and requests."""
        cold_host = self.host()
        cold_host.connect(server, bucket)
        before = server.settle(bucket, 0)
        rows, wall, _, _ = cold_host.measured("list_files", {})
        requests = server.settle(bucket, before + 1) - before
        cold_host.stop()
        return rows, wall, requests

    def list_runs(self, server, bucket, host):
        rows, cold, cold_requests = self.cold_listing(server, bucket)
        host.call("list_files")  # the working host's cache holds the manifest now
        before = server.settle(bucket, 0)
        warm_walls = []
        for _ in range(5):
            _, wall, _, _ = host.measured("list_files", {})
            warm_walls.append(wall)
        warm_requests = (server.settle(bucket, before + 5) - before) / 5
        say(f"  list_files at {len(rows):6} files, 0 locks: cold {cold * 1000:7.1f} ms "
            f"({cold_requests} requests), warm {statistics.median(warm_walls) * 1000:7.1f} ms "
            f"({warm_requests:.0f} requests)")

    def lock_listing(self, server, bucket, host):
        """list_files with 200 locks held: cold in a fresh host whose session
        has read none of the locks, and warm in the working host. The locks
        are released afterwards."""
        rows = host.call("list_files")
        ids = [r["file_id"] for r in rows[:200]]
        for file_id in ids:
            host.call("checkout_file", {"fileId": file_id})
        _, cold, cold_requests = self.cold_listing(server, bucket)
        host.call("list_files")  # the first look after the checkouts
        before = server.settle(bucket, 0)
        walls = []
        for _ in range(5):
            _, wall, _, _ = host.measured("list_files", {})
            walls.append(wall)
        requests = (server.settle(bucket, before + 5) - before) / 5
        say(f"  list_files at {len(rows):6} files, {len(ids)} locks held: cold {cold * 1000:7.1f} ms "
            f"({cold_requests} requests), warm {statistics.median(walls) * 1000:7.1f} ms "
            f"({requests:.0f} requests)")
        for file_id in ids:
            host.call("cancel_checkout_file", {"fileId": file_id})

    def rclone_listing(self, server, bucket):
        wall, _, _, ok = timed_child(["rclone", "lsf", "raw:" + bucket, "-R", "--files-only"],
                                     env=rclone_env(server, bucket, self.obscured))
        return f"{wall:.2f} s for the raw listing of the bucket" + ("" if ok else " (FAILED)")

    # Peak memory of one 100 MiB file, up and down.
    def memory(self, server):
        say("")
        say(f"One 100 MiB file on {server.name}: peak RSS MiB (and wall s)")
        folder = self.workdir / "one-file"
        folder.mkdir()
        source = folder / "hundred.bin"
        with open(source, "wb") as f:
            for _ in range(100):
                f.write(os.urandom(1 << 20))
        size_mib = 100

        for who, binary in [("tavilund", None), ("earlier", self.earlier)]:
            if who == "earlier" and binary is None:
                continue
            bucket = self.buckets.make(server)
            host = self.host(binary)
            host.connect(server, bucket)
            file_id, up_wall, _, up_peak = host.measured("upload_file", {"filePath": str(source)})
            _, down_wall, _, down_peak = host.measured("checkout_file", {"fileId": file_id})
            host.stop()
            say(f"  {who:<9} up {up_peak / 1024:6.1f} ({up_wall:5.2f} s)  down "
                f"{down_peak / 1024:6.1f} ({down_wall:5.2f} s)  goal <= {1.2 * size_mib + 32:.0f}")
            empty_bucket(server, bucket, self.obscured)

        bucket = self.buckets.make(server)
        env = rclone_env(server, bucket, self.obscured)
        up = timed_child(["rclone", "copy", str(source), "sealed:"], env=env)
        back = self.workdir / "rclone-back"
        down = timed_child(["rclone", "copy", "sealed:hundred.bin", str(back)], env=env)
        say(f"  rclone    up {up[2] / 1024:6.1f} ({up[0]:5.2f} s)  down {down[2] / 1024:6.1f} "
            f"({down[0]:5.2f} s)")
        shutil.rmtree(back, ignore_errors=True)
        sign = CURL_SIGNING
        url = f"{server.endpoint}/{bucket}/curl/hundred.bin"
        up = timed_child(["curl", "-sS", "-f", *sign, "-T", str(source), "-o", "/dev/null", url])
        down = timed_child(["curl", "-sS", "-f", *sign, "-o", "/dev/null", url])
        say(f"  curl      up {up[2] / 1024:6.1f} ({up[0]:5.2f} s)  down {down[2] / 1024:6.1f} "
            f"({down[0]:5.2f} s)")
        empty_bucket(server, bucket, self.obscured)
        shutil.rmtree(folder)

    def close(self):
        self.keyring.stop()


@contextlib.contextmanager
def bench_servers(only, prefix):
    """A work folder and the servers asked for (moto and the gateway, or the
    one `only` names), all stopped and removed afterwards."""
    workdir = Path(tempfile.mkdtemp(prefix=prefix))
    servers = []
    try:
        if only in (None, "moto"):
            servers.append(Moto(workdir))
        if only in (None, "rgw"):
            servers.append(Rgw(workdir))
        yield workdir, servers
    finally:
        for server in servers:
            server.stop()
        shutil.rmtree(workdir, ignore_errors=True)


def run_on_servers(args, prefix, make_bench):
    """Runs the bench `make_bench(args, workdir)` makes on the servers
    `args.only` asks for, closing it and them afterwards."""
    with bench_servers(args.only, prefix) as (workdir, servers):
        bench = make_bench(args, workdir)
        try:
            bench.run(servers)
        finally:
            bench.close()


def make_sets(workdir, names):
    sets = []
    for name, files, size in SETS:
        if name not in names:
            continue
        folder = workdir / f"set-{name}"
        folder.mkdir()
        for i in range(files):
            (folder / f"{name}-{i:04}.bin").write_bytes(os.urandom(size))
        sets.append((name, files, size, folder))
    return sets


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=str(REPO / "build"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--only", choices=["moto", "rgw"])
    parser.add_argument("--sets", default="small,large",
                        help="the sets to compare, of: " + ", ".join(n for n, _, _ in SETS))
    parser.add_argument("--skip-compare", action="store_true")
    parser.add_argument("--skip-listing", action="store_true")
    parser.add_argument("--skip-memory", action="store_true")
    parser.add_argument("--earlier", help="a build folder whose tavilund-headless also runs")
    args = parser.parse_args()
    for tool in ("rclone", "curl", "dbus-daemon", "gnome-keyring-daemon"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is missing: run scripts/setup")

    with bench_servers(args.only, "tavilund-transfer-bench-") as (workdir, servers):
        bench = Bench(args, workdir)
        try:
            if not args.skip_compare:
                say("Making the sets (random bytes) ...")
                sets = make_sets(workdir, args.sets.split(","))
                results = bench.compare(servers, sets)
                bench.print_compare(servers, sets, results)
                for _, _, _, folder in sets:
                    shutil.rmtree(folder)
            if not args.skip_memory:
                bench.memory(servers[0])
            if not args.skip_listing:
                bench.listing(servers[0])
        finally:
            bench.close()

if __name__ == "__main__":
    main()
