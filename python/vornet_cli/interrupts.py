"""Ctrl-C and SIGTERM: how a stopped command ends, and what it reports when
its output was already replaced before the signal came."""

import os
import signal
import sys
import threading


class Terminated(BaseException):
    """SIGTERM, raised like KeyboardInterrupt so that the output is abandoned cleanly."""


def _raise_terminated(signum, frame):
    raise Terminated


def _file_state(path):
    """What tells a replaced file from the one that was there before."""
    if path is None:
        return None
    try:
        st = os.stat(path)
    except OSError:
        return None
    return st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns, st.st_ctime_ns


def _exit_if_threads_linger(code):
    """Ends the process at once when a library's worker threads still run
    (gensim's trainers, stopped mid-epoch): the interpreter would wait for them
    to finish their work before exiting, long after the outcome was decided."""
    if any(t.is_alive() and not t.daemon and t is not threading.main_thread()
           for t in threading.enumerate()):
        sys.stdout.flush()
        sys.stderr.flush()
        os._exit(code)


def _stopped(e, state):
    what, code = ("interrupted", 130) if isinstance(e, KeyboardInterrupt) else \
        ("terminated", 128 + signal.SIGTERM)
    output = state["output"]
    # A command that finished before it saw the signal has replaced its output:
    # report what happened, not a stop.
    if output is None or _file_state(output) == state["before"]:
        print(f"vornet: {what}", file=sys.stderr)
        return code
    print(f"vornet: {what} after {output} was complete", file=sys.stderr)
    return 0
