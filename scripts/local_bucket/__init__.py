"""scripts/local-bucket: a local test bucket on this machine, for trying
Tavilund without a storage account: one Ceph monitor, one OSD and one object
gateway (radosgw), bound to 127.0.0.1 only.

    scripts/local-bucket start     starts it (sets it up on the first start);
                                   a running one is reused
    scripts/local-bucket stop      stops the daemons it started
    scripts/local-bucket status    endpoint, bucket and whether it answers
                                   (--json: the same as one JSON object)

Everything lives in $XDG_DATA_HOME/tavilund/local-bucket/ (default
~/.local/share/tavilund/local-bucket/), created 0700:

    gateway.json   the state file the application reads: endpoint, bucket,
                   region (and the cluster's own ports and identity)
    keys.json      the gateway user's access and secret key, generated on the
                   first start, 0600
    ceph/          the cluster: configuration, keyrings, the monitor's store,
                   the OSD's BlueStore on a sparse file, pid files
    log/           the daemons' logs and this tool's own (local-bucket.log)

The data survives restarts and a kill -9 of every daemon: BlueStore commits a
write before the gateway acknowledges it. The gateway keeps its port once
chosen (a workspace saves the endpoint); TAVILUND_LOCAL_BUCKET_PORT picks it
on the first start. Exit status: 0 done (status: answers), 1 failed (one line
on standard error says what, and where the log is), 3 status: not answering.
Keys are never printed or logged, and never put on a command line.

Modules: cli (the commands), gateway (set-up, start, stop), daemons,
ceph_config (ceph.conf, users and keys), files (the folder and its files), net
(ports, the gateway's answer, SigV4), report (what is printed, Fault).
"""
