"""The machine's processes, read through psutil: a process of the program, its children, its
memory and its environment."""

import os
import re

import psutil

# WebKit's own processes, which the program starts and nobody waits for.
WEBKIT_PROCESS = re.compile(r"/webkit2gtk-[0-9.]+/WebKit\w+Process$")


def _process(pid):
    try:
        return psutil.Process(pid)
    except psutil.Error:
        return None


def alive(pid):
    """Whether `pid` runs: it exists and has not ended (a zombie has)."""
    process = _process(pid)
    try:
        return process is not None and process.status() != psutil.STATUS_ZOMBIE
    except psutil.Error:
        return False


def descendants(pid):
    """The pids of every process below `pid`, found through their parent pids (WebKit's sandbox
    starts its processes in sessions and process groups of their own)."""
    process = _process(pid)
    try:
        return [child.pid for child in process.children(recursive=True)] if process else []
    except psutil.Error:
        return []


def alive_in_group(pgid):
    """The processes of the process group `pgid` that have not ended."""
    found = []
    for process in psutil.process_iter(["status"]):
        try:
            if process.info["status"] != psutil.STATUS_ZOMBIE and \
                    os.getpgid(process.pid) == pgid:
                found.append(process.pid)
        except (OSError, psutil.Error):
            pass
    return found


def command_name(pid):
    """The process's name (the full one when the kernel's is cut short), or None once it has
    ended."""
    process = _process(pid)
    try:
        return process.name() if process else None
    except psutil.Error:
        return None


def rss_kib(pid):
    """The process's resident size in KiB; None once it has ended."""
    process = _process(pid)
    try:
        return process.memory_info().rss // 1024 if process else None
    except psutil.Error:
        return None


def peak_rss_kib(pid):
    """The largest resident size the process has had, in KiB (the kernel's VmHWM, which psutil
    does not give); None once it has ended."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def proportional_and_private_kib(pid):
    """The process's proportional set size (its private pages and its share of every page it
    shares) and its private pages alone, in KiB; None once it has ended. A process whose memory
    this process may not read raises PermissionError."""
    process = _process(pid)
    if process is None:
        return None
    try:
        memory = process.memory_full_info()
    except psutil.AccessDenied as e:
        raise PermissionError(str(e)) from e
    except psutil.Error:
        return None
    return memory.pss // 1024, memory.uss // 1024


def total_memory_bytes():
    """The machine's memory."""
    return psutil.virtual_memory().total


def webkit_processes_with(variable):
    """WebKit's processes that still run, and the sandbox around them, whose environment holds
    `variable` ("NAME=value"): they inherit the program's environment."""
    name, _, value = variable.partition("=")
    found = []
    for process in psutil.process_iter():
        try:
            exe = process.exe()
            if not (WEBKIT_PROCESS.search(exe) or os.path.basename(exe) == "bwrap"):
                continue
            if process.environ().get(name) == value:
                found.append(process.pid)
        except psutil.Error:
            pass
    return found
