"""The gateway's three daemons: their command lines, pid files and logs."""
import os


class Daemon:
    """One daemon of the gateway: its program, arguments and pid file."""

    def __init__(self, paths, key, title, program, args, log_name):
        self.key = key
        self.title = title
        self.program = program
        self.argv = [program, "-c", paths.conf, *args, "-f"]
        self.pid_file = os.path.join(paths.run, key + ".pid")
        self.log = os.path.join(paths.logs, log_name)
        self.out = os.path.join(paths.logs, key + ".out")
        self.conf = paths.conf
        self.proc = None  # when started by this call

    def pid(self):
        """The pid of this daemon when it runs (its pid file names a live
        process of this program on this cluster's configuration), else None."""
        try:
            with open(self.pid_file) as f:
                pid = int(f.read().strip())
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
            with open(f"/proc/{pid}/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except (OSError, ValueError, IndexError):
            return None
        if state in ("Z", "X"):
            return None
        if not argv or os.path.basename(argv[0].decode(errors="replace")) != self.program:
            return None
        return pid if self.conf.encode() in argv else None


def daemons(paths):
    return [
        Daemon(paths, "mon", "the monitor (ceph-mon)", "ceph-mon", ["-i", "a"], "mon.a.log"),
        Daemon(paths, "osd", "the storage daemon (ceph-osd)", "ceph-osd", ["-i", "0"], "osd.0.log"),
        Daemon(paths, "gateway", "the object gateway (radosgw)", "radosgw", ["-n", "client.rgw.a"],
               "rgw.log"),
    ]


def reap(d):
    if d.proc is not None:
        d.proc.poll()
