"""The converters against what surrounds them: inputs that are missing or not
regular files, outputs that cannot be created, and a disk that fills up. A
conversion that could hang or die of a signal runs in a child interpreter with
a timeout, so that it fails the test instead of the run."""

import os
import subprocess
import sys
import textwrap

import pytest
from support.featurefiles import feature_bytes
from support.graphfiles import graph_bytes

import vornet

TIMEOUT = 60

# (converter, the error when the input cannot be read as a table, the arguments after the paths)
CONVERTERS = {
    "edges": ("convert_csv_to_vne", "Could not open CSV", ""),
    "features": ("convert_csv_to_vnd", "Could not open file: {csv}", ", vornet.INT64"),
}
PREVIOUS = {"edges": graph_bytes([[1], [0]]), "features": feature_bytes([[5]], 1)}
OPEN = {"edges": vornet.Graph, "features": vornet.FeatureStore}
# What a converter prints before it finds that it cannot read its input.
PRINTED_BEFORE_READING = {"edges": "Starting Conversion: {csv}\n", "features": ""}


def convert_here(converter, csv, out):
    """Runs one conversion in this process, for failures that come at once."""
    name, _, extra = CONVERTERS[converter]
    args = (vornet.INT64,) if extra else ()
    getattr(vornet, name)(csv, out, *args)


def convert_in_child(converter, csv, out, limit=None):
    """Runs one conversion in a fresh interpreter; returns its completed process.
    The child prints the error's type and message, or "ok"."""
    name, _, extra = CONVERTERS[converter]
    code = textwrap.dedent(f"""
        import resource, signal, sys
        import vornet
        limit = {limit!r}
        if limit is not None:
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.RLIM_INFINITY))
        try:
            vornet.{name}({csv!r}, {out!r}{extra})
        except Exception as e:
            print("error:", type(e).__name__, e)
        else:
            print("ok")
    """)
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=TIMEOUT)


def last_line(result):
    assert result.returncode == 0, f"child died: {result.returncode} {result.stderr}"
    return result.stdout.strip().splitlines()[-1]


@pytest.mark.parametrize("converter", CONVERTERS)
@pytest.mark.parametrize("kind", ["fifo", "folder", "/dev/zero", "/dev/null"])
def test_input_that_is_not_a_regular_file_is_refused(tmp_path, converter, kind):
    # A fifo without a writer would block the open for ever, and /dev/zero
    # would be read without end; neither can be read twice from its start.
    if kind == "fifo":
        csv = str(tmp_path / "input.csv")
        os.mkfifo(csv)
    elif kind == "folder":
        csv = str(tmp_path / "input.csv")
        os.mkdir(csv)
    else:
        csv = kind
    out = tmp_path / "out.bin"
    out.write_bytes(PREVIOUS[converter])
    message = CONVERTERS[converter][1].format(csv=csv)
    assert last_line(convert_in_child(converter, csv, str(out))) == f"error: RuntimeError {message}"
    assert out.read_bytes() == PREVIOUS[converter]
    left = ["input.csv", "out.bin"] if kind in ("fifo", "folder") else ["out.bin"]
    assert sorted(os.listdir(tmp_path)) == left


@pytest.mark.parametrize("converter", CONVERTERS)
@pytest.mark.parametrize("csv_name, out_name, fails_at", [
    ("missing.csv", "out.bin", "input"),
    ("folder", "out.bin", "input"),
    ("input.csv", "nowhere/out.bin", "No such file or directory"),
    ("input.csv", "folder", "not a regular file"),
])
def test_failed_conversion_leaves_everything_as_it_was(tmp_path, capfd, converter, csv_name,
                                                      out_name, fails_at):
    (tmp_path / "input.csv").write_text("0,1\n")
    (tmp_path / "folder").mkdir()
    (tmp_path / "folder" / "inside").write_text("x")
    (tmp_path / "out.bin").write_bytes(PREVIOUS[converter])
    csv = str(tmp_path / csv_name)
    capfd.readouterr()
    with pytest.raises(RuntimeError) as error:
        convert_here(converter, csv, str(tmp_path / out_name))
    cannot_read = CONVERTERS[converter][1].format(csv=csv)
    cannot_write = f"Failed to create file: {tmp_path / out_name}: {fails_at}"
    assert str(error.value) == (cannot_read if fails_at == "input" else cannot_write)
    assert sorted(os.listdir(tmp_path)) == ["folder", "input.csv", "out.bin"]
    assert os.listdir(tmp_path / "folder") == ["inside"]
    assert (tmp_path / "out.bin").read_bytes() == PREVIOUS[converter]
    OPEN[converter](str(tmp_path / "out.bin"))
    if fails_at == "input":
        assert capfd.readouterr().out == PRINTED_BEFORE_READING[converter].format(csv=csv)


# Inputs whose output is just over 2 MiB, converted under a 1 MiB file size
# limit: the limit stands in for a full disk. The space is reserved before the
# mapping is filled, so the conversion fails with the reservation's error
# instead of dying of SIGBUS half way.
BIG_INPUT = {
    "edges": "0,1\n131071,0\n",     # offsets of 131072 nodes: 1 MiB + 8 bytes, plus the rest
    "features": "0,1\n262143,2\n",  # 32 + 8 x 262144 bytes
}


@pytest.mark.parametrize("converter", CONVERTERS)
def test_full_disk(tmp_path, converter):
    csv = tmp_path / "input.csv"
    csv.write_text(BIG_INPUT[converter])
    out = tmp_path / "out.bin"
    out.write_bytes(PREVIOUS[converter])
    result = convert_in_child(converter, str(csv), str(out), limit=1 << 20)
    assert last_line(result) == f"error: RuntimeError Failed to resize file: {out}: File too large"
    assert sorted(os.listdir(tmp_path)) == ["input.csv", "out.bin"]  # no partial output
    assert out.read_bytes() == PREVIOUS[converter]                   # the old file intact
    # The control: the same conversion without the limit succeeds.
    assert last_line(convert_in_child(converter, str(csv), str(out))) == "ok"
    assert OPEN[converter](str(out)).num_nodes == (131072 if converter == "edges" else 262144)
