#!/usr/bin/env python3
"""What a delete, a clean-up and an upload cost when nobody else is at work:
the requests, round trips and time of each command of the headless host, on
moto and on a Ceph object gateway (both on 127.0.0.1), every request going
through the counting proxy of bench/commit_cost.py.

Steps, per server and build, in one fresh workspace, ROUNDS times in turn
(default 3):
  upload           upload_file of a new 1 MiB file
  batch            upload_files_batch of 20 new 1 KiB files
  clean-up, none   garbage_collect with nothing to remove
  delete, fresh    delete_file of the file just uploaded (never checked out)
  delete, cycled   delete_file of a file checked out and in once before (it
                   has a history, and on a store that cannot delete by tag
                   its lock object is the release marker)
  clean-up, N      garbage_collect of N orphaned blobs (--orphans, default
                   20), written straight to the service, with every answer
                   of the command dated 26 hours on (past the age after which
                   any version takes a blob no entry names for an orphan)
Printed per step: the requests by kind and the round trips of the last round
(the fewest and most of all rounds where they differ), and the median
(min-max) wall time of all rounds.

  late_delete_cost.py [--build DIR] [--earlier DIR] [--only moto|rgw]
                      [--rounds N] [--orphans N]

--earlier DIR measures the tavilund-headless of another build the same way,
interleaved round by round with this one.
"""
import argparse
import email.utils
import os
import statistics
import sys
import time
from datetime import timedelta
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from commit_cost import CountingProxy, by_kind, checked_out, round_trips  # noqa: E402
from transfer_compare import REPO, Buckets, Host, Keyring, curl_s3, run_on_servers, say  # noqa: E402

BATCH_FILES = 20
UPLOAD_BYTES = 1 << 20
# How far the answers of the clean-up with orphans are dated on.
DATED_AHEAD = timedelta(hours=26)
STEPS = ["upload", "batch", "clean-up, none", "delete, fresh", "delete, cycled", "clean-up, N"]


class DatedProxy(CountingProxy):
    """The counting proxy, whose answers carry a Date `ahead` on while it is set."""

    def __init__(self, upstream):
        super().__init__(upstream)
        self.ahead = None

    def send(self, method, target, body, headers):
        status, reason, answer_headers, data = super().send(method, target, body, headers)
        ahead = self.ahead
        if ahead is not None:
            answer_headers = [(name, dated_on(value, ahead) if name.lower() == "date" else value)
                              for name, value in answer_headers]
        return status, reason, answer_headers, data


def dated_on(value, ahead):
    sent = email.utils.parsedate_to_datetime(value)
    return email.utils.format_datetime(sent + ahead, usegmt=True)


def file_id_of(answer):
    return answer if isinstance(answer, str) else answer["file_id"]


class Member:
    """One build's host in a workspace of its own, behind a counting proxy."""

    def __init__(self, bench, server, who, binary):
        self.bench = bench
        self.server = server
        self.who = who
        self.bucket = bench.buckets.make(server)
        self.proxy = DatedProxy(server.endpoint)
        self.host = bench.host(binary)
        self.host.connect(self.proxy, self.bucket, who.replace(" ", "-"))
        self.dir = bench.workdir / f"{server.name}-{self.bucket}"
        self.dir.mkdir()
        self.serial = 0

    def new_file(self, size):
        self.serial += 1
        path = self.dir / f"file-{self.serial:04}.bin"
        path.write_bytes(os.urandom(size))
        return str(path)

    def measured(self, call):
        """Runs `call` and gives its wall time, its requests and what it answered."""
        mark = self.proxy.mark()
        started = time.monotonic()
        answer = call()
        wall = time.monotonic() - started
        return wall, self.proxy.since(mark), answer

    def write_orphans(self, count):
        for i in range(count):
            key = f".tavilund/files/{os.urandom(6).hex()}"
            path = self.dir / f"orphan-{i}"
            path.write_bytes(os.urandom(4096))
            curl_s3(self.server, "PUT", f"/{self.bucket}/{key}",
                    ["--data-binary", f"@{path}", "-H", "Content-Type: application/octet-stream"])

    def round(self, orphans):
        """One round of every step: {step: (wall, notes)}."""
        out = {}
        host = self.host
        wall, notes, fresh = self.measured(
            lambda: host.call("upload_file", {"filePath": self.new_file(UPLOAD_BYTES)}))
        out["upload"] = (wall, notes)
        paths = [self.new_file(1024) for _ in range(BATCH_FILES)]
        wall, notes, added = self.measured(
            lambda: host.call("upload_files_batch", {"filePaths": paths}))
        if len(added) != BATCH_FILES:
            say(f"    {self.who}: the batch added {len(added)} of {BATCH_FILES} files")
        out["batch"] = (wall, notes)
        wall, notes, _ = self.measured(lambda: host.call("garbage_collect"))
        out["clean-up, none"] = (wall, notes)
        wall, notes, _ = self.measured(
            lambda: host.call("delete_file", {"fileId": file_id_of(fresh)}))
        out["delete, fresh"] = (wall, notes)

        cycled = file_id_of(host.call("upload_file", {"filePath": self.new_file(UPLOAD_BYTES)}))
        copy = checked_out(host.call("checkout_file", {"fileId": cycled}))
        Path(copy).write_bytes(os.urandom(UPLOAD_BYTES))
        host.call("checkin_file", {"fileId": cycled})
        wall, notes, _ = self.measured(lambda: host.call("delete_file", {"fileId": cycled}))
        out["delete, cycled"] = (wall, notes)

        self.write_orphans(orphans)
        self.proxy.ahead = DATED_AHEAD
        try:
            wall, notes, cleaned = self.measured(lambda: host.call("garbage_collect"))
        finally:
            self.proxy.ahead = None
        if cleaned != orphans:
            say(f"    {self.who}: the clean-up removed {cleaned} of {orphans} orphans")
        out["clean-up, N"] = (wall, notes)
        return out

    def stop(self):
        self.host.stop()
        self.proxy.stop()


class Bench:
    def __init__(self, args, workdir):
        self.args = args
        self.workdir = workdir
        self.keyring = Keyring(workdir)
        self.buckets = Buckets()
        self.homes = 0
        builds = [("this build", Path(args.build).resolve() / "tavilund-headless")]
        if args.earlier:
            builds.append(("earlier", Path(args.earlier).resolve() / "tavilund-headless"))
        self.builds = builds

    def host(self, binary):
        self.homes += 1
        return Host(binary, self.workdir / f"home-{self.homes}", self.keyring.address)

    def run(self, servers):
        for server in servers:
            say("")
            say(f"{server.name}: load {os.getloadavg()[0]:.1f}")
            members = [Member(self, server, who, binary) for who, binary in self.builds]
            rounds = {m.who: [] for m in members}
            try:
                for _ in range(self.args.rounds):
                    for m in members:
                        rounds[m.who].append(m.round(self.args.orphans))
            finally:
                for m in members:
                    m.stop()
            for step in STEPS:
                label = step.replace("N", str(self.args.orphans))
                for m in members:
                    done = [r[step] for r in rounds[m.who]]
                    walls = sorted(w * 1000 for w, _ in done)
                    counts = sorted(len(n) for _, n in done)
                    depths = sorted(round_trips(n) for _, n in done)
                    notes = done[-1][1]
                    spread = (f" ({counts[0]}-{counts[-1]} requests, {depths[0]}-{depths[-1]} "
                              f"round trips)" if counts[0] != counts[-1] or
                              depths[0] != depths[-1] else "")
                    say(f"  {label:<15} {m.who:<10} {len(notes):3} requests, "
                        f"{round_trips(notes):2} round trips{spread}, "
                        f"{statistics.median(walls):6.0f} ms ({walls[0]:.0f}-{walls[-1]:.0f}): "
                        f"{by_kind(notes)}")

    def close(self):
        self.keyring.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=str(REPO / "build"))
    parser.add_argument("--earlier", help="a build folder whose tavilund-headless also runs")
    parser.add_argument("--only", choices=["moto", "rgw"])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--orphans", type=int, default=20)
    args = parser.parse_args()
    run_on_servers(args, "tavilund-late-delete-bench-", Bench)


if __name__ == "__main__":
    main()
