"""Setting up, starting and stopping the gateway."""
import json
import os
import signal
import subprocess
import time
import urllib.error
import urllib.request
import uuid

from .ceph_config import BLOCK_BYTES_MAX, BLOCK_BYTES_MIN, ENTITIES, ceph_conf, ceph_key, keyring
from .daemons import daemons, reap
from .files import (GIB, MIN_FREE_BYTES, ToolLog, check_writable, disk_full_text, free_bytes,
                    read_json, remove_tree, rotate, tail_mentions_full_disk, write_private)
from .net import answers, pick_free_port, port_is_free, signed_request
from .report import Fault, say

# The one bucket, region and user of the local bucket.
BUCKET = "tavilund-local"
REGION = "us-east-1"
USER_ID = "tavilund"
MON_TIMEOUT_S = 30
START_TIMEOUT_S = 120
STOP_TIMEOUT_S = 20
# How long a gateway whose daemons all run may take to answer before it
# counts as hung, and how long what is left of a broken one gets to stop.
ANSWER_GRACE_S = 15
LEFTOVER_STOP_S = 5


class Gateway:
    def __init__(self, paths):
        self.paths = paths
        self.log = ToolLog(paths.tool_log)
        self.daemons = daemons(paths)
        self.started = []  # daemons this call started, in order
        self.cluster = None  # the librados connection, once made

    # Commands --------------------------------------------------------------

    def run(self, argv, what, secret_output=False, timeout=60):
        """Runs a Ceph tool; its output goes to the tool log unless it holds
        a secret. Returns its standard output, or raises a Fault naming `what`."""
        self.log.line("run " + " ".join(argv))
        env = dict(os.environ, CEPH_CONF=self.paths.conf)
        try:
            done = subprocess.run(argv, capture_output=True, text=True, timeout=timeout, env=env,
                                  stdin=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            raise Fault(f"{what} did not finish within {timeout} s", self.paths.tool_log)
        except FileNotFoundError:
            raise Fault(f"{argv[0]} is not installed (run scripts/setup)")
        if not secret_output:
            for line in (done.stdout + done.stderr).splitlines():
                self.log.line("  " + line)
        if done.returncode != 0:
            if secret_output:
                for line in done.stderr.splitlines():
                    self.log.line("  " + line)
            raise Fault(f"{what} failed (exit status {done.returncode})", self.paths.tool_log)
        return done.stdout

    def mon_command(self, what, quiet=False, **command):
        """Runs one monitor command as the administrator (librados, one
        connection for the whole call); returns its output, or raises a Fault
        naming `what`."""
        if self.cluster is None:
            try:
                import rados  # python3-rados
            except ImportError:
                raise Fault("python3-rados is not installed (run scripts/setup)")

            self.cluster = rados.Rados(conffile=self.paths.conf, name="client.admin", conf={
                "client_mount_timeout": str(MON_TIMEOUT_S),
                "rados_mon_op_timeout": str(MON_TIMEOUT_S)})
            try:
                self.cluster.connect()
            except rados.Error as e:
                self.cluster = None
                self.check_started()
                raise Fault(f"the monitor did not answer ({e})", self.daemons[0].log)
        if not quiet:
            self.log.line("mon command " + command["prefix"])
        ret, out, status = self.cluster.mon_command(json.dumps(command), b"",
                                                    timeout=MON_TIMEOUT_S)
        if ret != 0:
            self.log.line(f"  {ret}: {status}")
            raise Fault(f"{what} failed ({status or ret})", self.paths.tool_log)
        return out

    def close(self):
        if self.cluster is not None:
            self.cluster.shutdown()
            self.cluster = None

    # Daemons ---------------------------------------------------------------

    def launch(self, d):
        rotate(d.log)
        out = open(d.out, "ab")
        env = dict(os.environ)
        # glibc's malloc keeps one arena per thread group by default; a few
        # are plenty for a desktop's load.
        env.setdefault("MALLOC_ARENA_MAX", "2")
        self.log.line("start " + " ".join(d.argv))
        try:
            d.proc = subprocess.Popen(d.argv, stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                                      env=env, start_new_session=True, cwd=self.paths.ceph)
        except FileNotFoundError:
            raise Fault(f"{d.program} is not installed (run scripts/setup)")
        finally:
            out.close()
        self.started.append(d)
        write_private(d.pid_file, f"{d.proc.pid}\n")

    def check_started(self):
        """Raises a Fault when a daemon this call started has exited."""
        for d in self.started:
            if d.proc is not None and d.proc.poll() is not None:
                if tail_mentions_full_disk(d.log) or free_bytes(self.paths.root) < MIN_FREE_BYTES:
                    raise Fault(f"{d.title} stopped: " + disk_full_text(self.paths), d.log)
                raise Fault(f"{d.title} exited while starting (exit status {d.proc.returncode})",
                            d.log)

    def wait(self, cond, what, log, deadline):
        while True:
            self.check_started()
            if cond():
                return
            if time.monotonic() > deadline:
                raise Fault(f"{what} within {START_TIMEOUT_S} s", log)
            time.sleep(0.1)

    def stop_daemon(self, d, pid, timeout=STOP_TIMEOUT_S):
        self.log.line(f"stop {d.key} (pid {pid})")
        for sig in (signal.SIGTERM, signal.SIGCONT):  # a stopped process must run to exit
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                break
        deadline = time.monotonic() + timeout
        while d.pid() == pid and time.monotonic() < deadline:
            reap(d)
            time.sleep(0.05)
        if d.pid() == pid:
            self.log.line(f"kill {d.key} (pid {pid}): still running after {timeout} s")
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            while d.pid() == pid:
                reap(d)
                time.sleep(0.05)
        reap(d)
        try:
            os.unlink(d.pid_file)
        except OSError:
            pass

    def stop_running(self, which=None, timeout=STOP_TIMEOUT_S):
        """Stops the running daemons of this gateway (by their pid files),
        the gateway first; returns the keys of those stopped."""
        stopped = []
        for d in reversed(self.daemons):
            if which is not None and d not in which:
                continue
            pid = d.pid()
            if pid is not None:
                self.stop_daemon(d, pid, timeout)
                stopped.append(d.key)
        return stopped

    def running(self):
        return {d.key: d.pid() for d in self.daemons}

    # Start -------------------------------------------------------------------

    def reuse_or_clear(self, state):
        """True when a complete, answering gateway runs already; otherwise
        stops whatever of it still runs (a half-started or broken one)."""
        pids = self.running()
        if not any(pids.values()):
            return False
        if state is None:
            # An unfinished first start left daemons behind: they hold no data.
            self.stop_running(timeout=LEFTOVER_STOP_S)
            return False
        if all(pids.values()):
            deadline = time.monotonic() + ANSWER_GRACE_S
            while time.monotonic() < deadline and all(self.running().values()):
                if answers(state["endpoint"]):
                    return True
                time.sleep(0.2)
        down = [d.key for d in self.daemons if self.running()[d.key] is None]
        what = ("not running: " + ", ".join(down)) if down else "it does not answer"
        say(f"the gateway was half started ({what}); stopping what is left of it")
        self.log.line(f"half started ({what}): stopping what runs")
        # Its committed data is safe, and a daemon whose peers are gone may
        # never finish a clean shutdown.
        self.stop_running(timeout=LEFTOVER_STOP_S)
        return False

    def start(self, t0):
        state = read_json(self.paths.state) if os.path.exists(self.paths.state) else None
        if self.reuse_or_clear(state):
            say(f"already running at {state['endpoint']} (bucket {state['bucket']})")
            return
        check_writable(self.paths)
        if free_bytes(self.paths.root) < MIN_FREE_BYTES:
            raise Fault(disk_full_text(self.paths) + "; nothing was started", self.paths.tool_log)
        if state is None:
            state = self.first_start()
            took = time.monotonic() - t0
            say(f"set up and started at {state['endpoint']} (bucket {state['bucket']}) "
                f"in {took:.1f} s")
        else:
            self.start_existing(state)
            took = time.monotonic() - t0
            say(f"started at {state['endpoint']} (bucket {state['bucket']}) in {took:.1f} s")
        self.log.line(f"running at {state['endpoint']} after {took:.1f} s")
        say(f"data in {self.paths.root}; stop it with: scripts/local-bucket stop")

    def check_ports(self, layout):
        for key, what in (("port", "the gateway's port"), ("mon_port", "the monitor's port")):
            port = layout[key]
            if not port_is_free(port):
                raise Fault(f"{what} 127.0.0.1:{port} is taken by another program; the local "
                            f"bucket keeps its address, so free that port and start again; "
                            f"nothing was started", self.paths.tool_log)

    def write_conf(self, layout):
        write_private(self.paths.conf, ceph_conf(self.paths, layout))

    def start_existing(self, state):
        for path in (self.paths.keys, self.paths.admin_keyring, self.paths.rgw_keyring):
            if not os.path.exists(path):
                raise Fault(f"{path} is missing: the local bucket's setup is damaged")
        self.check_ports(state)
        self.write_conf(state)
        deadline = time.monotonic() + START_TIMEOUT_S
        mon, osd, gateway = self.daemons
        self.launch(mon)
        self.launch(osd)
        self.wait_osd_up(osd, deadline)
        self.launch(gateway)
        self.wait(lambda: answers(state["endpoint"]), "the gateway did not answer", gateway.log,
                  deadline)

    def wait_osd_up(self, osd, deadline):
        """Waits until the monitor's map has this OSD process up. A gateway
        started before that may find the address of an OSD killed earlier in
        the map and wait out its back-off before it looks again."""
        def up():
            dump = json.loads(self.mon_command("reading the OSD map", quiet=True,
                                               prefix="osd dump", format="json"))
            for entry in dump.get("osds", []):
                if entry.get("osd") == 0 and entry.get("up") == 1:
                    addrs = entry.get("public_addrs", {}).get("addrvec", [])
                    return osd.proc.pid in [a.get("nonce") for a in addrs]
            return False
        self.wait(up, "the storage daemon did not come up", osd.log, deadline)

    def first_start(self):
        p = self.paths
        if os.path.exists(p.ceph):
            # What an unfinished first start left (its marker, no state file
            # yet) holds no member's data: begin again. Anything else is a
            # cluster whose state file went missing, and is kept.
            if not os.path.exists(p.setting_up):
                raise Fault(f"{p.state} is missing but the cluster in {p.ceph} is there; "
                            f"move that folder away to set up a new, empty local bucket")
            remove_tree(p.ceph)
        if os.path.exists(p.keys):
            os.unlink(p.keys)
        os.makedirs(p.ceph, mode=0o700)
        write_private(p.setting_up, "")
        for folder in (p.run, p.mon_data, p.osd_data, os.path.join(p.ceph, "rgw"),
                       os.path.join(p.ceph, "crash")):
            os.makedirs(folder, mode=0o700, exist_ok=True)
        wanted = os.environ.get("TAVILUND_LOCAL_BUCKET_PORT", "")
        if wanted and not (wanted.isdigit() and 0 < int(wanted) < 65536):
            raise Fault(f"TAVILUND_LOCAL_BUCKET_PORT={wanted} is no port number")
        port = int(wanted) if wanted else pick_free_port()
        mon_port = pick_free_port()
        while mon_port == port:
            mon_port = pick_free_port()
        free = free_bytes(p.root)
        layout = {
            "endpoint": f"http://127.0.0.1:{port}",
            "bucket": BUCKET,
            "region": REGION,
            "port": port,
            "mon_port": mon_port,
            "fsid": str(uuid.uuid4()),
            "block_bytes": max(BLOCK_BYTES_MIN, min(BLOCK_BYTES_MAX, free * 9 // 10 // GIB * GIB)),
        }
        self.check_ports(layout)
        self.write_conf(layout)
        deadline = time.monotonic() + START_TIMEOUT_S
        mon, osd, gateway = self.daemons

        # Every daemon's key is made here and given to the monitor's store
        # when it is created: no key travels on a command line.
        keys = {name: (ceph_key(), caps) for name, caps in ENTITIES.items()}
        mon_keyring = os.path.join(p.ceph, "mon.keyring")
        write_private(mon_keyring, keyring(keys))
        write_private(p.admin_keyring, keyring({"client.admin": keys["client.admin"]}))
        write_private(os.path.join(p.osd_data, "keyring"), keyring({"osd.0": keys["osd.0"]}))
        write_private(p.rgw_keyring, keyring({"client.rgw.a": keys["client.rgw.a"]}))
        monmap = os.path.join(p.ceph, "monmap")
        try:
            self.run(["monmaptool", "--create", "--fsid", layout["fsid"], "--addv", "a",
                      f"[v2:127.0.0.1:{mon_port}]", monmap], "creating the monitor map")
            self.run(["ceph-mon", "-c", p.conf, "--mkfs", "-i", "a", "--monmap", monmap,
                      "--keyring", mon_keyring], "creating the monitor's store")
        finally:
            # The monitor keeps its own copies in its store.
            for made in (monmap, mon_keyring):
                if os.path.exists(made):
                    os.unlink(made)
        self.launch(mon)

        osd_uuid = str(uuid.uuid4())
        self.mon_command("registering the OSD", prefix="osd new", uuid=osd_uuid, id=0)
        self.check_started()
        self.run(["ceph-osd", "-c", p.conf, "-i", "0", "--mkfs", "--osd-uuid", osd_uuid],
                 "creating the OSD's BlueStore")
        self.launch(osd)
        self.wait_osd_up(osd, deadline)

        # The gateway and its user; the user's keys come back on standard
        # output, never on a command line.
        self.launch(gateway)
        self.wait(lambda: answers(layout["endpoint"]), "the gateway did not answer", gateway.log,
                  deadline)
        created = json.loads(self.run(
            ["radosgw-admin", "-c", p.conf, "user", "create", f"--uid={USER_ID}",
             "--display-name=Tavilund local bucket"], "creating the gateway's user",
            secret_output=True))
        key = created["keys"][0]
        write_private(p.keys, json.dumps({"access_key": key["access_key"],
                                          "secret_key": key["secret_key"]}) + "\n")
        self.create_bucket(layout, key["access_key"], key["secret_key"])
        # The state file last: its presence marks a finished setup.
        write_private(p.state, json.dumps(layout, indent=2) + "\n")
        os.unlink(p.setting_up)
        return layout

    def create_bucket(self, layout, access_key, secret_key):
        request = signed_request("PUT", layout["endpoint"], "/" + layout["bucket"],
                                 layout["region"], access_key, secret_key)
        try:
            with urllib.request.urlopen(request, timeout=30):
                pass
        except urllib.error.HTTPError as e:
            if e.code != 409:  # already there (an earlier try)
                self.log.line(f"bucket creation answered HTTP {e.code}")
                raise Fault(f"creating the bucket failed (HTTP {e.code})", self.paths.tool_log)
        except OSError as e:
            raise Fault(f"creating the bucket failed ({e})", self.paths.tool_log)
