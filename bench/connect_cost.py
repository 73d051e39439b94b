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
printed are the median (min-max) wall time of the call, the requests, the
kinds of request and the round trips of the last round, the fewest and most
round trips of all rounds, and the machine's load (1-minute average) while
they ran.

  connect_cost.py [--build DIR] [--earlier DIR] [--only moto|rgw]
                  [--rounds N] [--link-ms MS]

--earlier DIR measures the tavilund-headless of another build the same way,
interleaved round by round with this one.
"""
import argparse
import heapq
import os
import socket
import statistics
import struct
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
    was sent, in order.

    It also notes each request as the client saw it: from the moment its
    first bytes left the client (the kernel's receive stamp, so that this
    process's own scheduling does not move it) to the moment the last bytes
    of its answer were handed to the client. requests_since() gives them as
    (kind, began, ended) notes, which round_trips() takes like the proxy's:
    a chain there is one the client itself made, whatever the proxy and the
    service behind it did with the requests' start."""

    def __init__(self, upstream, rtt):
        parts = urlsplit(upstream)
        self.upstream = (parts.hostname, parts.port)
        self.rtt = rtt
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.endpoint = f"http://127.0.0.1:{self.listener.getsockname()[1]}"
        self.stopping = False
        self.lock = threading.Lock()
        self.connections = []  # per connection: [(direction, wall-clock time)]
        threading.Thread(target=self.accept_loop, daemon=True).start()

    def accept_loop(self):
        while not self.stopping:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            client.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
            events = []
            with self.lock:
                self.connections.append(events)
            threading.Thread(target=self.relay, args=(client, events), daemon=True).start()

    def relay(self, client, events):
        time.sleep(self.rtt)  # the handshake
        try:
            server = socket.create_connection(self.upstream)
        except OSError:
            client.close()
            return
        for sock in (client, server):
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=self.pump, args=(client, server, events, "up"),
                         daemon=True).start()
        threading.Thread(target=self.pump, args=(server, client, events, "down"),
                         daemon=True).start()

    def note(self, events, direction, when):
        with self.lock:
            events.append((direction, when))

    def pump(self, src, dst, events, direction):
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
                    if direction == "down":
                        self.note(events, "down", time.time())
                except OSError:
                    return

        threading.Thread(target=deliver, daemon=True).start()
        while True:
            try:
                if direction == "up":
                    data, ancillary, _, _ = src.recvmsg(65536, socket.CMSG_SPACE(16))
                    sent = kernel_stamp(ancillary)
                    if data:
                        self.note(events, "up", sent if sent is not None else time.time())
                else:
                    data = src.recv(65536)
            except OSError:
                data = b""
            with ready:
                seq[0] += 1
                heapq.heappush(queue, (time.monotonic() + self.rtt / 2, seq[0], data or None))
                ready.notify()
            if not data:
                return

    def mark(self):
        return time.time()

    def requests_since(self, mark):
        """The requests begun since `mark` as the client saw them: on each
        connection, a request begins with the first bytes the client sends
        after an answer (or first) and ends with the last answer bytes handed
        to it before it sends again."""
        notes = []
        with self.lock:
            connections = [list(events) for events in self.connections]
        for events in connections:
            began = ended = None
            for direction, when in sorted(events, key=lambda e: e[1]):
                if direction == "up":
                    if began is not None and ended is not None:
                        notes.append(("request", began, ended))
                        began = ended = None
                    if began is None:
                        began = when
                elif began is not None:
                    ended = when
            if began is not None and ended is not None:
                notes.append(("request", began, ended))
        return [n for n in notes if n[1] >= mark]

    def stop(self):
        self.stopping = True
        self.listener.close()


# Linux's SO_TIMESTAMPNS (socket.SO_TIMESTAMPNS where Python has it).
SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)


def kernel_stamp(ancillary):
    """The wall-clock time the kernel stamped on received bytes, or None."""
    for level, kind, data in ancillary:
        if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS and len(data) >= 16:
            seconds, nanoseconds = struct.unpack("qq", data[:16])
            return seconds + nanoseconds / 1e9
    return None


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
        """One setup_bucket in a fresh host: wall seconds, the requests, the
        machine's load and, through the link, the requests as the client
        sent them (else None)."""
        host = Host(binary, home, self.keyring.address)
        try:
            mark = proxy.mark()
            sent_mark = via.mark() if isinstance(via, DelayingLink) else None
            load = os.getloadavg()[0]
            started = time.monotonic()
            host.connect(via, bucket, "Bench")
            wall = time.monotonic() - started
            # The last answer's bytes are noted once they are handed on.
            time.sleep(0.05)
            sent = via.requests_since(sent_mark) if sent_mark is not None else None
            return wall, proxy.since(mark), (load + os.getloadavg()[0]) / 2, sent
        finally:
            host.stop()

    def run(self, servers):
        link_s = self.args.link_ms / 1000
        for server in servers:
            proxy = CountingProxy(server.endpoint)
            link = DelayingLink(proxy.endpoint, link_s)
            routes = [("local", Endpoint(proxy.endpoint)),
                      (f"{self.args.link_ms} ms link", link)]
            # results[(build, route, case)] = [(wall, notes, load, sent)]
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
                        walls = [w * 1000 for w, _, _, _ in runs]
                        notes = runs[-1][1]
                        trips = [round_trips(n) for _, n, _, _ in runs]
                        loads = [load for _, _, load, _ in runs]
                        sent = ""
                        if runs[-1][3] is not None:
                            # The chain the client made: the proxy's count
                            # also chains a round's requests that the proxy
                            # or the service took up apart.
                            client = [round_trips(c) for _, _, _, c in runs]
                            sent = (f", as sent {round_trips(runs[-1][3])} "
                                    f"({min(client)}-{max(client)}; {len(runs[-1][3])} seen)")
                        say(f"  {case:<14} {route:<11} {who:<10} {len(notes):3} requests, "
                            f"{round_trips(notes):2} round trips ({min(trips)}-{max(trips)}){sent}, "
                            f"{statistics.median(walls):6.0f} ms "
                            f"({min(walls):.0f}-{max(walls):.0f}); load {statistics.median(loads):.0f} "
                            f"({min(loads):.0f}-{max(loads):.0f})")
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
