"""The one-writer lock as the converters and `vornet walk` take it: an abstract
Unix socket whose name stands for the resolved target (its folder's device and
inode, and the FNV-1a hash of its name). Tests hold it to play another writer,
and look for it to see a write in flight."""

import os
import socket


def fnv1a64(data: bytes) -> int:
    h = 0xcbf29ce484222325
    for byte in data:
        h = ((h ^ byte) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return h


def lock_name(path) -> str:
    # realpath follows symlinks at the final component too, and gives the
    # pointed-at path for a dangling one.
    folder, name = os.path.split(os.path.realpath(os.fspath(path)))
    st = os.stat(folder)
    return f"vornet-write-lock/{st.st_dev:x}/{st.st_ino:x}/{fnv1a64(os.fsencode(name)):016x}"


def hold(path):
    """Binds the lock of `path`; the caller closes the returned socket to let go.
    Raises OSError (EADDRINUSE) when a writer holds it."""
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        sock.bind("\0" + lock_name(path))
    except BaseException:
        sock.close()
        raise
    return sock


def is_being_written(path) -> bool:
    """Looks the lock up in the kernel's list of bound sockets; binding it to
    find out would hold it for a moment, and refuse a writer that came then."""
    wanted = "@" + lock_name(path)
    with open("/proc/net/unix") as sockets:
        return any(line.rstrip("\n").endswith(" " + wanted) for line in sockets)
