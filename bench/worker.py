"""One measured case in its own process, so that its peak memory is its own.

Started by the harness as `python worker.py SPEC_JSON`. It sets the case up,
warms it (JIT compilation for the numba-based peers happens here and is timed
separately), answers "ready", then runs the measured operation once for each
"run" line on stdin, answering one JSON line per run, and leaves on "exit".
The protocol uses a private copy of fd 1: fd 1 itself is sent to /dev/null,
since vornet's converters print progress there.
"""

import json
import os
import sys
import time
import traceback

proto = os.fdopen(os.dup(1), "w", buffering=1)
_null = os.open(os.devnull, os.O_WRONLY)
os.dup2(_null, 1)
os.close(_null)
sys.stdout = open(os.devnull, "w")  # noqa: SIM115 (open for the whole run)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import cases  # noqa: E402


def send(msg):
    proto.write(json.dumps(msg) + "\n")
    proto.flush()


def vm_hwm_kb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return None


def vm_rss_kb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return None


def main():
    try:
        t0 = time.perf_counter()
        case = cases.make(json.loads(sys.argv[1]))
        info = case.setup() or {}
        setup_s = time.perf_counter() - t0
        t0 = time.perf_counter()
        case.warm()
        warm_s = time.perf_counter() - t0
    except cases.Skip as e:
        send({"skip": str(e)})
        return
    except Exception as e:  # reported in the table, not fatal to the run
        send({"error": f"{type(e).__name__}: {e}", "trace": traceback.format_exc()})
        return
    send({"ready": True, "setup_s": setup_s, "warm_s": warm_s, "rss_ready_kb": vm_rss_kb(),
          "info": info})
    for line in sys.stdin:
        cmd = line.strip()
        if cmd == "run":
            try:
                t0 = time.perf_counter()
                extra = case.run() or {}
                seconds = time.perf_counter() - t0
                if "seconds" in extra:  # cases that time an inner part themselves
                    seconds = extra.pop("seconds")
                send({"seconds": seconds, **extra})
            except Exception as e:
                send({"error": f"{type(e).__name__}: {e}", "trace": traceback.format_exc()})
                return
        elif cmd == "exit":
            send({"vm_hwm_kb": vm_hwm_kb()})
            return


if __name__ == "__main__":
    main()
