#!/usr/bin/env python3
"""What a connect costs: the requests, round trips and time of one
setup_bucket on moto and on a Ceph object gateway (both on 127.0.0.1), each
request going through a counting proxy (bench/commit_cost.py's: the round
trips are the longest chain of requests each of which began after the one
before had ended), once straight and once through a delaying link in front of
the proxy.

Cases, per server and build:
  new workspace   the first connect to an empty bucket: the salt and the
                  passphrase check are created
  first contact   a connect to that workspace from a fresh home: nothing is
                  kept of the store
  reconnect       a connect from the home of the one before (as when the
                  application starts again): what was kept of the store is
                  there

The link (--link-ms, default 40) holds each new connection one round trip
before it passes it on, and every byte half a round trip in each direction.
Each case runs --rounds times (default 5, a fresh bucket for each round);
printed are the median (min-max) wall time of the call, and the requests, the
kinds of request and the round trips of the last round.

  connect_cost.py [--build DIR] [--earlier DIR] [--only moto|rgw]
                  [--rounds N] [--link-ms MS]

--earlier DIR measures the tavilund-headless of another build the same way,
interleaved round by round with this one.
"""
import argparse
import heapq
import socket
import statistics
import sys
import threading
import time
from pathlib import Path
from urllib.parse import urlsplit

sys.path.insert(0, str(Path(__file__).resolve().parent))
from commit_cost import CountingProxy, by_kind, round_trips  # noqa: E402
from transfer_compare import REPO, Buckets, Host, Keyring, run_on_servers, say  # noqa: E402

CASES = ["new workspace", "first contact", "reconnect"]


class Endpoint:
    def __init__(self, endpoint):
        self.endpoint = endpoint


class DelayingLink:
    """A TCP relay to `upstream` ("http://host:port") with a round trip of
    `rtt` seconds: a new connection waits one round trip before it is
    relayed, and every chunk either way arrives half a round trip after it
    was sent, in order."""

    def __init__(self, upstream, rtt):
        parts = urlsplit(upstream)
        self.upstream = (parts.hostname, parts.port)
        self.rtt = rtt
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.endpoint = f"http://127.0.0.1:{self.listener.getsockname()[1]}"
        self.stopping = False
        threading.Thread(target=self.accept_loop, daemon=True).start()

    def accept_loop(self):
        while not self.stopping:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.relay, args=(client,), daemon=True).start()

    def relay(self, client):
        time.sleep(self.rtt)  # the handshake
        try:
            server = socket.create_connection(self.upstream)
        except OSError:
            client.close()
            return
        for sock in (client, server):
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=self.pump, args=(client, server), daemon=True).start()
        threading.Thread(target=self.pump, args=(server, client), daemon=True).start()

    def pump(self, src, dst):
        queue = []
        ready = threading.Condition()
        seq = [0]

        def deliver():
            while True:
                with ready:
                    while not queue:
                        ready.wait()
                    due, _, data = queue[0]
                    wait = due - time.monotonic()
                    if wait > 0:
                        ready.wait(wait)
                        continue
                    heapq.heappop(queue)
                try:
                    if data is None:
                        dst.shutdown(socket.SHUT_WR)
                        return
                    dst.sendall(data)
                except OSError:
                    return

        threading.Thread(target=deliver, daemon=True).start()
        while True:
            try:
                data = src.recv(65536)
            except OSError:
                data = b""
            with ready:
                seq[0] += 1
                heapq.heappush(queue, (time.monotonic() + self.rtt / 2, seq[0], data or None))
                ready.notify()
            if not data:
                return

    def stop(self):
        self.stopping = True
        self.listener.close()


class Bench:
    def __init__(self, args, workdir):
        self.args = args
        self.workdir = workdir
        self.keyring = Keyring(workdir)
        self.buckets = Buckets()
        self.homes = 0
        self.builds = [("this build", Path(args.build).resolve() / "tavilund-headless")]
        if args.earlier:
            self.builds.append(("earlier", Path(args.earlier).resolve() / "tavilund-headless"))

    def home(self):
        self.homes += 1
        return self.workdir / f"home-{self.homes}"

    def connect(self, binary, home, via, proxy, bucket):
        """One setup_bucket in a fresh host: wall seconds and the requests."""
        host = Host(binary, home, self.keyring.address)
        try:
            mark = proxy.mark()
            started = time.monotonic()
            host.connect(via, bucket, "Bench")
            wall = time.monotonic() - started
            return wall, proxy.since(mark)
        finally:
            host.stop()

    def run(self, servers):
        link_s = self.args.link_ms / 1000
        for server in servers:
            proxy = CountingProxy(server.endpoint)
            link = DelayingLink(proxy.endpoint, link_s)
            routes = [("local", Endpoint(proxy.endpoint)),
                      (f"{self.args.link_ms} ms link", link)]
            # results[(build, route, case)] = [(wall, notes)]
            results = {}
            try:
                for _ in range(self.args.rounds):
                    for who, binary in self.builds:
                        for route, via in routes:
                            bucket = self.buckets.make(server)
                            home = self.home()
                            runs = [self.connect(binary, home, via, proxy, bucket)]
                            runs.append(self.connect(binary, self.home(), via, proxy, bucket))
                            runs.append(self.connect(binary, home, via, proxy, bucket))
                            for case, run in zip(CASES, runs):
                                results.setdefault((who, route, case), []).append(run)
            finally:
                link.stop()
                proxy.stop()
            say("")
            say(f"{server.name}: setup_bucket, {self.args.rounds} rounds")
            for case in CASES:
                for route, _ in routes:
                    for who, _ in self.builds:
                        runs = results[(who, route, case)]
                        walls = [w * 1000 for w, _ in runs]
                        notes = runs[-1][1]
                        say(f"  {case:<14} {route:<11} {who:<10} {len(notes):3} requests, "
                            f"{round_trips(notes):2} round trips, {statistics.median(walls):6.0f} ms "
                            f"({min(walls):.0f}-{max(walls):.0f})")
                for who, _ in self.builds:
                    say(f"  {'':<14} {'':<11} {who:<10} "
                        f"{by_kind(results[(who, 'local', case)][-1][1])}")

    def close(self):
        self.keyring.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=str(REPO / "build"))
    parser.add_argument("--earlier", help="a build folder whose tavilund-headless also runs")
    parser.add_argument("--only", choices=["moto", "rgw"])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--link-ms", type=int, default=40)
    args = parser.parse_args()
    run_on_servers(args, "tavilund-connect-bench-", Bench)


if __name__ == "__main__":
    main()
