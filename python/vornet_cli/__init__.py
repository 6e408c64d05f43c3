"""The `vornet` command line: convert CSV files, inspect graph and feature files,
and write random walks for every node of a graph, in bounded memory.

Here: the parser that gathers the commands (each in its own module, with its
options) and main(), which runs one and turns its outcome into an exit status."""

import argparse
import signal
import sys

from .common import CliError, _vornet
from .interrupts import Terminated, _exit_if_threads_linger, _file_state, _raise_terminated, _stopped

try:
    from . import convert, embed, info, walk
except KeyboardInterrupt:  # Ctrl-C while the command starts up (numpy's import, mostly)
    sys.stderr.write("vornet: interrupted\n")
    sys.exit(130)


class _Version(argparse.Action):
    """--version, importing the module only when asked."""

    def __init__(self, option_strings, dest, help=None):
        super().__init__(option_strings, dest, nargs=0, default=argparse.SUPPRESS, help=help)

    def __call__(self, parser, namespace, values, option_string=None):
        print(f"vornet {_vornet().__version__}")
        parser.exit()


def build_parser():
    parser = argparse.ArgumentParser(
        prog="vornet",
        description="Random walks and neighbour samples from memory-mapped graph files.",
    )
    parser.add_argument("--version", action=_Version, help="print the version and exit")
    sub = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    convert.add_parsers(sub)
    info.add_parser(sub)
    walk.add_parser(sub)
    embed.add_parser(sub)
    return parser


def main(argv=None):
    """Runs one command; returns its exit status. With argv None (the command
    line itself) a Ctrl-C at any moment, start-up and exit included, ends in
    130 and "vornet: interrupted" (or 0 once the output was replaced)."""
    state = {"output": None, "before": None}
    try:
        code = _run(argv, state)
    except (KeyboardInterrupt, Terminated) as e:
        code = _stopped(e, state)
        _exit_if_threads_linger(code)
    if argv is None:
        # The outcome is decided: a Ctrl-C while the interpreter exits must not
        # turn it into a traceback and another status.
        signal.signal(signal.SIGINT, signal.SIG_IGN)
    return code


def _run(argv, state):
    args = build_parser().parse_args(argv)
    output = getattr(args, "output", None) or getattr(args, "out", None)
    state["before"] = _file_state(output)
    state["output"] = output
    # A walk notices SIGTERM between batches and abandons its output; a conversion
    # keeps the default action, which ends it at once.
    handle_term = args.run is walk.walk
    if handle_term:
        previous = signal.signal(signal.SIGTERM, _raise_terminated)
    try:
        args.run(args)
    except CliError as e:
        print(f"vornet: error: {e}", file=sys.stderr)
        return e.code
    except ValueError as e:
        # The engine refused the input.
        print(f"vornet: error: {e}", file=sys.stderr)
        return 2
    except (RuntimeError, OSError, MemoryError) as e:
        print(f"vornet: error: {e}", file=sys.stderr)
        return 1
    finally:
        if handle_term:
            signal.signal(signal.SIGTERM, previous)
    return 0
