"""What the test process itself holds, read from /proc: the files it has
mapped and the descriptors it has open."""

import os


def mapped(path):
    """True when a file at `path` is mapped into this process."""
    with open("/proc/self/maps") as maps:
        return any(line.rstrip().endswith(str(path)) for line in maps)


def open_fds():
    """The numbers of this process's open descriptors, sorted as text."""
    return sorted(os.listdir("/proc/self/fd"))
