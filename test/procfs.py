"""Figures of a running process from /proc, for the tests' helpers and
the benchmark.  A thread is named by its id as a string, as listed in
/proc/PID/task."""
import os


def _path(pid, tid, name):
    if tid is None:
        return '/proc/%d/%s' % (pid, name)
    return '/proc/%d/task/%s/%s' % (pid, tid, name)


def status(pid, tid=None):
    """The fields of the process's (or thread's) status file, each name
    with its first word: {'VmRSS': '1234', 'State': 'S', ...}."""
    fields = {}
    with open(_path(pid, tid, 'status')) as f:
        for line in f:
            name, _, value = line.partition(':')
            words = value.split()
            fields[name] = words[0] if words else ''
    return fields


def status_kb(pid, field):
    """A figure of the status file in kB (VmHWM, VmRSS, ...)."""
    return int(status(pid)[field])


def state(pid):
    """The one-letter state of the stat file: R, S, T, ..."""
    with open(_path(pid, None, 'stat')) as f:
        # After the name, which may hold spaces and parentheses.
        return f.read().rsplit(')', 1)[1].split()[0]


def threads(pid):
    """The ids of the process's threads."""
    return os.listdir('/proc/%d/task' % pid)


def thread_name(pid, tid):
    with open(_path(pid, tid, 'comm')) as f:
        return f.read().strip()


def thread_cpu_ns(pid, tid):
    """CPU time the thread has run, user and system, in ns."""
    with open(_path(pid, tid, 'schedstat')) as f:
        return int(f.read().split()[0])


def thread_switches(pid, tid):
    """Context switches of the thread, voluntary and not."""
    fields = status(pid, tid)
    return int(fields['voluntary_ctxt_switches']) + int(fields['nonvoluntary_ctxt_switches'])


def cpu_ns(pid):
    """CPU time of all the process's threads that still run, in ns."""
    total = 0
    for tid in threads(pid):
        try:
            total += thread_cpu_ns(pid, tid)
        except FileNotFoundError:  # the thread has ended
            pass
    return total


def resident_by_file(pid):
    """Resident kB per mapped file (by base name; anonymous memory as
    [anon])."""
    out = {}
    name = None
    with open(_path(pid, None, 'smaps')) as f:
        for line in f:
            fields = line.split()
            if not fields[0].endswith(':'):
                name = os.path.basename(fields[5]) if len(fields) > 5 else '[anon]'
            elif fields[0] == 'Rss:':
                out[name] = out.get(name, 0) + int(fields[1])
    return out
