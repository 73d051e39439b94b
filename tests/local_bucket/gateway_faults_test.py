#!/usr/bin/env python3
"""scripts/local-bucket on a real gateway in a temporary XDG_DATA_HOME: the
first start sets it up (private files, keys of its own, listening on
127.0.0.1 only), a second start reuses it, and its faults each give one clear
line and keep every acknowledged object:

- every daemon killed with kill -9 while an upload is half sent: the next
  start serves every object acknowledged before, and nothing of the cut one;
- a half-started gateway (its OSD killed): status says which daemon is down,
  and start stops what is left and starts it whole;
- its port or its monitor's port taken by another program: start fails with
  the port and the log, leaving nothing running.

    python3 gateway_faults_test.py
"""
import http.client
import os
import socket
import stat
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import (LocalBucketTool, end_gateway, gateway_env, one_line, put_objects,  # noqa: E402
                    run_checks, served)
from local_bucket_tool import echo, s3_client  # noqa: E402


def listening_addresses(pids):
    """The local addresses of the TCP sockets `pids` listen on."""
    inodes = set()
    for pid in pids:
        fds = f"/proc/{pid}/fd"
        for fd in os.listdir(fds):
            try:
                target = os.readlink(os.path.join(fds, fd))
            except OSError:
                continue
            if target.startswith("socket:["):
                inodes.add(target[8:-1])
    found = []
    for table, width in (("/proc/net/tcp", 8), ("/proc/net/tcp6", 32)):
        with open(table) as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                local, state, inode = fields[1], fields[3], fields[9]
                if state != "0A" or inode not in inodes:  # 0A: LISTEN
                    continue
                host, port = local.split(":")
                if width == 8:
                    packed = bytes.fromhex(host)[::-1]
                    found.append(f"{socket.inet_ntop(socket.AF_INET, packed)}:{int(port, 16)}")
                else:
                    found.append(f"[{host}]:{int(port, 16)}")
    return sorted(found)


def half_sent_put(url, total, sent):
    """Starts a PUT of `total` bytes to the presigned `url` and sends only
    `sent` of them; returns the open connection."""
    parts = urllib.parse.urlsplit(url)
    conn = http.client.HTTPConnection(parts.hostname, parts.port, timeout=30)
    conn.putrequest("PUT", parts.path + "?" + parts.query, skip_accept_encoding=True)
    conn.putheader("Content-Length", str(total))
    conn.endheaders()
    conn.send(os.urandom(sent))
    return conn


def body(run, home):
    tool = LocalBucketTool(gateway_env(home))
    try:
        faults(run, tool)
    finally:
        end_gateway(tool)


def faults(run, tool):
    # --- first start -----------------------------------------------------------
    first = tool.run("start")
    echo(first)
    run.check("the first start sets up the local bucket",
              first.returncode == 0 and "set up and started at http://127.0.0.1:" in first.stdout,
              first.stdout + first.stderr)
    state, status = tool.state(), tool.status()
    run.check("status answers with its endpoint and bucket",
              status["answers"] and status["endpoint"] == state["endpoint"]
              and status["bucket"] == "tavilund-local", status)
    modes = {name: stat.S_IMODE(os.stat(tool.path(name)).st_mode)
             for name in ("", "keys.json", "gateway.json")}
    run.check("the data folder is 0700 and its keys file 0600",
              modes[""] == 0o700 and modes["keys.json"] == 0o600, modes)
    pids = tool.pids()
    listening = listening_addresses(pids.values())
    run.check("its daemons listen on 127.0.0.1 only, the gateway on its port",
              len(pids) == 3 and listening and all(a.startswith("127.0.0.1:") for a in listening)
              and f"127.0.0.1:{state['port']}" in listening, listening)

    second = tool.run("start")
    run.check("a second start reuses the running gateway",
              second.returncode == 0 and "already running at " + state["endpoint"] in second.stdout
              and tool.pids() == pids, second.stdout + second.stderr)

    s3 = s3_client(tool, retries={"max_attempts": 2}, read_timeout=60)
    bucket = state["bucket"]
    committed = put_objects(s3, bucket, 24)

    # --- kill -9 of every daemon with an upload in flight ----------------------
    url = s3.generate_presigned_url("put_object", Params={"Bucket": bucket, "Key": "cut/one"},
                                    ExpiresIn=3600)
    conn = half_sent_put(url, 8 * 1024 * 1024, 3 * 1024 * 1024)
    killed = tool.kill()
    conn.close()
    status = tool.status()
    run.check("after kill -9 status reports it down", not status["answers"] and
              status["running"] == [], status)
    restarted = tool.run("start")
    run.check("start after kill -9 of every daemon brings it back",
              restarted.returncode == 0 and "started at " + state["endpoint"] in restarted.stdout,
              [killed, restarted.stdout + restarted.stderr])
    ok, listed = served(s3, bucket, committed)
    run.check("every object acknowledged before the kill is served with its content",
              ok == committed, sorted(set(committed) - set(ok)))
    run.check("nothing of the upload cut off by the kill is stored",
              listed == sorted(committed), [k for k in listed if k not in committed])

    # --- a half-started gateway ------------------------------------------------
    tool.kill(["osd"])
    status = tool.run("status")
    run.check("status names the daemon that is down, and its log",
              status.returncode == 3 and "the storage daemon (ceph-osd) is not running" in status.stdout
              and "osd.0.log" in status.stdout, status.stdout)
    whole = tool.run("start")
    run.check("start stops what is left of a half-started gateway and starts it whole",
              whole.returncode == 0 and "half started (not running: osd)" in whole.stdout
              and "started at " in whole.stdout and len(tool.pids()) == 3,
              whole.stdout + whole.stderr)
    more = put_objects(s3, bucket, 4, prefix="after-restart")
    committed.update(more)
    ok, _ = served(s3, bucket, committed)
    run.check("the restarted gateway serves old and new objects", ok == committed,
              sorted(set(committed) - set(ok)))

    # --- a port taken by another program ---------------------------------------
    stopped = tool.run("stop")
    run.check("stop stops every daemon", stopped.returncode == 0 and tool.live_processes() == [],
              stopped.stdout + stopped.stderr)
    for key, what in (("port", "the gateway's port"), ("mon_port", "the monitor's port")):
        with socket.socket() as squatter:
            # The gateway's own connections may linger in TIME_WAIT.
            squatter.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            squatter.bind(("127.0.0.1", state[key]))
            squatter.listen()
            refused = tool.run("start")
            line = one_line(refused)
            run.check(f"start with {what} taken fails with one line naming the port and the log",
                      refused.returncode == 1 and line is not None
                      and f"{what} 127.0.0.1:{state[key]} is taken by another program" in line
                      and f"(log: {tool.path('log', 'local-bucket.log')})" in line,
                      refused.stdout + refused.stderr)
            run.check(f"and with {what} taken nothing runs", tool.live_processes() == [],
                      tool.live_processes())
    freed = tool.run("start")
    run.check("once the port is free it starts again",
              freed.returncode == 0 and "started at " + state["endpoint"] in freed.stdout,
              freed.stdout + freed.stderr)
    ok, _ = served(s3, bucket, committed)
    run.check("and serves every object", ok == committed, sorted(set(committed) - set(ok)))

    outputs = "".join(d.stdout + d.stderr for d in (first, second, restarted, whole, freed))
    keys = tool.keys()
    run.check("no key is printed or logged",
              keys["secret_key"] not in outputs and keys["access_key"] not in outputs
              and tool.secrets_in_logs() == [], tool.secrets_in_logs())

    final = tool.run("stop")
    run.check("stop leaves no process of the local bucket",
              final.returncode == 0 and "stopped gateway, osd, mon" in final.stdout
              and tool.live_processes() == [], [final.stdout, tool.live_processes()])


if __name__ == "__main__":
    sys.exit(run_checks("tavilund-lb-faults-", body))
