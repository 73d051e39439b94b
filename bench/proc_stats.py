"""The kernel's figures of running processes, from /proc/PID/stat."""
import os


def stat_of(pid):
    """(command name, the fields after it) of a process, or None once it has
    gone. The fields count from the state: [1] is the parent, [2] the process
    group, [11] and [12] the user and system time in clock ticks."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            text = stat.read()
    except OSError:
        return None
    name, _, rest = text.partition("(")[2].rpartition(")")
    return name, rest.split()


def processes():
    """(pid, command name, fields) of every process."""
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            found = stat_of(int(entry))
            if found is not None:
                yield int(entry), found[0], found[1]


def cpu_seconds(pids):
    """The CPU time the processes have used so far, together."""
    ticks = 0
    for pid in pids:
        found = stat_of(pid)
        if found is not None:
            ticks += int(found[1][11]) + int(found[1][12])
    return ticks / os.sysconf("SC_CLK_TCK")
