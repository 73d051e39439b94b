"""The local bucket's folder: where things are, private files, the
tool's own log, free space, and the checks that the folder can be written."""
import datetime
import errno
import fcntl
import json
import os

from .report import Fault

MIB = 1024 * 1024
GIB = 1024 * MIB
# Below this much free space nothing is started: the monitor's and the OSD's
# stores need room to commit, and a full disk stops them mid-write.
MIN_FREE_BYTES = 256 * MIB
LOG_ROTATE_BYTES = 16 * MIB


def data_home():
    xdg = os.environ.get("XDG_DATA_HOME", "")
    if xdg.startswith("/"):
        return xdg
    return os.path.join(os.path.expanduser("~"), ".local", "share")


class Paths:
    def __init__(self, root):
        self.root = root
        self.state = os.path.join(root, "gateway.json")
        self.keys = os.path.join(root, "keys.json")
        self.lock = os.path.join(root, ".lock")
        self.ceph = os.path.join(root, "ceph")
        self.conf = os.path.join(self.ceph, "ceph.conf")
        self.setting_up = os.path.join(self.ceph, ".setting-up")
        self.run = os.path.join(self.ceph, "run")
        self.admin_keyring = os.path.join(self.ceph, "admin.keyring")
        self.rgw_keyring = os.path.join(self.ceph, "rgw.keyring")
        self.mon_data = os.path.join(self.ceph, "mon.a")
        self.osd_data = os.path.join(self.ceph, "osd.0")
        self.logs = os.path.join(root, "log")
        self.tool_log = os.path.join(self.logs, "local-bucket.log")


class ToolLog:
    """This tool's own log: each step and each command's output, never a key."""

    def __init__(self, path):
        self.path = path

    def line(self, text):
        stamp = datetime.datetime.now().isoformat(timespec="milliseconds")
        try:
            with open(self.path, "a") as f:
                f.write(f"{stamp} {text}\n")
        except OSError:
            pass


def write_private(path, data):
    """Replaces `path` with `data` (0600) through a temporary file and a rename."""
    tmp = f"{path}.{os.getpid()}.tmp"
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    try:
        with os.fdopen(fd, "w") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.rename(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


def read_json(path):
    with open(path) as f:
        return json.load(f)


def free_bytes(folder):
    st = os.statvfs(folder)
    return st.f_bavail * st.f_frsize


def remove_tree(path):
    for top, dirs, files in os.walk(path, topdown=False):
        for name in files:
            os.unlink(os.path.join(top, name))
        for name in dirs:
            full = os.path.join(top, name)
            if os.path.islink(full):
                os.unlink(full)
            else:
                os.rmdir(full)
    os.rmdir(path)


def rotate(log):
    try:
        if os.path.getsize(log) > LOG_ROTATE_BYTES:
            os.replace(log, log + ".1")
    except OSError:
        pass


def tail_mentions_full_disk(log):
    try:
        with open(log, "rb") as f:
            f.seek(0, os.SEEK_END)
            f.seek(max(0, f.tell() - 64 * 1024))
            tail = f.read().decode(errors="replace")
    except OSError:
        return False
    return ("No space left on device" in tail
            or "reached critical levels of available space" in tail)


def disk_full_text(paths):
    return (f"the disk holding {paths.root} is full "
            f"({free_bytes(paths.root) // MIB} MiB free; the local bucket needs "
            f"{MIN_FREE_BYTES // MIB} MiB)")


def unwritable(paths, e):
    reason = "the disk is full" if e.errno == errno.ENOSPC else (e.strerror or str(e))
    return Fault(f"cannot write the data folder {paths.root}: {reason}; nothing was started")


def prepare(paths):
    """Creates the data folder (0700) and its log folder."""
    try:
        os.makedirs(paths.root, mode=0o700, exist_ok=True)
        os.makedirs(paths.logs, mode=0o700, exist_ok=True)
    except OSError as e:
        raise unwritable(paths, e)


def check_writable(paths):
    probe = os.path.join(paths.root, f".write-check.{os.getpid()}")
    try:
        with open(probe, "w") as f:
            f.write("ok")
            f.flush()
            os.fsync(f.fileno())
    except OSError as e:
        raise unwritable(paths, e)
    finally:
        try:
            os.unlink(probe)
        except OSError:
            pass


class Locked:
    """One start or stop at a time for one data folder."""

    def __init__(self, paths):
        self.paths = paths
        self.path = paths.lock

    def __enter__(self):
        try:
            self.fd = os.open(self.path, os.O_RDONLY | os.O_CREAT, 0o600)
        except OSError as e:
            raise unwritable(self.paths, e)
        fcntl.flock(self.fd, fcntl.LOCK_EX)
        return self

    def __exit__(self, *exc):
        os.close(self.fd)
