#!/usr/bin/env python3
"""Two members racing on one bucket: whether a change either of them was told
was made is lost, whether both are told they hold one lock, and whether a
lock's history loses a line, on Swift's S3 layer (which checks no write
condition), moto or a Ceph object gateway, each started here on 127.0.0.1.

Two tavilund-headless hosts (Ann and Bea, each with a home of its own, on one
private session bus with gnome-keyring's secret service) connect to one
bucket; for each of --pairs pairs (default 300) Bea's request is sent a random
1-15 ms (--gap-ms) after Ann's, then both answers are awaited:

  uploads    each uploads a new file of her own (upload_file). Afterwards a
             third member (Cas, a host of its own) lists the files
             (list_files): an upload answered ok whose file is not listed is
             an acknowledged change missing from the index.
  checkouts  both check out the same file (checkout_file), a file of its own
             for each pair, which Cas uploaded first (upload_folder).
             Afterwards Cas lists the files (who holds each) and reads each
             file's history (get_file_history): counted are the pairs where
             both were told their checkout succeeded, with the holder the
             list shows, and the checkouts answered ok without a "locked"
             line by that member in the file's history.

For completeness each member's answers are counted by kind (ok, or the
error's kind: lock_held, storage, ...).

  two_member_race.py [--build DIR] [--store swift|moto|rgw] [--pairs N]
                     [--parts uploads,checkouts] [--gap-ms MIN,MAX] [--seed N]

Not run by `make bench` (a few minutes a store); a figure is a count of one
run, not a rate to compare closely: the races depend on the machine's load.
"""
import argparse
import collections
import json
import random
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from transfer_compare import (ACCESS_KEY, PASSPHRASE, REGION, REPO, SECRET_KEY,  # noqa: E402
                              Host, Keyring, Moto, Rgw, free_port, say, shared_tools)

SWIFT_ACCESS_KEY = "tavilund:bench"  # Swift's form: account:user
SWIFT_SECRET_KEY = "tavilund-bench-secret-0123456789abcdef"
NAMES = ("Ann", "Bea")


class Swift:
    """A single-node Swift behind its S3 layer (the shared tools' start
    tool), stopped by the pids it recorded."""

    name = "swift"
    access_key = SWIFT_ACCESS_KEY
    secret_key = SWIFT_SECRET_KEY

    def __init__(self, workdir):
        tools = shared_tools()
        self.dir = workdir / "swift"
        self.stop_tool = str(tools / "swift-s3-stop")
        port = free_port()
        subprocess.run([str(tools / "swift-s3-start"), str(self.dir), str(port),
                        SWIFT_ACCESS_KEY, SWIFT_SECRET_KEY], check=True,
                       stdout=subprocess.DEVNULL)
        self.endpoint = f"http://127.0.0.1:{port}"

    def stop(self):
        subprocess.run([self.stop_tool, str(self.dir), "--purge"], check=False)


def start_server(store, workdir):
    if store == "swift":
        return Swift(workdir)
    server = Moto(workdir) if store == "moto" else Rgw(workdir)
    server.access_key, server.secret_key = ACCESS_KEY, SECRET_KEY
    return server


def make_bucket(server, name):
    import boto3
    import botocore.config
    s3 = boto3.client("s3", endpoint_url=server.endpoint, region_name=REGION,
                      aws_access_key_id=server.access_key,
                      aws_secret_access_key=server.secret_key,
                      config=botocore.config.Config(s3={"addressing_style": "path"},
                                                    retries={"max_attempts": 3}))
    s3.create_bucket(Bucket=name)


class Member(Host):
    """A host whose requests can be sent without waiting for their answers."""

    def __init__(self, binary, home, bus, name):
        super().__init__(binary, home, bus)
        self.name = name
        self.home = home

    def send(self, cmd, args=None):
        self.next_id += 1
        self.proc.stdin.write(json.dumps({"id": self.next_id, "cmd": cmd, "args": args or {}})
                              + "\n")
        self.proc.stdin.flush()
        return self.next_id

    def answer(self, request_id):
        """("ok", value) or (kind, text) for the request sent as `request_id`."""
        while True:
            line = self.proc.stdout.readline()
            if not line:
                raise RuntimeError(f"{self.name}'s host ended")
            got = json.loads(line)
            if got.get("id") != request_id:
                continue  # an event
            if "err" in got:
                return got.get("kind") or "message", got["err"]
            return "ok", got.get("ok")

    def ask(self, cmd, args=None):
        kind, value = self.answer(self.send(cmd, args))
        if kind != "ok":
            raise RuntimeError(f"{self.name}: {cmd}: {kind}: {value}")
        return value

    def connect(self, server, bucket, name="bench"):
        self.ask("setup_bucket", {"params": {
            "endpoint": server.endpoint, "bucket": bucket, "access_key": server.access_key,
            "secret_key": server.secret_key, "region": REGION, "passphrase": PASSPHRASE,
            "display_name": name, "default_lock_type": "timed", "default_ttl_hours": 8}})


class Race:
    def __init__(self, args, workdir):
        self.args = args
        self.workdir = workdir
        self.rng = random.Random(args.seed)
        self.gap = tuple(float(ms) / 1000 for ms in args.gap_ms.split(","))
        self.keyring = Keyring(workdir)
        self.members = []
        self.texts = collections.Counter()  # (kind, text) of refusals since show_answers

    def start(self, server):
        """Ann makes the workspace in a fresh bucket; Bea and Cas join it."""
        binary = Path(self.args.build).resolve() / "tavilund-headless"
        bucket = f"race-{int(time.time())}"
        make_bucket(server, bucket)
        for name in NAMES + ("Cas",):
            member = Member(binary, self.workdir / f"home-{name.lower()}", self.keyring.address,
                            name)
            self.members.append(member)
            member.connect(server, bucket, name)
        self.ann, self.bea, self.cas = self.members

    def close(self):
        for member in self.members:
            member.stop()
        self.keyring.stop()

    def pair(self, cmd, args_of):
        """Ann's request, Bea's a random gap later; both answers, Ann's first."""
        first = self.ann.send(cmd, args_of(self.ann))
        time.sleep(self.rng.uniform(*self.gap))
        second = self.bea.send(cmd, args_of(self.bea))
        answers = self.ann.answer(first), self.bea.answer(second)
        for kind, value in answers:
            if kind != "ok":
                self.texts[(kind, value)] += 1
        return answers

    def listed(self):
        """The files Cas's listing shows: {file id: its record}."""
        return {f["file_id"]: f for f in self.cas.ask("list_files")}

    def uploads(self):
        folders = {}
        for member in (self.ann, self.bea):
            folders[member.name] = member.home / "to-upload"
            folders[member.name].mkdir()
        acked = []  # (member, pair, file id)
        answers = {name: collections.Counter() for name in NAMES}
        started = time.monotonic()
        for i in range(self.args.pairs):
            def args_of(member, i=i):
                path = folders[member.name] / f"{member.name.lower()}-{i:04}.txt"
                path.write_text(f"{member.name}'s file {i}\n")
                return {"filePath": str(path)}
            for member, (kind, value) in zip((self.ann, self.bea), self.pair("upload_file", args_of)):
                answers[member.name][kind] += 1
                if kind == "ok":
                    acked.append((member.name, i, value))
        took = time.monotonic() - started
        listed = self.listed()
        missing = [(name, i) for name, i, file_id in acked if file_id not in listed]
        say(f"uploads: {self.args.pairs} pairs in {took:.0f} s")
        say(f"  acknowledged uploads missing from the index: {len(missing)} "
            f"of {len(acked)} acknowledged"
            + (f" (pairs {', '.join(str(i) for _, i in missing[:20])}"
               f"{', ...' if len(missing) > 20 else ''})" if missing else ""))
        self.show_answers(answers)
        return len(missing)

    def checkouts(self):
        folder = self.cas.home / "to-check-out"
        folder.mkdir()
        for i in range(self.args.pairs):
            (folder / f"shared-{i:04}.txt").write_text(f"shared file {i}\n")
        self.cas.ask("upload_folder", {"folderPath": str(folder)})
        ids = {f["name"]: file_id for file_id, f in self.listed().items()}
        targets = [ids[f"shared-{i:04}.txt"] for i in range(self.args.pairs)]
        told = []  # per pair: the names told their checkout succeeded
        answers = {name: collections.Counter() for name in NAMES}
        started = time.monotonic()
        for i, file_id in enumerate(targets):
            outcome = self.pair("checkout_file", lambda member, f=file_id: {"fileId": f})
            told.append([m.name for m, (kind, _) in zip((self.ann, self.bea), outcome)
                         if kind == "ok"])
            for member, (kind, _) in zip((self.ann, self.bea), outcome):
                answers[member.name][kind] += 1
        took = time.monotonic() - started
        listed = self.listed()
        both = [i for i, names in enumerate(told) if len(names) == 2]
        holders = collections.Counter(holder_of(listed.get(targets[i])) for i in both)
        missing_lines = 0
        acked = 0
        for i, file_id in enumerate(targets):
            if not told[i]:
                continue
            history = self.cas.ask("get_file_history", {"fileId": file_id})
            lockers = collections.Counter(e.get("by") for e in history
                                          if e.get("action") == "locked")
            for name in told[i]:
                acked += 1
                if lockers[name] == 0:
                    missing_lines += 1
        say(f"checkouts: {self.args.pairs} pairs in {took:.0f} s")
        say(f"  pairs where both were told they hold the lock: {len(both)} "
            f"of {self.args.pairs}"
            + (f"; the list shows {', '.join(f'{h} {n}' for h, n in sorted(holders.items()))}"
               if both else ""))
        say(f"  \"locked\" lines missing from the history: {missing_lines} "
            f"of {acked} acknowledged checkouts")
        self.show_answers(answers)
        return len(both), missing_lines

    def show_answers(self, answers):
        """Each member's answers by kind, then the refusals' texts by kind."""
        for name in NAMES:
            say(f"  {name}'s answers: "
                + ", ".join(f"{kind} {n}" for kind, n in answers[name].most_common()))
        for (kind, text), n in sorted(self.texts.items()):
            say(f"    {kind} {n}: \"{text}\"")
        self.texts = collections.Counter()


def holder_of(record):
    """Who the listing shows holding the file ("nobody" when none)."""
    if not record:
        return "not listed"
    return record.get("locked_by") or "nobody"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=str(REPO / "build"))
    parser.add_argument("--store", choices=["swift", "moto", "rgw"], default="swift")
    parser.add_argument("--pairs", type=int, default=300)
    parser.add_argument("--parts", default="uploads,checkouts")
    parser.add_argument("--gap-ms", default="1,15",
                        help="the least and most time between Ann's request and Bea's")
    parser.add_argument("--seed", type=int, default=None)
    args = parser.parse_args()
    parts = args.parts.split(",")
    workdir = Path(tempfile.mkdtemp(prefix="tavilund-race-bench-"))
    server = None
    race = None
    try:
        server = start_server(args.store, workdir)
        race = Race(args, workdir)
        race.start(server)
        say(f"== {args.store}: Bea's request {args.gap_ms.replace(',', '-')} ms after Ann's")
        if "uploads" in parts:
            race.uploads()
        if "checkouts" in parts:
            race.checkouts()
    finally:
        if race is not None:
            race.close()
        if server is not None:
            server.stop()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
