#!/usr/bin/env python3
"""What commits cost: the headless host's memory over many commits, and the
requests and round trips of one check-in and of one 20-file batch commit,
on moto and on a Ceph object gateway (both on 127.0.0.1), for workspaces of
10,000 and 50,000 files.

Every request of the measured host goes through a counting proxy of this
script's own (127.0.0.1), which notes each request's kind (method and the
kind of key: manifest, manifest lock, blob, staging, lock, history, or a
listing of one of their prefixes) and when it began and ended. The round
trips of a command are the longest chain of its requests each of which
began after the one before had ended: what the command waits for one after
the other, whatever runs beside it.

Per server and size:
  memory        a fresh host lists the files, then runs OPERATIONS commits
                (upload_file and check-outs with check-ins in turn, each
                followed by a listing, as the window does); its RSS after the
                first listing, after the last operation, and the highest seen
  check-out and check-in
                checkout_file, then checkin_file of the copy rewritten, of a
                1 MiB file, CYCLES times each: requests by kind and round
                trips of each (the last cycle's, with the fewest and most of
                all cycles), and the median (min-max) time; once straight, once through a delaying link (--link-ms,
                default 40: bench/connect_cost.py's, each new connection held
                one round trip and every byte half a round trip each way)
  batch commit  upload_files_batch of 20 new files: requests by kind and
                round trips of the commit (from the first request on the
                manifest lock on), and of the whole command
Each time is given with its local part: the time no request of it was on
its way (the member's own work: hashing, sealing, the index's reading and
writing).

  commit_cost.py [--build DIR] [--earlier DIR] [--only moto|rgw]
                 [--sizes 10000,50000] [--operations 30] [--cycles 5]
                 [--link-ms 40] [--parts cycle,batch,memory] [--batches 1]
                 [--seed-by-host]

The workspaces are seeded by the build's bench/seed_workspace (the files'
blobs and one index listing them, as their upload leaves them; a minute or
so for 50,000 files on moto); --seed-by-host uploads them through the host's
upload_folder instead, 5,000 at a time, as earlier versions of this script did.

--earlier DIR measures the tavilund-headless of another build (an earlier
version) the same way, on the same seeded workspace, beside this one.
"""
import argparse
import http.client
import http.server
import os
import re
import shutil
import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path
from urllib.parse import parse_qs, unquote, urlsplit

sys.path.insert(0, str(Path(__file__).resolve().parent))
from transfer_compare import (ACCESS_KEY, PASSPHRASE, REGION, REPO, SECRET_KEY,  # noqa: E402
                              Buckets, Host, Keyring, run_on_servers, say)

SEED_STEP = 5000
BATCH_FILES = 20
CYCLE_BYTES = 1 << 20

KEY_KINDS = [
    (re.compile(r"^\.tavilund/manifest\.enc$"), "manifest"),
    (re.compile(r"^\.tavilund/manifest\.lock"), "manifest lock"),
    (re.compile(r"^\.tavilund/files/"), "blob"),
    (re.compile(r"^\.tavilund/staging/"), "staging"),
    (re.compile(r"^\.tavilund/locks/"), "lock"),
    (re.compile(r"^\.tavilund/lock-history/"), "history"),
    (re.compile(r"^\.tavilund/"), "other record"),
]


def key_kind(key):
    for pattern, kind in KEY_KINDS:
        if pattern.search(key):
            return kind
    return "outside the workspace" if key else "bucket"


def request_kind(method, target):
    """"GET blob", "LIST lock", "PUT manifest lock", … for one request line."""
    parts = urlsplit(target)
    path = unquote(parts.path).lstrip("/")
    key = path.split("/", 1)[1] if "/" in path else ""
    query = parse_qs(parts.query, keep_blank_values=True)
    if method == "GET" and not key and "list-type" in query:
        prefix = query.get("prefix", [""])[0]
        return "LIST " + key_kind(prefix)
    return f"{method} {key_kind(key)}"


class CountingProxy:
    """Forwards every request to `upstream` unchanged (the signed Host header
    included) and notes (kind, began, ended) for each."""

    def __init__(self, upstream):
        self.upstream = urlsplit(upstream)
        self.lock = threading.Lock()
        self.notes = []
        proxy = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def forward(self):
                began = time.monotonic()
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else None
                headers = {k: v for k, v in self.headers.items()
                           if k.lower() not in ("connection", "expect")}
                answer = proxy.send(self.command, self.path, body, headers)
                status, reason, answer_headers, answer_body = answer
                self.send_response_only(status, reason)
                for name, value in answer_headers:
                    if name.lower() not in ("connection", "transfer-encoding", "content-length"):
                        self.send_header(name, value)
                declared = dict((k.lower(), v) for k, v in answer_headers).get("content-length")
                if self.command == "HEAD" or status in (204, 304):
                    if declared is not None:
                        self.send_header("Content-Length", declared)
                else:
                    self.send_header("Content-Length", str(len(answer_body)))
                self.end_headers()
                if self.command != "HEAD" and status not in (204, 304):
                    self.wfile.write(answer_body)
                self.wfile.flush()
                proxy.note(request_kind(self.command, self.path), began, time.monotonic())

            do_GET = do_PUT = do_POST = do_DELETE = do_HEAD = forward

        class Server(http.server.ThreadingHTTPServer):
            # A service's backlog, not socketserver's 5: a burst of new
            # connections (a commit's side-by-side looks) would otherwise
            # overflow it, and each refused connection waits a second for
            # its retry, which this script would count as the host's own time.
            request_queue_size = 128

        self.server = Server(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.endpoint = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.local = threading.local()
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def send(self, method, target, body, headers):
        for attempt in (1, 2):
            conn = getattr(self.local, "conn", None)
            if conn is None:
                conn = http.client.HTTPConnection(self.upstream.hostname, self.upstream.port,
                                                  timeout=120)
                self.local.conn = conn
            try:
                conn.request(method, target, body=body, headers=headers)
                response = conn.getresponse()
                data = response.read()
                return response.status, response.reason, response.getheaders(), data
            except (http.client.HTTPException, OSError):
                conn.close()
                self.local.conn = None
                if attempt == 2:
                    raise
        raise RuntimeError("unreachable")

    def note(self, kind, began, ended):
        with self.lock:
            self.notes.append((kind, began, ended))

    def mark(self):
        with self.lock:
            return len(self.notes)

    def since(self, mark):
        with self.lock:
            return list(self.notes[mark:])

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def round_trips(notes):
    """The longest chain of requests, each begun after the one before ended."""
    chain = 0
    free_at = float("-inf")
    for _, began, ended in sorted(notes, key=lambda n: n[2]):
        if began >= free_at:
            chain += 1
            free_at = ended
    return chain


def waited(notes):
    """How long at least one of the requests was on its way: the union of
    their intervals, in seconds."""
    total = 0.0
    reach = float("-inf")
    for _, began, ended in sorted(notes, key=lambda n: n[1]):
        if ended <= reach:
            continue
        total += ended - max(began, reach)
        reach = ended
    return total


def by_kind(notes):
    counts = {}
    for kind, _, _ in notes:
        counts[kind] = counts.get(kind, 0) + 1
    return ", ".join(f"{k} {n}" for k, n in sorted(counts.items())) or "none"


def checked_out(answer):
    """The working copy's path from checkout_file's answer ({"path": …} now,
    the path alone in earlier builds)."""
    return answer["path"] if isinstance(answer, dict) else answer


def rss_mib(pid):
    """The resident memory of process `pid`, in MiB."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


class Workspace:
    """One seeded bucket on one server, and the folders its runs use."""

    def __init__(self, bench, server, files):
        self.bench = bench
        self.server = server
        self.files = files
        self.bucket = bench.buckets.make(server)
        self.dir = bench.workdir / f"{server.name}-{files}"
        self.dir.mkdir()
        self.serial = 0

    def seed(self):
        host = self.bench.host()
        host.connect(self.server, self.bucket, "Seeder")
        started = time.monotonic()
        seeder = self.bench.seeder
        if seeder is None:
            self.seed_by_host(host)
            host.stop()
        else:
            host.stop()
            # The same files an upload of them leaves, their blobs written
            # side by side and one index listing them (bench/seed_workspace.cpp).
            env = dict(os.environ, TAVILUND_SEED_ACCESS_KEY=ACCESS_KEY,
                       TAVILUND_SEED_SECRET_KEY=SECRET_KEY, TAVILUND_SEED_REGION=REGION,
                       TAVILUND_SEED_PASSPHRASE=PASSPHRASE)
            subprocess.run([str(seeder), self.server.endpoint, self.bucket, str(self.files),
                            "Seeder"], env=env, check=True)
        say(f"  seeded {self.files} files in {time.monotonic() - started:.0f} s")

    def seed_by_host(self, host):
        """Uploads the files through the host, SEED_STEP at a time."""
        made = 0
        while made < self.files:
            step = min(SEED_STEP, self.files - made)
            folder = self.dir / f"seed-{made}"
            folder.mkdir()
            for i in range(step):
                (folder / f"seed-{made + i:06}.txt").write_bytes(os.urandom(48))
            added = host.call("upload_folder", {"folderPath": str(folder), "recursive": True})
            if len(added) != step:
                raise RuntimeError(f"seeding added {len(added)} of {step} files")
            made += step
            shutil.rmtree(folder)

    def new_files(self, count, tag):
        self.serial += 1
        folder = self.dir / f"new-{tag}-{self.serial}"
        folder.mkdir()
        paths = []
        for i in range(count):
            path = folder / f"{tag}-{self.serial}-{i:03}.txt"
            path.write_bytes(os.urandom(1024))
            paths.append(str(path))
        return paths


class Bench:
    def __init__(self, args, workdir):
        self.args = args
        self.workdir = workdir
        self.keyring = Keyring(workdir)
        self.homes = 0
        self.buckets = Buckets()
        builds = [("this build", Path(args.build).resolve() / "tavilund-headless")]
        if args.earlier:
            builds.append(("earlier", Path(args.earlier).resolve() / "tavilund-headless"))
        self.builds = builds
        seeder = Path(args.build).resolve() / "bench" / "seed_workspace"
        self.seeder = None if args.seed_by_host or not seeder.exists() else seeder

    def host(self, binary=None):
        self.homes += 1
        return Host(binary or self.builds[0][1], self.workdir / f"home-{self.homes}",
                    self.keyring.address)

    def measured_host(self, ws, proxy, who, binary):
        host = self.host(binary)
        host.connect(proxy, ws.bucket, who.replace(" ", "-"))
        return host

    def memory(self, ws, proxy, who, binary):
        host = self.measured_host(ws, proxy, who, binary)
        rows = host.call("list_files")
        first = rss_mib(host.proc.pid)
        highest = first
        for op in range(self.args.operations):
            if op % 2 == 0:
                host.call("upload_file", {"filePath": ws.new_files(1, "up")[0]})
            else:
                file_id = rows[op % len(rows)]["file_id"]
                path = checked_out(host.call("checkout_file", {"fileId": file_id}))
                with open(path, "ab") as f:
                    f.write(os.urandom(64))
                host.call("checkin_file", {"fileId": file_id})
            rows = host.call("list_files")
            highest = max(highest, rss_mib(host.proc.pid))
        last = rss_mib(host.proc.pid)
        host.stop()
        say(f"  {who:<10} memory: RSS {first:6.1f} MiB after the first listing, {last:6.1f} MiB "
            f"after {self.args.operations} commits (highest {highest:.1f}); growth "
            f"{last - first:+.1f} MiB")

    def cycle(self, ws, proxy, route, via, who, binary):
        """Check-outs and check-ins of one fresh 1 MiB file, through `via`
        (the counting proxy itself, or a delaying link in front of it)."""
        host = self.host(binary)
        host.connect(via, ws.bucket, who.replace(" ", "-"))
        path = Path(ws.new_files(1, "cycle")[0])
        path.write_bytes(os.urandom(CYCLE_BYTES))
        added = host.call("upload_file", {"filePath": str(path)})
        file_id = added if isinstance(added, str) else added["file_id"]
        host.call("list_files")
        runs = {"check-out": [], "check-in": []}
        through_link = via is not proxy
        for _ in range(self.args.cycles):
            for step in ("check-out", "check-in"):
                mark = proxy.mark()
                sent_mark = via.mark() if through_link else None
                started = time.monotonic()
                if step == "check-out":
                    copy = checked_out(host.call("checkout_file", {"fileId": file_id}))
                else:
                    Path(copy).write_bytes(os.urandom(CYCLE_BYTES))
                    host.call("checkin_file", {"fileId": file_id})
                wall = time.monotonic() - started
                # The last answer's bytes are noted once they are handed on.
                if through_link:
                    time.sleep(0.05)
                sent = via.requests_since(sent_mark) if through_link else None
                runs[step].append((wall, proxy.since(mark), sent))
        host.stop()
        for step, done in runs.items():
            walls = sorted(w * 1000 for w, _, _ in done)
            wall, notes, sent = done[-1]
            # Behind a link the proxy sees no request's way across it, so
            # the local part is told on the straight route only.
            local = (f"; {(wall - waited(notes)) * 1000:.0f} ms local"
                     if via is proxy else "")
            # A round's requests that start apart (a helper thread woken late
            # on a loaded machine) count as more than one: the fewest seen
            # is the depth of the order, the most what the machine let be.
            depths = sorted(round_trips(n) for _, n, _ in done)
            # Through the link, also the chain the client itself made (the
            # link's own notes: bench/connect_cost.py).
            as_sent = ""
            if sent is not None:
                client = sorted(round_trips(c) for _, _, c in done)
                as_sent = (f", as sent {round_trips(sent)} ({client[0]}-{client[-1]}; "
                           f"{len(sent)} seen)")
            say(f"  {who:<10} {step:<9} {route:<11} {len(notes):2} requests, "
                f"{round_trips(notes):2} round trips ({depths[0]}-{depths[-1]}){as_sent}, "
                f"{statistics.median(walls):5.0f} ms "
                f"({walls[0]:.0f}-{walls[-1]:.0f}{local}): {by_kind(notes)}")

    def batch(self, ws, proxy, who, binary):
        host = self.measured_host(ws, proxy, who, binary)
        host.call("list_files")
        paths = ws.new_files(BATCH_FILES, "batch")
        mark = proxy.mark()
        started = time.monotonic()
        added = host.call("upload_files_batch", {"filePaths": paths})
        wall = time.monotonic() - started
        notes = proxy.since(mark)
        host.stop()
        if len(added) != BATCH_FILES:
            say(f"  {who:<10} batch: only {len(added)} of {BATCH_FILES} files added")
        commit_began = min((n[1] for n in notes if n[0].endswith("manifest lock")),
                           default=None)
        commit = [n for n in notes if commit_began is not None and n[1] >= commit_began]
        commit_wall = max((n[2] for n in commit), default=0) - (commit_began or 0)
        commit_local = commit_wall - waited(commit)
        say(f"  {who:<10} batch of {BATCH_FILES}: commit {len(commit)} requests, "
            f"{round_trips(commit)} round trips, {commit_wall * 1000:.0f} ms "
            f"({commit_local * 1000:.0f} ms local): {by_kind(commit)}")
        say(f"  {'':<10} whole command {len(notes)} requests, {round_trips(notes)} round trips, "
            f"{wall * 1000:.0f} ms ({(wall - waited(notes)) * 1000:.0f} ms local)")

    def run(self, servers):
        sizes = [int(s) for s in self.args.sizes.split(",") if s]
        for server in servers:
            for files in sizes:
                say("")
                say(f"{server.name}, {files} files")
                ws = Workspace(self, server, files)
                ws.seed()
                proxy = CountingProxy(server.endpoint)
                proxy.name = server.name
                # The delaying link of bench/connect_cost.py (which builds on
                # this file, so it is taken here).
                from connect_cost import DelayingLink
                link = DelayingLink(proxy.endpoint, self.args.link_ms / 1000)
                routes = [("straight", proxy), (f"{self.args.link_ms} ms link", link)]
                parts = set(self.args.parts.split(","))
                try:
                    if "cycle" in parts:
                        for route, via in routes:
                            for who, binary in self.builds:
                                self.cycle(ws, proxy, route, via, who, binary)
                    if "batch" in parts:
                        for _ in range(self.args.batches):
                            for who, binary in self.builds:
                                self.batch(ws, proxy, who, binary)
                    if "memory" in parts:
                        for who, binary in self.builds:
                            self.memory(ws, proxy, who, binary)
                finally:
                    link.stop()
                    proxy.stop()

    def close(self):
        self.keyring.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=str(REPO / "build"))
    parser.add_argument("--earlier", help="a build folder whose tavilund-headless also runs")
    parser.add_argument("--only", choices=["moto", "rgw"])
    parser.add_argument("--sizes", default="10000,50000")
    parser.add_argument("--operations", type=int, default=30)
    parser.add_argument("--cycles", type=int, default=5)
    parser.add_argument("--link-ms", type=int, default=40)
    parser.add_argument("--parts", default="cycle,batch,memory")
    parser.add_argument("--batches", type=int, default=1,
                        help="batch commits per build on one seeded workspace, the builds in turn")
    parser.add_argument("--seed-by-host", action="store_true",
                        help="seed through the host's upload_folder (slow) rather than "
                             "the build's bench/seed_workspace")
    args = parser.parse_args()
    run_on_servers(args, "tavilund-commit-bench-", Bench)

if __name__ == "__main__":
    main()
