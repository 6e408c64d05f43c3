"""The command line under faults: odd output targets, a second writer, kills,
a full disk, failing system calls, and inputs that are not what they seem."""

import errno
import os
import shutil
import signal
import socket
import stat
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import pytest
from support.featurefiles import write_features
from support.graphfiles import write_graph
from support.sanitizers import skip_under_asan

import vornet
import vornet_cli
from vornet_cli.progress import Progress

ADJ = [[1, 2], [0, 2], [0, 1, 3], [2], []]
RING = [[(i + 1) % 200, (i + 7) % 200] for i in range(200)]

LAUNCH = "import sys, vornet_cli; sys.exit(vornet_cli.main())"


def strace(*inject):
    """The prefix that runs a command under strace with these faults injected
    (strace's -e inject syntax), its own output discarded."""
    if shutil.which("strace") is None:
        pytest.skip("strace is not installed")
    return ["strace", "-f", "-qq", "-o", "/dev/null", *(f"-einject={i}" for i in inject)]


def run(*args, timeout=120, prefix=(), **kwargs):
    return subprocess.run([*prefix, sys.executable, "-c", LAUNCH, *map(str, args)],
                          capture_output=True, text=True, timeout=timeout, check=False,
                          **kwargs)


def start(*args):
    return subprocess.Popen([sys.executable, "-c", LAUNCH, *map(str, args)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def lock_name(target):
    """The abstract socket a writer of `target` binds, as the engine names it."""
    return vornet._write_lock_name(str(target))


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
def test_walk_output_target_is_replaced_in_place(graph, out_dir, kind, mode):
    real = make_target(kind, out_dir)
    before = tree(out_dir)
    old_owner = (os.stat(real).st_uid, os.stat(real).st_gid) if real.exists() else None
    r = run("walk", graph, "--length", "3", "--walks-per-node", "2", "--out", out_dir / "w.npy")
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


def test_lock_name_stands_for_the_resolved_target(tmp_path):
    (tmp_path / "link.npy").symlink_to("real.npy")
    assert lock_name(tmp_path / "link.npy") == lock_name(tmp_path / "real.npy")
    assert lock_name(tmp_path / "real.npy") != lock_name(tmp_path / "other.npy")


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
    "sig, code, message",
    [
        (signal.SIGKILL, -signal.SIGKILL, ""),
        (signal.SIGTERM, 143, "vornet: terminated"),
        (signal.SIGINT, 130, "vornet: interrupted"),
    ],
)
def test_killed_walk_leaves_nothing_new(slow_graph, out_dir, sig, code, message):
    target = out_dir / "w.npy"
    target.write_bytes(b"old")
    before = tree(out_dir)
    proc = start("walk", slow_graph, *SLOW, "--out", target)
    wait_until(lambda: has_file_open_in(proc, out_dir), "the walk writes its output", proc)
    # Stopped first, so that the signal lands mid-walk however fast the machine is.
    proc.send_signal(signal.SIGSTOP)
    proc.send_signal(sig)
    proc.send_signal(signal.SIGCONT)
    _, err = proc.communicate(timeout=120)
    assert proc.returncode == code, err
    assert message in err and "Traceback" not in err
    assert tree(out_dir) == before


def test_kill_as_the_temporary_file_gets_its_name_leaves_debris_the_next_writer_removes(
        graph, out_dir):
    # Killed between linking the new file under a temporary name and renaming it
    # over the target: the old file stays, and the next writer of the target,
    # holding its lock, removes the temporary name.
    target = out_dir / "w.npy"
    target.write_bytes(b"old")
    r = run("walk", graph, "--length", "3", "--out", target,
            prefix=strace("renameat,renameat2:error=EIO:signal=SIGKILL"))
    assert r.returncode != 0
    assert target.read_bytes() == b"old"
    left = sorted(os.listdir(out_dir))
    assert len(left) == 2 and left[0].startswith(".w.npy.") and left[0].endswith(".tmp")
    assert run("walk", graph, "--length", "3", "--out", target).returncode == 0
    assert sorted(os.listdir(out_dir)) == ["w.npy"]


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
def test_walk_with_closed_standard_streams(graph, out_dir, closed):
    # Daemons and some schedulers start programs this way: the first files the
    # walk opens then get the numbers 0, 1 and 2. With OMP_DISPLAY_ENV the
    # OpenMP runtime writes to descriptor 2 at the first batch, after the output
    # is open: an output on descriptor 2 would take that text.
    target = out_dir / "w.npy"

    def close_streams():
        for fd in closed:
            os.close(fd)

    r = subprocess.run([sys.executable, "-c", LAUNCH, "walk", graph, "--length", "3",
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


@pytest.mark.parametrize(
    "call, err",
    [
        ("fallocate", errno.ENOSPC),
        ("pwrite64", errno.EIO),
        ("fsync", errno.EIO),
        ("linkat", errno.EMLINK),
        ("renameat,renameat2", errno.EXDEV),
    ],
)
def test_failing_system_call_is_a_clean_error(graph, out_dir, call, err):
    target = out_dir / "w.npy"
    target.write_bytes(b"old")
    before = tree(out_dir)
    r = run("walk", graph, "--length", "3", "--walks-per-node", "4", "--batch-size", "2",
            "--out", target, prefix=strace(f"{call}:error={errno.errorcode[err]}"))
    assert r.returncode == 1, r.stderr
    assert f"vornet: error: cannot write {target}: {os.strerror(err)}" in r.stderr
    assert tree(out_dir) == before
    assert not lock_held(lock_name(target))


def test_output_is_synced_before_the_rename_and_the_folder_after(tmp_path, graph, out_dir):
    if shutil.which("strace") is None:
        pytest.skip("strace is not installed")
    log = tmp_path / "trace"
    target = out_dir / "w.npy"
    target.write_bytes(b"old")
    r = subprocess.run(["strace", "-f", "-qq", "-y", "-o", str(log),
                        "-etrace=fsync,renameat,renameat2", sys.executable, "-c", LAUNCH,
                        "walk", str(graph), "--length", "3", "--out", str(target)],
                       capture_output=True, text=True, timeout=120, check=False)
    assert r.returncode == 0, r.stderr
    events = []
    for line in log.read_text().splitlines():
        if "fsync(" in line:
            fd_path = line.split("<", 1)[1].split(">", 1)[0]
            events.append("fsync folder" if fd_path == str(out_dir) else "fsync file")
        elif "rename" in line:
            events.append("rename")
    assert events == ["fsync file", "rename", "fsync folder"]


def test_unnamed_output_file_is_named_only_at_the_end(monkeypatch, capsys, graph, out_dir):
    seen = []
    real_update = Progress.update

    def look(self, done):
        seen.append(sorted(os.listdir(out_dir)))
        real_update(self, done)

    monkeypatch.setattr(Progress, "update", look)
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


def test_start_nodes_from_a_fifo_wait_for_the_writer(tmp_path, graph):
    # A FIFO (what <(...) gives in some shells) is read like a pipe: the walk
    # waits for a writer instead of reading nothing.
    fifo, out = tmp_path / "starts", tmp_path / "w.npy"
    os.mkfifo(fifo)
    proc = start("walk", graph, "--length", "2", "--starts", fifo, "--out", out)
    time.sleep(0.5)
    with open(fifo, "w") as writer:
        writer.write("3\n1\n")
    _, err = proc.communicate(timeout=120)
    assert proc.returncode == 0, err
    assert np.load(out)[:, 0].tolist() == [3, 1]


@pytest.mark.parametrize("starts", ["", "# only a comment\n"])
def test_start_nodes_that_hold_no_node_leave_the_output(tmp_path, graph, starts):
    out = tmp_path / "w.npy"
    out.write_bytes(b"old walks")
    r = run("walk", graph, "--length", "2", "--starts", "/dev/stdin", "--out", out,
            input=starts)
    assert r.returncode == 2
    assert "vornet: error: /dev/stdin holds no start node" in r.stderr
    assert out.read_bytes() == b"old walks"
    assert sorted(os.listdir(tmp_path)) == ["g.vne", "w.npy"]


def test_ctrl_c_while_the_command_starts_is_an_interruption(monkeypatch, capsys):
    # --version imports the module while the arguments are parsed.
    def interrupted():
        raise KeyboardInterrupt

    monkeypatch.setattr(vornet_cli, "_vornet", interrupted)
    assert vornet_cli.main(["--version"]) == 130
    assert capsys.readouterr().err == "vornet: interrupted\n"


def test_second_writer_is_refused_before_reading_its_input(tmp_path, graph, out_dir):
    # The lock comes first: a second writer is refused even when its input
    # would never be complete.
    fifo = tmp_path / "starts"
    os.mkfifo(fifo)
    target = out_dir / "w.npy"
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as held:
        held.bind(b"\0" + lock_name(target).encode())
        r = run("walk", graph, "--length", "2", "--starts", fifo, "--out", target, timeout=60)
    assert r.returncode == 1
    assert f"cannot write {target}: another vornet process is writing it" in r.stderr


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


@pytest.mark.parametrize(
    "call, code, message, replaced",
    [
        ("pwrite64", 130, "vornet: interrupted\n", False),
        ("fsync", 130, "vornet: interrupted\n", False),
        ("renameat,renameat2", 0, "vornet: interrupted after {out} was complete\n", True),
    ],
)
def test_ctrl_c_during_walk_reports_what_happened(graph, out_dir, call, code, message,
                                                  replaced):
    # Ctrl-C arrives as the call starts; the call itself goes on.
    target = out_dir / "w.npy"
    target.write_bytes(b"old")
    r = run("walk", graph, "--length", "3", "--out", target,
            prefix=strace(f"{call}:signal=SIGINT:when=1"))
    assert r.returncode == code, r.stderr
    assert r.stderr.endswith(message.format(out=target))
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
    proc = subprocess.Popen([sys.executable, "-c", LAUNCH, "convert-edges", str(csv),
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
