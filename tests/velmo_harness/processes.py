"""The machine's process table, read from /proc."""

import os
import re

# WebKit's own processes, which the program starts and nobody waits for.
WEBKIT_PROCESS = re.compile(r"/webkit2gtk-[0-9.]+/WebKit\w+Process$")


def processes():
    """Every process on the machine: pid -> (state, parent pid, process group)."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        # The command name in parentheses may hold blanks; the fields after it are fixed.
        fields = stat[stat.rindex(")") + 2:].split()
        found[int(entry)] = (fields[0], int(fields[1]), int(fields[2]))
    return found


def descendants(pid):
    """The pids of every process below `pid`."""
    children = {}
    for child, (_, parent, _) in processes().items():
        children.setdefault(parent, []).append(child)
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def alive_in_group(pgid):
    """The processes of the process group `pgid` that have not ended."""
    return [pid for pid, (state, _, group) in processes().items()
            if group == pgid and state != "Z"]


def command_name(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().rstrip("\n")
    except OSError:
        return None


def webkit_processes_with(variable):
    """WebKit's processes that still run, and the sandbox around them, whose environment holds
    `variable` ("NAME=value"): they inherit the program's environment."""
    marker = variable.encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            exe = os.readlink("/proc/%s/exe" % entry)
            if not (WEBKIT_PROCESS.search(exe) or os.path.basename(exe) == "bwrap"):
                continue
            with open("/proc/%s/environ" % entry, "rb") as f:
                if marker in f.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            pass
    return found
