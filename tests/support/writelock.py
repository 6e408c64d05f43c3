"""The one-writer lock as the converters and `vornet walk` take it: an abstract
Unix socket whose name stands for the resolved target, named by the engine.
Tests hold it to play another writer, and look for it to see a write in
flight."""

import os
import socket

import vornet


def lock_name(path) -> str:
    return vornet._write_lock_name(os.fspath(path))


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
