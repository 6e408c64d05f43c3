"""What the converters do to the path they write: every kind of existing target
(regular, private, foreign, read-only, symlinked, special), a second writer of
the same target, a process killed half way, and closed standard streams. Each
case checks the result and everything left in the folder."""

import os
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import textwrap
import time
from pathlib import Path

import numpy as np
import pytest
from support.featurefiles import feature_bytes
from support.graphfiles import graph_bytes
from support.writelock import hold, is_being_written

import vornet

TIMEOUT = 60
IS_ROOT = os.geteuid() == 0

# converter: (call, a small input, the old file at the target)
CONVERTERS = {
    "edges": ("convert_csv_to_vne", "", "0,1\n1,2\n", graph_bytes([[1], [0]])),
    "features": ("convert_csv_to_vnd", ", vornet.INT64", "0,1\n1,2\n2,3\n", feature_bytes([[5]], 1)),
}


# write_features follows the same rules; it takes its matrix from memory and
# shares the feature converter's old file.
WRITERS = [*CONVERTERS, "arrays"]


def entry(converter):
    return CONVERTERS["features" if converter == "arrays" else converter]


def convert(converter, csv, out):
    if converter == "edges":
        vornet.convert_csv_to_vne(str(csv), str(out))
    elif converter == "features":
        vornet.convert_csv_to_vnd(str(csv), str(out), vornet.INT64)
    else:
        vornet.write_features(np.array([[1], [2], [3]]), str(out))


def num_nodes(converter, path):
    opened = vornet.Graph(str(path)) if converter == "edges" else vornet.FeatureStore(str(path))
    return opened.num_nodes


def refused(out, reason):
    return f"Failed to create file: {out}: {reason}"


@pytest.fixture
def folder(tmp_path):
    """A folder holding the input "in.csv"."""
    return tmp_path


def umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


# Targets: how each is made in `folder` from the old file's bytes, returning the
# path to convert onto; whether the conversion replaces something (True) or is
# refused (a reason); the names left in the folder besides in.csv.
def make_missing(d, old):
    return d / "out"


def make_regular(d, old, mode=0o644):
    (d / "out").write_bytes(old)
    os.chmod(d / "out", mode)
    return d / "out"


def make_private(d, old):
    return make_regular(d, old, 0o600)


def make_foreign(d, old):
    out = make_regular(d, old, 0o640)
    os.chown(out, 4321, 4322)
    return out


def make_symlink(d, old):
    (d / "real").write_bytes(old)
    os.symlink("real", d / "out")
    return d / "out"


def make_chain(d, old):
    (d / "sub").mkdir()
    (d / "sub" / "real").write_bytes(old)
    os.symlink("sub/middle", d / "out")
    os.symlink("real", d / "sub" / "middle")  # relative to the link's own folder
    return d / "out"


def make_dangling(d, old):
    os.symlink("made", d / "out")
    return d / "out"


def make_fifo(d, old):
    os.mkfifo(d / "out")
    return d / "out"


def make_device(d, old):
    # A private node with /dev/null's numbers, never the real /dev/null.
    try:
        os.mknod(d / "out", stat.S_IFCHR | 0o600, os.makedev(1, 3))
    except PermissionError:
        pytest.skip("mknod needs CAP_MKNOD")
    return d / "out"


def make_socket(d, old):
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.bind(str(d / "out"))
    sock.close()  # the socket file stays
    return d / "out"


def make_folder(d, old):
    (d / "out").mkdir()
    (d / "out" / "inside").write_text("x")
    return d / "out"


TARGETS = [
    # kind        make           outcome                names left
    ("missing",   make_missing,  True,                  ["out"]),
    ("regular",   make_regular,  True,                  ["out"]),
    ("0600",      make_private,  True,                  ["out"]),
    pytest.param("other owner", make_foreign, True, ["out"],
                 marks=pytest.mark.skipif(not IS_ROOT, reason="chown needs root")),
    ("symlink",   make_symlink,  True,                  ["out", "real"]),
    ("chain",     make_chain,    True,                  ["out", "sub"]),
    ("dangling",  make_dangling, True,                  ["made", "out"]),
    ("fifo",      make_fifo,     "not a regular file",  ["out"]),
    pytest.param("device", make_device, "not a regular file", ["out"],
                 marks=pytest.mark.skipif(not IS_ROOT, reason="mknod needs root")),
    ("socket",    make_socket,   "not a regular file",  ["out"]),
    ("folder",    make_folder,   "not a regular file",  ["out"]),
]


def snapshot(path):
    """What identifies a target on disk: its lstat, and its content or listing."""
    st = os.lstat(path)
    if stat.S_ISREG(st.st_mode):
        content = path.read_bytes()
    elif stat.S_ISDIR(st.st_mode):
        content = sorted(os.listdir(path))
    elif stat.S_ISLNK(st.st_mode):
        content = os.readlink(path)
    else:
        content = None
    return (st.st_mode, st.st_ino, st.st_uid, st.st_gid, st.st_rdev, content)


@pytest.mark.parametrize("converter", WRITERS)
@pytest.mark.parametrize("kind, make, outcome, names", TARGETS)
def test_targets(folder, converter, kind, make, outcome, names):
    _, _, text, old = entry(converter)
    (folder / "in.csv").write_text(text)
    out = make(folder, old)
    before = snapshot(out) if os.path.lexists(out) else None
    # Where the new file lands and what it must look like afterwards.
    landing = os.path.realpath(out)
    old_st = os.stat(landing) if os.path.exists(landing) else None

    if outcome is True:
        convert(converter, folder / "in.csv", out)
        assert num_nodes(converter, out) == 3
        st = os.stat(landing)
        if old_st is None:
            assert stat.S_IMODE(st.st_mode) == 0o666 & ~umask()
        else:
            assert stat.S_IMODE(st.st_mode) == stat.S_IMODE(old_st.st_mode)
            assert (st.st_uid, st.st_gid) == (old_st.st_uid, old_st.st_gid)
            assert st.st_ino != old_st.st_ino  # replaced, not rewritten in place
        if before is not None and stat.S_ISLNK(before[0]):
            assert snapshot(out) == before  # the link itself is untouched
    else:
        with pytest.raises(RuntimeError) as error:
            convert(converter, folder / "in.csv", out)
        assert str(error.value) == refused(out, outcome)
        assert snapshot(out) == before
    assert sorted(os.listdir(folder)) == sorted(["in.csv"] + names)
    if kind == "chain":
        assert sorted(os.listdir(folder / "sub")) == ["middle", "real"]


def test_hard_link_keeps_the_old_file(folder):
    # Replacing gives the target a new file; another name of the old one still
    # shows the old content (the README says so).
    _, _, text, old = CONVERTERS["edges"]
    (folder / "in.csv").write_text(text)
    (folder / "out").write_bytes(old)
    os.link(folder / "out", folder / "other")
    convert("edges", folder / "in.csv", folder / "out")
    assert num_nodes("edges", folder / "out") == 3
    assert (folder / "other").read_bytes() == old


@pytest.fixture
def shared_folder():
    """A folder that a non-root child can reach (pytest's tmp_path cannot be)."""
    path = tempfile.mkdtemp(prefix="vornet-safety-")
    os.chmod(path, 0o777)
    yield path
    shutil.rmtree(path)


@pytest.mark.parametrize("converter", CONVERTERS)
def test_read_only_target_is_refused_although_the_folder_is_writable(shared_folder, converter):
    name, extra, text, old = CONVERTERS[converter]
    csv = os.path.join(shared_folder, "in.csv")
    out = os.path.join(shared_folder, "out")
    with open(csv, "w") as f:
        f.write(text)
    with open(out, "wb") as f:
        f.write(old)
    os.chmod(out, 0o444)
    # Root may write any file: the caller is then a plain user, set up after
    # the module is loaded.
    become_user = "os.setgid(65534); os.setuid(65534)" if IS_ROOT else ""
    code = textwrap.dedent(f"""
        import os
        import vornet
        {become_user}
        try:
            vornet.{name}({csv!r}, {out!r}{extra})
        except RuntimeError as e:
            print(e)
    """)
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                            timeout=TIMEOUT)
    assert result.stdout.splitlines()[-1] == refused(out, "Permission denied"), result.stderr
    assert Path(out).read_bytes() == old
    assert sorted(os.listdir(shared_folder)) == ["in.csv", "out"]


@pytest.mark.parametrize("converter", WRITERS)
@pytest.mark.parametrize("via_link", [False, True])
def test_held_target_is_refused_at_once(folder, converter, via_link):
    _, _, text, old = entry(converter)
    (folder / "in.csv").write_text(text)
    (folder / "out").write_bytes(old)
    target = folder / "out"
    if via_link:
        os.symlink("out", folder / "link")
        target = folder / "link"
    # Another writer (a conversion or `vornet walk`) holds the lock of the
    # resolved target: a writer through a symlink must see it too.
    lock = hold(folder / "out")
    try:
        with pytest.raises(RuntimeError) as error:
            convert(converter, folder / "in.csv", target)
        assert str(error.value) == refused(target, "another writer is writing it")
        assert (folder / "out").read_bytes() == old
    finally:
        lock.close()
    # The control: with the lock free, the same conversion goes through.
    convert(converter, folder / "in.csv", target)
    assert num_nodes(converter, folder / "out") == 3
    assert sorted(os.listdir(folder)) == sorted(["in.csv", "out"] + (["link"] if via_link else []))


# Inputs long enough that a conversion is caught in flight: repeats of one
# block, so that they cost little to make; ids stay small.
def big_input(converter):
    if converter == "edges":
        block = "".join(f"{i},{(i * 7) % 100_000}\n" for i in range(100_000))
        return block * 40
    block = "".join(f"{i},1.5,2,3\n" for i in range(100_000))
    return block * 30


@pytest.fixture(scope="module")
def big_inputs(tmp_path_factory):
    folder = tmp_path_factory.mktemp("big")
    paths = {}
    for converter in CONVERTERS:
        paths[converter] = folder / f"{converter}.csv"
        paths[converter].write_text(big_input(converter))
    return paths


def start_child(converter, csv, out):
    name, extra, _, _ = CONVERTERS[converter]
    code = textwrap.dedent(f"""
        import vornet
        vornet.{name}({str(csv)!r}, {str(out)!r}{extra})
        print("done")
    """)
    return subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)


def wait_until_written(child, out):
    """Waits until `child` holds the lock of `out`; False if it ended first."""
    deadline = time.monotonic() + TIMEOUT
    while not is_being_written(out):
        if child.poll() is not None or time.monotonic() > deadline:
            return False
    return True


@pytest.mark.parametrize("converter", CONVERTERS)
def test_two_writers_in_two_processes(folder, big_inputs, converter):
    _, _, text, old = CONVERTERS[converter]
    (folder / "in.csv").write_text(text)
    out = folder / "out"
    out.write_bytes(old)
    child = start_child(converter, big_inputs[converter], out)
    try:
        assert wait_until_written(child, out), child.communicate()
        with pytest.raises(RuntimeError) as error:
            convert(converter, folder / "in.csv", out)
        assert str(error.value) == refused(out, "another writer is writing it")
        assert child.wait(TIMEOUT) == 0
    finally:
        child.kill()
        child.wait()
    # The first writer's file, whole; the refused one left nothing.
    assert num_nodes(converter, out) == 100_000
    assert sorted(os.listdir(folder)) == ["in.csv", "out"]


@pytest.mark.parametrize("converter", CONVERTERS)
@pytest.mark.parametrize("sig", [signal.SIGKILL, signal.SIGTERM])
def test_killed_conversion_leaves_nothing(folder, big_inputs, converter, sig):
    _, _, _, old = CONVERTERS[converter]
    out = folder / "out"
    out.write_bytes(old)
    child = start_child(converter, big_inputs[converter], out)
    try:
        assert wait_until_written(child, out), child.communicate()
        child.send_signal(sig)
        assert child.wait(TIMEOUT) == -sig
    finally:
        child.kill()
        child.wait()
    assert os.listdir(folder) == ["out"]
    assert out.read_bytes() == old
    assert not is_being_written(out)  # the kernel let go of the lock


@pytest.mark.parametrize("converter", CONVERTERS)
def test_closed_standard_streams(folder, converter):
    # With 0 and 1 closed, the next descriptors opened would be 0 and 1: the
    # output must not be one of them, or progress text lands in the file.
    name, extra, text, _ = CONVERTERS[converter]
    (folder / "in.csv").write_text(text)
    out = folder / "out"
    code = textwrap.dedent(f"""
        import os, sys
        import vornet
        os.close(0)
        os.close(1)
        vornet.{name}({str(folder / "in.csv")!r}, {str(out)!r}{extra})
        sys.stderr.write("done\\n")
    """)
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                            timeout=TIMEOUT)
    assert "done" in result.stderr.splitlines(), result.stderr
    assert num_nodes(converter, out) == 3
    assert sorted(os.listdir(folder)) == ["in.csv", "out"]


@pytest.mark.parametrize("converter", CONVERTERS)
def test_input_replaced_between_the_passes(folder, big_inputs, converter):
    # Both passes read one open descriptor: a table put in place of the input
    # by name once the first pass is over is never seen, and the output is the
    # first version whole, not a mix of both.
    csv = folder / "in.csv"
    shutil.copyfile(big_inputs[converter], csv)
    out = folder / "out"
    child = start_child(converter, csv, out)
    try:
        assert wait_until_written(child, out), child.communicate()
        (folder / "other.csv").write_text("0,1\n")
        os.replace(folder / "other.csv", csv)
        assert child.wait(TIMEOUT) == 0, child.communicate()
    finally:
        child.kill()
        child.wait()
    assert num_nodes(converter, out) == 100_000
    assert sorted(os.listdir(folder)) == ["in.csv", "out"]
