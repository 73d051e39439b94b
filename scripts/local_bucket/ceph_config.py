"""The cluster's configuration and keys: ceph.conf (written at every
start), the users with their capabilities, cephx secrets and keyrings."""
import base64
import os
import struct
import time

from .files import GIB

# The OSD's nominal size (a sparse file: only written data takes room),
# bounded by the free space at creation so that the cluster's own "full"
# ratios come before the disk's.
BLOCK_BYTES_MAX = 64 * GIB
BLOCK_BYTES_MIN = 2 * GIB
# The cluster's users and what each may do.
ENTITIES = {
    "mon.": {"mon": "allow *"},
    "client.admin": {"mon": "allow *", "osd": "allow *", "mgr": "allow *"},
    "osd.0": {"mon": "allow profile osd", "mgr": "allow profile osd", "osd": "allow *"},
    "client.rgw.a": {"mon": "allow rw", "osd": "allow rwx"},
}


def ceph_key():
    """A new cephx secret: an AES key of 16 random bytes after its header
    (type 1, creation time, length), in Base64."""
    now = time.time()
    header = struct.pack("<HIIH", 1, int(now), int(now % 1 * 1e9), 16)
    return base64.b64encode(header + os.urandom(16)).decode()


def keyring(entries):
    """The keyring text for {name: (key, caps)}."""
    out = []
    for name, (key, caps) in entries.items():
        out.append(f"[{name}]\n\tkey = {key}\n")
        out += [f'\tcaps {kind} = "{cap}"\n' for kind, cap in caps.items()]
    return "".join(out)


def ceph_conf(paths, layout):
    c = paths.ceph
    rocksdb = ",".join([
        "compression=kNoCompression", "max_write_buffer_number=2",
        "min_write_buffer_number_to_merge=1", "recycle_log_file_num=2",
        "write_buffer_size=16777216", "writable_file_max_buffer_size=0",
        "compaction_readahead_size=2097152", "max_background_compactions=1",
        "max_total_wal_size=67108864"])
    return f"""# Written by scripts/local-bucket at every start; edits are replaced.
[global]
fsid = {layout["fsid"]}
mon host = [v2:127.0.0.1:{layout["mon_port"]}]
mon initial members = a
public addr = 127.0.0.1
cluster addr = 127.0.0.1
auth cluster required = cephx
auth service required = cephx
auth client required = cephx
auth allow insecure global id reclaim = false
keyring = {paths.admin_keyring}
run dir = {paths.run}
admin socket =
pid file =
crash dir = {c}/crash
log file = {paths.logs}/$name.log
log to syslog = false
mon cluster log to file = false
debug ms = 0/0
osd pool default size = 1
osd pool default min size = 1
osd pool default pg num = 8
osd pool default pgp num = 8
osd crush chooseleaf type = 0
mon allow pool size one = true
mon warn on pool no redundancy = false
mon data avail warn = 2
mon data avail crit = 1
# One node: commits need no batching window.
paxos propose interval = 0.1
[mon]
mon data = {paths.mon_data}
[osd]
osd data = {paths.osd_data}
keyring = {paths.osd_data}/keyring
osd objectstore = bluestore
bluestore block create = true
bluestore block size = {layout["block_bytes"]}
bluestore fsck on mkfs = false
# Caches sized for a desktop, not a storage server.
bluestore cache autotune = false
bluestore cache size = 67108864
bluestore rocksdb options = {rocksdb}
debug rocksdb = 0/5
debug bluefs = 0/5
osd op num shards = 1
osd op num threads per shard = 2
osd min pg log entries = 100
osd max pg log entries = 500
[client.rgw.a]
keyring = {paths.rgw_keyring}
rgw data = {c}/rgw
rgw frontends = beast endpoint=127.0.0.1:{layout["port"]} tcp_nodelay=1
rgw dns name = 127.0.0.1
rgw thread pool size = 32
# After a crash the OSD comes back at a new address: look for it often.
objecter tick interval = 1
# Little in memory either: a crash dumps what is kept there into the log.
debug rgw = 0/1
log file = {paths.logs}/rgw.log
"""
