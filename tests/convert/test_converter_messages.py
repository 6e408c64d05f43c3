"""Where the converters' progress and summaries go when called from Python: to
whatever sys.stdout is at the time (a notebook cell, redirect_stdout), never
around it to file descriptor 1; quiet=True prints nothing; a missing or failing
sys.stdout never fails a conversion, and a Ctrl-C raised while writing is not
lost. The command line prints them on stderr."""

import contextlib
import io
import subprocess
import sys

import numpy as np
import pytest

import vornet

# converter: (writes its input, converts in to out with the given keywords)
CONVERTERS = {
    "convert_csv_to_vne": ("0,1\n1,2\n", lambda i, o, **kw: vornet.convert_csv_to_vne(i, o, **kw)),
    "convert_csv_to_vnd": ("0,1.5\n1,2\n",
                           lambda i, o, **kw: vornet.convert_csv_to_vnd(i, o, "float32", **kw)),
    "convert_edge_list": ("a b\nb c\n", lambda i, o, **kw: vornet.convert_edge_list(i, o, **kw)),
}


def run(tmp_path, name, **keywords):
    text, convert = CONVERTERS[name]
    (tmp_path / "in").write_text(text)
    convert(tmp_path / "in", tmp_path / "out", **keywords)


class Recorder(io.StringIO):
    """A sys.stdout that notes each write and flush."""

    def __init__(self):
        super().__init__()
        self.calls = []

    def write(self, text):
        self.calls.append("write")
        return super().write(text)

    def flush(self):
        self.calls.append("flush")


@pytest.mark.parametrize("name", CONVERTERS)
def test_messages_go_through_sys_stdout(tmp_path, capfd, name):
    run(tmp_path, name)
    at_fd = capfd.readouterr().out
    out = Recorder()
    with contextlib.redirect_stdout(out):
        run(tmp_path, name)
    # The same text, none of it at file descriptor 1, each message flushed as
    # it is written (a progress line ending in \r shows at once).
    assert out.getvalue() == at_fd and at_fd
    assert capfd.readouterr().out == ""
    assert out.calls == ["write", "flush"] * (len(out.calls) // 2)


@pytest.mark.parametrize("name", CONVERTERS)
def test_quiet_prints_nothing(tmp_path, capfd, name):
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        run(tmp_path, name, quiet=True)
    assert out.getvalue() == "" and capfd.readouterr().out == ""
    assert (tmp_path / "out").stat().st_size > 0


class Broken:
    def write(self, text):
        raise OSError("closed")

    def flush(self):
        raise ValueError("closed")


@pytest.mark.parametrize("stdout", [None, Broken()], ids=["none", "broken"])
@pytest.mark.parametrize("name", CONVERTERS)
def test_no_stdout_never_fails_a_conversion(tmp_path, monkeypatch, capfd, name, stdout):
    monkeypatch.setattr(sys, "stdout", stdout)
    run(tmp_path, name)
    assert (tmp_path / "out").stat().st_size > 0
    assert capfd.readouterr().out == ""


class Interrupting(io.StringIO):
    def write(self, text):
        raise KeyboardInterrupt


@pytest.mark.parametrize("name", CONVERTERS)
def test_ctrl_c_while_writing_is_not_lost(tmp_path, name):
    with pytest.raises(KeyboardInterrupt):
        with contextlib.redirect_stdout(Interrupting()):
            run(tmp_path, name)
            sum(range(1000))  # a pending interrupt is raised by now


def test_edge_arrays_take_quiet(tmp_path, capfd):
    vornet.convert_edge_arrays(np.array([[0, 1], [1, 2]]), tmp_path / "g.vne", quiet=True)
    vornet.convert_edge_arrays(np.array([[0, 1], [1, 2]]), tmp_path / "g.vne")
    assert capfd.readouterr().out == ""


@pytest.mark.parametrize("command, text, quiet", [
    ("convert-edges", "a b\nb c\n", False), ("convert-edges", "a b\nb c\n", True),
    ("convert-features", "0,1.5\n", False), ("convert-features", "0,1.5\n", True),
])
def test_command_line_progress_on_stderr(tmp_path, command, text, quiet):
    (tmp_path / "in").write_text(text)
    extra = (["--dtype", "float32"] if command == "convert-features" else []) + \
        (["--quiet"] if quiet else [])
    r = subprocess.run([sys.executable, "-m", "vornet_cli", command, str(tmp_path / "in"),
                        str(tmp_path / "out"), *extra], capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    assert r.stdout == ""
    assert (r.stderr == "") == quiet
