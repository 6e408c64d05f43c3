"""The command line under faults: odd output targets, a second writer, kills,
a full disk, failing system calls, and inputs that are not what they seem."""

import errno
import os
import signal
import socket
import stat
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import pytest
from featurefiles import write_features
from graphfiles import write_graph
from sanitizers import skip_under_asan

import vornet
import vornet_cli

ADJ = [[1, 2], [0, 2], [0, 1, 3], [2], []]
RING = [[(i + 1) % 200, (i + 7) % 200] for i in range(200)]

# Runs the tool with the unnamed temporary file either allowed or not, so that
# both ways of making the output are exercised on this machine.
LAUNCH = {
    "unnamed": "import sys, vornet_cli; sys.exit(vornet_cli.main())",
    "named": "import sys, vornet_cli; vornet_cli._open_unnamed = lambda *a: None; "
             "sys.exit(vornet_cli.main())",
}


def run(*args, temp="unnamed", timeout=120, **kwargs):
    return subprocess.run([sys.executable, "-c", LAUNCH[temp], *map(str, args)],
                          capture_output=True, text=True, timeout=timeout, check=False,
                          **kwargs)


def start(*args, temp="unnamed"):
    return subprocess.Popen([sys.executable, "-c", LAUNCH[temp], *map(str, args)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def fnv1a64(data):
    h = 0xCBF29CE484222325
    for byte in data:
        h = ((h ^ byte) * 0x100000001B3) % 2**64
    return h


def lock_name(target):
    """The abstract socket a writer of `target` binds, computed from the protocol
    alone (not from the tool) so that the converters and the tool agree on it."""
    folder, name = os.path.split(os.path.realpath(target))
    st = os.stat(folder)
    return f"vornet-write-lock/{st.st_dev:x}/{st.st_ino:x}/{fnv1a64(os.fsencode(name)):016x}"


def lock_held(name):
    with open("/proc/net/unix") as f:
        return any(line.rstrip("\n").endswith(" @" + name) for line in f)


def wait_until(condition, what, proc, timeout=60):
    deadline = time.monotonic() + timeout
    while not condition():
        if proc.poll() is not None:
            pytest.fail(f"the walk ended before {what}: {proc.communicate()}")
        if time.monotonic() > deadline:
            proc.kill()
            pytest.fail(f"timed out waiting until {what}")
        time.sleep(0.005)


def has_file_open_in(proc, folder):
    """Whether the process holds a descriptor on a file in `folder` (the
    temporary output, named or not)."""
    fds = f"/proc/{proc.pid}/fd"
    try:
        links = [os.readlink(os.path.join(fds, fd)) for fd in os.listdir(fds)]
    except OSError:
        return False
    return any(link.startswith(str(folder) + "/") for link in links)


def tree(folder):
    """Every name in `folder` with its kind and content, to compare before and after."""
    state = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        st = os.lstat(path)
        content = Path(path).read_bytes() if stat.S_ISREG(st.st_mode) else None
        state[name] = (stat.S_IFMT(st.st_mode), stat.S_IMODE(st.st_mode), content)
    return state


@pytest.fixture
def graph(tmp_path):
    return write_graph(tmp_path / "g.vne", ADJ)


@pytest.fixture
def slow_graph(tmp_path):
    """With SLOW (--batch-size 1 and many walks per node) a walk on this graph runs
    long enough (a second or more) to be caught holding its output."""
    return write_graph(tmp_path / "ring.vne", RING)


SLOW = ["--length", "10", "--walks-per-node", "1000", "--batch-size", "1"]


@pytest.fixture
def out_dir(tmp_path):
    folder = tmp_path / "out"
    folder.mkdir()
    return folder


def make_target(kind, out_dir):
    """Sets up `kind` at out/w.npy; returns the file that the walks should land in."""
    target = out_dir / "w.npy"
    if kind == "regular":
        target.write_bytes(b"old")
        target.chmod(0o644)
    elif kind == "private":
        target.write_bytes(b"old")
        target.chmod(0o600)
    elif kind == "other owner":
        target.write_bytes(b"old")
        os.chown(target, 4321, 4321)
    elif kind in ("symlink", "symlink chain"):
        real = out_dir / "real.npy"
        real.write_bytes(b"old")
        real.chmod(0o640)
        if kind == "symlink":
            target.symlink_to("real.npy")
        else:
            (out_dir / "middle.npy").symlink_to(real)
            target.symlink_to("middle.npy")
        return real
    elif kind == "dangling symlink":
        target.symlink_to("later.npy")
        return out_dir / "later.npy"
    elif kind == "fifo":
        os.mkfifo(target)
    elif kind == "folder":
        target.mkdir()
    elif kind == "symlink to folder":
        (out_dir / "sub").mkdir()
        target.symlink_to("sub")
    elif kind == "device":
        os.mknod(target, stat.S_IFCHR | 0o666, os.makedev(1, 3))  # a private null device
    elif kind == "socket":
        sock = socket.socket(socket.AF_UNIX)
        sock.bind(str(target))
        sock.close()
    return target


def umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


@pytest.mark.parametrize(
    "kind, mode",
    [
        ("missing", 0o666 & ~umask()),
        ("regular", 0o644),
        ("private", 0o600),
        pytest.param("other owner", 0o644, marks=pytest.mark.skipif(
            os.geteuid() != 0, reason="only root can make a file owned by another user")),
        ("symlink", 0o640),
        ("symlink chain", 0o640),
        ("dangling symlink", 0o666 & ~umask()),
    ],
)
@pytest.mark.parametrize("temp", ["unnamed", "named"])
def test_walk_output_target_is_replaced_in_place(graph, out_dir, kind, mode, temp):
    real = make_target(kind, out_dir)
    before = tree(out_dir)
    old_owner = (os.stat(real).st_uid, os.stat(real).st_gid) if real.exists() else None
    r = run("walk", graph, "--length", "3", "--walks-per-node", "2", "--out", out_dir / "w.npy",
            temp=temp)
    assert r.returncode == 0, r.stderr
    rows = np.load(real)
    assert rows.shape == (10, 4) and sorted(rows[:, 0]) == sorted(list(range(5)) * 2)
    st = os.stat(real)
    assert stat.S_IMODE(st.st_mode) == mode
    if old_owner is not None:
        assert (st.st_uid, st.st_gid) == old_owner
    # The links stay links; nothing but the target's content changed.
    after = tree(out_dir)
    assert set(after) == set(before) | {real.name}
    for name in before:
        if name != real.name:
            assert after[name] == before[name]


@pytest.mark.parametrize(
    "kind, message",
    [
        ("fifo", "not a regular file"),
        ("folder", "it is a folder"),
        ("symlink to folder", "it is a folder"),
        pytest.param("device", "not a regular file", marks=pytest.mark.skipif(
            os.geteuid() != 0, reason="only root can make a device node")),
        ("socket", "not a regular file"),
    ],
)
def test_walk_refuses_a_target_that_is_not_a_regular_file(graph, out_dir, kind, message):
    make_target(kind, out_dir)
    before = tree(out_dir)
    out = str(out_dir / "w.npy")
    r = run("walk", graph, "--length", "3", "--out", out, timeout=60)
    assert r.returncode == 1
    assert f"vornet: error: cannot write {out}: {message}" in r.stderr
    assert tree(out_dir) == before


@pytest.mark.skipif(os.geteuid() == 0, reason="root may write any file")
def test_walk_refuses_a_target_it_may_not_write(graph, out_dir):
    target = out_dir / "w.npy"
    target.write_bytes(b"old")
    target.chmod(0o444)
    r = run("walk", graph, "--length", "3", "--out", target)
    assert r.returncode == 1 and "Permission denied" in r.stderr
    assert target.read_bytes() == b"old"


def test_lock_name_of_the_protocol():
    # FNV-1a 64 reference values: the empty string and "a".
    assert fnv1a64(b"") == 0xCBF29CE484222325
    assert fnv1a64(b"a") == 0xAF63DC4C8601EC8C


@pytest.mark.parametrize("second_out", ["same path", "symlink", "relative"])
def test_second_writer_of_one_target_fails_at_once(tmp_path, slow_graph, out_dir, second_out):
    target = out_dir / "w.npy"
    first = start("walk", slow_graph, *SLOW, "--out", target)
    try:
        name = lock_name(target)
        wait_until(lambda: lock_held(name), "the first walk holds the lock", first)
        first.send_signal(signal.SIGSTOP)  # hold it there while the second one tries
        (tmp_path / "link.npy").symlink_to(target)
        other = {"same path": target, "symlink": tmp_path / "link.npy",
                 "relative": os.path.join("out", "w.npy")}[second_out]
        started = time.monotonic()
        second = run("walk", slow_graph, "--length", "3", "--out", other, cwd=tmp_path,
                     timeout=60)
        waited = time.monotonic() - started
    finally:
        first.send_signal(signal.SIGCONT)
    _, err = first.communicate(timeout=300)
    assert second.returncode == 1
    assert f"cannot write {other}: another vornet process is writing it" in second.stderr
    assert waited < 30  # refused, not queued behind the first writer
    assert first.returncode == 0, err
    rows = np.load(target)
    assert rows.shape == (200 * 1000, 11)
    assert (np.sort(rows[:, 0]) == np.repeat(np.arange(200), 1000)).all()
    assert sorted(os.listdir(out_dir)) == ["w.npy"]


@pytest.mark.parametrize("link", [None, "symlink", "dangling symlink"])
def test_walk_fails_while_a_converter_writes_the_file(graph, out_dir, link):
    # A converter writing the file holds the lock under the name the protocol
    # gives the resolved target; here the test holds it.
    real = out_dir / "real.npy"
    if link == "symlink":
        real.write_bytes(b"old")
    out = real
    if link is not None:
        out = out_dir / "w.npy"
        out.symlink_to("real.npy")
    before = tree(out_dir)
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as held:
        held.bind(b"\0" + lock_name(real).encode())
        r = run("walk", graph, "--length", "3", "--out", out, timeout=60)
    assert r.returncode == 1
    assert f"cannot write {out}: another vornet process is writing it" in r.stderr
    assert tree(out_dir) == before


def test_walk_holds_no_lock_once_done(graph, out_dir):
    target = out_dir / "w.npy"
    for _ in range(2):
        r = run("walk", graph, "--length", "2", "--out", target)
        assert r.returncode == 0, r.stderr
    assert not lock_held(lock_name(target))


@pytest.mark.parametrize(
    "sig, temp, code, message",
    [
        (signal.SIGKILL, "unnamed", -signal.SIGKILL, ""),
        (signal.SIGTERM, "unnamed", 143, "vornet: terminated"),
        (signal.SIGTERM, "named", 143, "vornet: terminated"),
        (signal.SIGINT, "unnamed", 130, "vornet: interrupted"),
        (signal.SIGINT, "named", 130, "vornet: interrupted"),
    ],
)
def test_killed_walk_leaves_nothing_new(slow_graph, out_dir, sig, temp, code, message):
    target = out_dir / "w.npy"
    target.write_bytes(b"old")
    before = tree(out_dir)
    proc = start("walk", slow_graph, *SLOW, "--out", target, temp=temp)
    wait_until(lambda: has_file_open_in(proc, out_dir), "the walk writes its output", proc)
    # Stopped first, so that the signal lands mid-walk however fast the machine is.
    proc.send_signal(signal.SIGSTOP)
    proc.send_signal(sig)
    proc.send_signal(signal.SIGCONT)
    _, err = proc.communicate(timeout=120)
    assert proc.returncode == code, err
    assert message in err and "Traceback" not in err
    assert tree(out_dir) == before


@pytest.mark.parametrize("temp", ["named", "unnamed"])
def test_ctrl_c_as_the_temporary_file_gets_its_name(tmp_path, monkeypatch, temp):
    # Ctrl-C lands right after the call that puts the temporary file in the
    # folder: its creation (named), or its link at commit (unnamed). The window
    # is a few instructions wide, which the signal tests above hit only rarely.
    target = tmp_path / "w.npy"
    target.write_bytes(b"old")
    before = tree(tmp_path)
    if temp == "named":
        monkeypatch.setattr(vornet_cli, "_open_unnamed", lambda *a: None)
    name, real = ("open", os.open) if temp == "named" else ("link", os.link)

    def then_interrupted(*args, **kwargs):
        result = real(*args, **kwargs)
        if name == "link" or args[1] & os.O_EXCL:
            raise KeyboardInterrupt
        return result

    monkeypatch.setattr(os, name, then_interrupted)
    with pytest.raises(KeyboardInterrupt), vornet_cli.OutputFile(str(target)) as out:
        out.write_at(0, b"new")
        out.commit()
    monkeypatch.undo()
    assert tree(tmp_path) == before


@pytest.fixture
def small_disk(tmp_path):
    mount = tmp_path / "disk"
    mount.mkdir()
    r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", str(mount)],
                       capture_output=True, text=True, check=False)
    if r.returncode != 0:
        pytest.skip(f"cannot mount a 1 MiB tmpfs here (needs root and CAP_SYS_ADMIN): "
                    f"{r.stderr.strip()}")
    try:
        yield mount
    finally:
        subprocess.run(["umount", "-l", str(mount)], check=False)


@pytest.mark.parametrize("suffix", [".npy", ".txt"])
def test_full_disk_is_a_clean_error(tmp_path, slow_graph, small_disk, suffix):
    target = small_disk / ("w" + suffix)
    target.write_bytes(b"old")
    before = tree(small_disk)
    # 20,000 walks of 21 nodes: about 3.4 MB as .npy and 1.5 MB as text.
    r = run("walk", slow_graph, "--length", "20", "--walks-per-node", "100", "--out", target)
    assert r.returncode == 1
    assert f"cannot write {target}: No space left on device" in r.stderr
    assert "Traceback" not in r.stderr
    assert tree(small_disk) == before
    assert os.statvfs(small_disk).f_bfree >= os.statvfs(small_disk).f_blocks - 2
    if suffix == ".npy":
        assert "walks" not in r.stderr  # refused before the first batch, not when full


@pytest.mark.parametrize("closed", [(0, 1), (1, 2), (0, 1, 2)])
@pytest.mark.parametrize("temp", ["unnamed", "named"])
def test_walk_with_closed_standard_streams(graph, out_dir, closed, temp):
    # Daemons and some schedulers start programs this way: the first files the
    # walk opens then get the numbers 0, 1 and 2. With OMP_DISPLAY_ENV the
    # OpenMP runtime writes to descriptor 2 at the first batch, after the output
    # is open: an output on descriptor 2 would take that text.
    target = out_dir / "w.npy"

    def close_streams():
        for fd in closed:
            os.close(fd)

    r = subprocess.run([sys.executable, "-c", LAUNCH[temp], "walk", graph, "--length", "3",
                        "--batch-size", "2", "--out", str(target)], stdin=None, stdout=None,
                       stderr=None if 2 in closed else subprocess.PIPE, text=True, timeout=120,
                       preexec_fn=close_streams, check=False,
                       env={**os.environ, "OMP_DISPLAY_ENV": "true"})
    assert r.returncode == 0, r.stderr
    rows = np.load(target)
    assert rows.shape == (5, 4) and sorted(rows[:, 0]) == list(range(5))
    assert sorted(os.listdir(out_dir)) == ["w.npy"]


def walk_in_process(graph, target, capsys):
    code = vornet_cli.main(["walk", graph, "--length", "3", "--walks-per-node", "4",
                            "--batch-size", "2", "--out", str(target)])
    return code, capsys.readouterr().err


def failing(err):
    def fail(*args, **kwargs):
        raise OSError(err, os.strerror(err))
    return fail


@pytest.mark.parametrize(
    "function, err",
    [
        ("posix_fallocate", errno.ENOSPC),
        ("pwrite", errno.EIO),
        ("fsync", errno.EIO),
        ("link", errno.EMLINK),
        ("replace", errno.EXDEV),
    ],
)
@pytest.mark.parametrize("temp", ["unnamed", "named"])
def test_failing_system_call_is_a_clean_error(monkeypatch, capsys, graph, out_dir, function, err,
                                              temp):
    if temp == "named":
        if function == "link":
            pytest.skip("a named temporary file is not linked")
        monkeypatch.setattr(vornet_cli, "_open_unnamed", lambda *a: None)
    target = out_dir / "w.npy"
    target.write_bytes(b"old")
    before = tree(out_dir)
    monkeypatch.setattr(os, function, failing(err))
    code, stderr = walk_in_process(graph, target, capsys)
    assert code == 1
    assert f"vornet: error: cannot write {target}: {os.strerror(err)}" in stderr
    assert tree(out_dir) == before
    assert not lock_held(lock_name(target))


@pytest.mark.parametrize("temp", ["unnamed", "named"])
def test_output_is_synced_before_the_rename_and_the_folder_after(monkeypatch, capsys, graph,
                                                                 out_dir, temp):
    events = []
    real_fsync, real_replace = os.fsync, os.replace

    def fsync(fd):
        events.append("fsync folder" if stat.S_ISDIR(os.fstat(fd).st_mode) else "fsync file")
        real_fsync(fd)

    def replace(*args, **kwargs):
        events.append("rename")
        real_replace(*args, **kwargs)

    if temp == "named":
        monkeypatch.setattr(vornet_cli, "_open_unnamed", lambda *a: None)
    monkeypatch.setattr(os, "fsync", fsync)
    monkeypatch.setattr(os, "replace", replace)
    code, _ = walk_in_process(graph, out_dir / "w.npy", capsys)
    assert code == 0
    assert events == ["fsync file", "rename", "fsync folder"]


def test_output_without_unnamed_files_gets_a_hidden_unique_name(monkeypatch, capsys, graph,
                                                                out_dir):
    # What a killed run would leave behind in that case: one hidden name per run.
    names = []
    real_open = os.open

    def record(path, flags, *rest, **kwargs):
        if flags & os.O_CREAT:
            names.append(os.path.basename(path))
        return real_open(path, flags, *rest, **kwargs)

    monkeypatch.setattr(vornet_cli, "_open_unnamed", lambda *a: None)
    monkeypatch.setattr(os, "open", record)
    for _ in range(2):
        code, _ = walk_in_process(graph, out_dir / "w.npy", capsys)
        assert code == 0
    assert len(set(names)) == 2 and all(n.startswith(".w.npy.") for n in names)
    assert sorted(os.listdir(out_dir)) == ["w.npy"]


def test_unnamed_output_file_is_named_only_at_the_end(monkeypatch, capsys, graph, out_dir):
    seen = []
    real_update = vornet_cli.Progress.update

    def look(self, done):
        seen.append(sorted(os.listdir(out_dir)))
        real_update(self, done)

    monkeypatch.setattr(vornet_cli.Progress, "update", look)
    code, _ = walk_in_process(graph, out_dir / "w.npy", capsys)
    assert code == 0 and seen and all(names == [] for names in seen)


def fake_converter(replace_output):
    def convert(input_path, output_path, *rest, **options):
        if replace_output:
            with open(output_path + ".new", "wb") as f:
                f.write(b"new")
            os.replace(output_path + ".new", output_path)
        raise KeyboardInterrupt
    return convert


@pytest.mark.parametrize("existing", [True, False])
@pytest.mark.parametrize(
    "replaced, code, message",
    [
        (False, 130, "vornet: interrupted\n"),
        (True, 0, "vornet: interrupted after {out} was complete\n"),
    ],
)
@pytest.mark.parametrize(
    "command, function",
    [
        (["convert-edges"], "convert_edge_list"),
        (["convert-features", "--dtype", "int32"], "convert_csv_to_vnd"),
    ],
)
def test_ctrl_c_during_conversion_reports_what_happened(monkeypatch, capsys, tmp_path, command,
                                                        function, replaced, code, message,
                                                        existing):
    csv, out = tmp_path / "in.csv", tmp_path / "out.bin"
    csv.write_text("0,1\n")
    if existing:
        out.write_bytes(b"old")
    monkeypatch.setattr(vornet, function, fake_converter(replaced))
    assert vornet_cli.main([command[0], str(csv), str(out), *command[1:]]) == code
    assert capsys.readouterr().err == message.format(out=out)


@pytest.mark.parametrize(
    "args, code, message",
    [
        # An output that is the input, under any of its names, is refused untouched.
        (["convert-edges", "{tmp}/e.csv", "{tmp}/e.csv"], 2, "is the input file"),
        (["convert-edges", "{tmp}/e.csv", "{tmp}/sym.csv"], 2, "is the input file"),
        (["convert-edges", "{tmp}/e.csv", "{tmp}/hard.csv"], 2, "is the input file"),
        (["convert-edges", "{tmp}/sub/../e.csv", "./e.csv"], 2, "is the input file"),
        (["convert-features", "{tmp}/e.csv", "{tmp}/e.csv", "--dtype", "int64"], 2,
         "is the input file"),
        # Nothing waits on a FIFO or reads a device.
        (["info", "{tmp}/fifo"], 2, "cannot read {tmp}/fifo: not a regular file"),
        (["info", "{tmp}/sub"], 2, "cannot read {tmp}/sub: not a regular file"),
        (["convert-edges", "{tmp}/fifo", "{tmp}/o.vne"], 2, "not a regular file"),
        (["walk", "{tmp}/fifo", "--length", "3", "--out", "{tmp}/w.npy"], 2,
         "not a regular file"),
        (["walk", "{graph}", "--length", "3", "--starts", "/dev/zero", "--out", "{tmp}/w.npy"], 2,
         "cannot read start nodes from /dev/zero: not a regular file"),
        (["walk", "{graph}", "--length", "3", "--starts", "{tmp}/sub", "--out", "{tmp}/w.npy"], 2,
         "cannot read start nodes from {tmp}/sub: not a regular file"),
        (["walk", "{graph}", "--length", "3", "--starts", "{tmp}/none", "--out", "{tmp}/w.npy"],
         2, "cannot read start nodes from {tmp}/none: No such file or directory"),
        # The error names the path the user gave.
        (["walk", "{graph}", "--length", "3", "--out", "/nonexistent/w.npy"], 1,
         "cannot write /nonexistent/w.npy: No such file or directory"),
        (["walk", "{graph}", "--length", "3", "--out", "{tmp}/loop.npy"], 1,
         "cannot write {tmp}/loop.npy: Too many levels of symbolic links"),
        # Walks that cannot fit say which options to change.
        pytest.param(["walk", "{graph}", "--length", str(2**40), "--out", "{tmp}/w.txt"], 1,
                     "not enough memory for a batch of 5 walks of 1,099,511,627,776 steps",
                     marks=skip_under_asan),
        (["walk", "{graph}", "--length", str(2**59), "--out", "{tmp}/w.txt"], 1,
         "lower --batch-size or --length"),
        (["walk", "{graph}", "--length", str(2**60), "--out", "{tmp}/w.txt"], 2,
         "--length 1,152,921,504,606,846,976 is too large"),
        (["walk", "{graph}", "--length", str(2**63), "--out", "{tmp}/w.txt"], 2,
         "is too large"),
        # An .npy output is reserved whole before the first walk.
        (["walk", "{graph}", "--length", str(2**40), "--out", "{tmp}/w.npy"], 1,
         "cannot write {tmp}/w.npy: "),
    ],
)
def test_inputs_that_are_not_what_they_seem(tmp_path, graph, args, code, message):
    (tmp_path / "e.csv").write_text("0,1\n1,2\n")
    (tmp_path / "sym.csv").symlink_to("e.csv")
    os.link(tmp_path / "e.csv", tmp_path / "hard.csv")
    (tmp_path / "sub").mkdir()
    os.mkfifo(tmp_path / "fifo")
    (tmp_path / "loop.npy").symlink_to("loop2.npy")
    (tmp_path / "loop2.npy").symlink_to("loop.npy")
    before = tree(tmp_path)
    r = run(*[a.format(graph=graph, tmp=tmp_path) for a in args], cwd=tmp_path, timeout=60)
    assert r.returncode == code, r.stderr
    assert message.format(tmp=tmp_path) in r.stderr
    assert "Traceback" not in r.stderr
    assert tree(tmp_path) == before


def test_start_nodes_from_a_pipe(tmp_path, graph):
    # Process substitution and /dev/stdin hand the tool a pipe: a stream, read to its end.
    out = tmp_path / "w.npy"
    r = run("walk", graph, "--length", "2", "--starts", "/dev/stdin", "--out", out,
            input="2\n0 # comment\n")
    assert r.returncode == 0, r.stderr
    assert np.load(out)[:, 0].tolist() == [2, 0]


@pytest.mark.parametrize("directed, entries", [(False, 8), (True, 4)])
def test_info_makes_no_claim_about_direction(tmp_path, directed, entries):
    csv, out = tmp_path / "e.csv", tmp_path / "g.vne"
    csv.write_text("0,1\n1,2\n2,0\n2,3\n")
    vornet.convert_csv_to_vne(str(csv), str(out), directed)
    r = run("info", out)
    assert r.returncode == 0
    assert f"entries: {entries}\n" in r.stdout and "undirected" not in r.stdout


@pytest.mark.parametrize("code, name", list(enumerate(["int32", "int64", "float32", "float64"])))
@pytest.mark.parametrize("rows", [0, 3])
def test_info_reports_the_element_type_of_every_feature_file(tmp_path, code, name, rows):
    path = write_features(tmp_path / "f.vnd", np.ones((rows, 2)), code)
    r = run("info", path)
    assert r.returncode == 0, r.stderr
    assert f"shape:        {rows} x 2\n" in r.stdout and f"element type: {name}\n" in r.stdout


def test_info_on_a_feature_file_of_an_unknown_type(tmp_path):
    path = write_features(tmp_path / "f.vnd", np.ones((3, 2)), 7)
    r = run("info", path)
    assert r.returncode == 0, r.stderr
    assert "shape:        3 x 2\n" in r.stdout
    assert "element type: unreadable (Unsupported data type)\n" in r.stdout


def test_info_degree_summary(tmp_path, graph):
    r = run("info", graph)
    assert r.returncode == 0
    # Degrees 2, 2, 3, 1, 0.
    assert "degree:  min 0, median 2, mean 1.60, max 3\n" in r.stdout
    assert "nodes without out-edges: 1\n" in r.stdout


def interrupt_after(function):
    real = getattr(os, function)

    def call_then_interrupt(*args, **kwargs):
        real(*args, **kwargs)
        raise KeyboardInterrupt
    return call_then_interrupt


@pytest.mark.parametrize(
    "function, code, message, replaced",
    [
        ("pwrite", 130, "vornet: interrupted\n", False),
        ("fsync", 130, "vornet: interrupted\n", False),
        ("replace", 0, "vornet: interrupted after {out} was complete\n", True),
    ],
)
def test_ctrl_c_during_walk_reports_what_happened(monkeypatch, capsys, graph, out_dir, function,
                                                  code, message, replaced):
    target = out_dir / "w.npy"
    target.write_bytes(b"old")
    monkeypatch.setattr(os, function, interrupt_after(function))
    assert vornet_cli.main(["walk", graph, "--length", "3", "--out", str(target)]) == code
    assert capsys.readouterr().err.endswith(message.format(out=target))
    assert sorted(os.listdir(out_dir)) == ["w.npy"]
    if replaced:
        assert np.load(target).shape == (5, 4)
    else:
        assert target.read_bytes() == b"old"


def test_ctrl_c_during_a_real_conversion_is_reported_truthfully(tmp_path):
    # Either the engine stops and leaves the old graph (130), or it finishes
    # first and the tool says the new graph is complete (0); never 130 over a
    # replaced file.
    rng = np.random.default_rng(5)
    csv, out = tmp_path / "e.csv", tmp_path / "g.vne"
    np.savetxt(csv, rng.integers(0, 100_000, size=(1_500_000, 2)), fmt="%d", delimiter=",")
    write_graph(out, ADJ)
    old = out.read_bytes()
    proc = subprocess.Popen([sys.executable, "-c", LAUNCH["unnamed"], "convert-edges", str(csv),
                             str(out)], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert proc.stderr.read(1)  # the conversion has started
    proc.send_signal(signal.SIGINT)
    _, err = proc.communicate(timeout=300)
    if proc.returncode == 130:
        assert err.endswith(b"vornet: interrupted\n") and out.read_bytes() == old
    else:
        assert proc.returncode == 0, err
        assert err.endswith(f"vornet: interrupted after {out} was complete\n".encode())
        assert vornet.Graph(str(out)).num_edges == 2 * 1_500_000
    assert sorted(os.listdir(tmp_path)) == ["e.csv", "g.vne"]
