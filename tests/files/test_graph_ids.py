"""A graph file and its ids file are one thing: every writer of a graph replaces
or removes the ids beside it under its own lock, the ids file records the
fingerprint of the graph it was written with, and the readers refuse a pair
that does not belong together. A failed, interrupted or killed conversion
leaves the old pair, the new pair, or a pair the readers refuse, and no
temporary file once the next writer has run. Converters never write over
their own input."""

import os
import shutil
import stat
import subprocess
import sys

import numpy as np
import pytest

import vornet

TEXT_A = "alice bob\nbob carol\n"
# As many nodes and edges as TEXT_A, another shape: a file of the same size. (A
# graph of the same shape is the same file, whose ids are told apart by nothing
# but their names.)
TEXT_B = "x y\nx z\n"


def relabelled(folder, text=TEXT_A, name="g.vne"):
    src = folder / (name + ".txt")
    src.write_text(text)
    out = folder / name
    vornet.convert_edge_list(str(src), str(out), quiet=True)
    return out


def ids_lines(path):
    return path.read_text().splitlines()


def test_ids_file_starts_with_the_fingerprint_line(tmp_path):
    out = relabelled(tmp_path)
    first, *ids = ids_lines(tmp_path / "g.vne.ids")
    assert first.startswith("#vornet-ids nodes=3 fingerprint=") and len(first) == 48
    assert ids == ["alice", "bob", "carol"]
    assert list(vornet.read_node_ids(str(out) + ".ids")) == ids
    assert list(vornet.read_node_ids(str(out) + ".ids", str(out))) == ids


# Columns: how a graph is written over a relabelled g.vne, the ids expected
# beside it afterwards (None: no ids file).
WRITERS = [
    pytest.param(lambda src, out: vornet.convert_csv_to_vne(src, out), None, id="csv"),
    pytest.param(lambda src, out: vornet.convert_edge_list(src, out, quiet=True), None,
                 id="edge-list-dense"),
    pytest.param(lambda src, out: vornet.convert_edge_list(src, out, relabel=True, quiet=True),
                 [0, 1, 2], id="edge-list-relabelled"),
    pytest.param(lambda src, out: vornet.convert_edge_arrays(([0, 1], [1, 2]), out), None,
                 id="arrays-dense"),
    pytest.param(lambda src, out: vornet.convert_edge_arrays(([0, 10**12], [10**12, 2]), out),
                 [0, 10**12, 2], id="arrays-relabelled"),
]


@pytest.mark.parametrize("write, ids", WRITERS)
def test_every_graph_writer_replaces_or_removes_the_ids(tmp_path, write, ids):
    out = relabelled(tmp_path)
    (tmp_path / "e.csv").write_text("0,1\n1,2\n")
    write(str(tmp_path / "e.csv"), str(out))
    ids_path = tmp_path / "g.vne.ids"
    if ids is None:
        assert not ids_path.exists()
    else:
        assert list(vornet.read_node_ids(str(ids_path), str(out))) == ids
    assert sorted(os.listdir(tmp_path)) == sorted(
        ["e.csv", "g.vne", "g.vne.txt"] + ([] if ids is None else ["g.vne.ids"]))


def test_ids_of_another_graph_are_refused_naming_both_files(tmp_path):
    a = relabelled(tmp_path, TEXT_A, "a.vne")
    b = relabelled(tmp_path, TEXT_B, "b.vne")
    shutil.copy(str(a) + ".ids", str(b) + ".ids")
    with pytest.raises(ValueError, match=f"^{b}.ids does not belong to {b}: it was written "
                                         "with another graph file; convert the edge list again$"):
        vornet.read_node_ids(str(b) + ".ids", str(b))
    # Without the graph there is nothing to check against.
    assert list(vornet.read_node_ids(str(b) + ".ids")) == ["alice", "bob", "carol"]


# Columns: ids file text, whether read_node_ids(path, graph) accepts it, the
# message otherwise. The graph has 3 nodes.
IDS_FILES = [
    pytest.param("a\nb\nc\n", True, None, id="unstamped-count-matches"),
    pytest.param("a\nb\n", False, "holds 2 ids but {graph} has 3 nodes", id="unstamped-short"),
    pytest.param("#vornet-ids nodes=3 fingerprint=0000000000000000\na\nb\nc\n", False,
                 "does not belong to {graph}", id="wrong-fingerprint"),
    pytest.param("#vornet-ids nodes=4 fingerprint=0000000000000000\na\nb\nc\n", False,
                 "holds 3 ids but was written with 4", id="cut-short"),
    pytest.param("#vornet-ids nodes=x\na\nb\nc\n", False, "starts with an unreadable line",
                 id="bad-stamp"),
]


@pytest.mark.parametrize("text, accepted, message", IDS_FILES)
def test_read_node_ids_checks_the_file_against_the_graph(tmp_path, text, accepted, message):
    graph = relabelled(tmp_path)
    ids_path = tmp_path / "g.vne.ids"
    ids_path.write_text(text)
    if accepted:
        assert list(vornet.read_node_ids(str(ids_path), str(graph))) == ["a", "b", "c"]
    else:
        with pytest.raises(ValueError, match=message.format(graph=graph)):
            vornet.read_node_ids(str(ids_path), str(graph))


def test_ids_follow_a_symlinked_graph_and_take_its_mode(tmp_path):
    real_folder = tmp_path / "real"
    real_folder.mkdir()
    (real_folder / "g.vne").write_bytes(b"old")
    (real_folder / "g.vne").chmod(0o600)
    (tmp_path / "g.vne").symlink_to(real_folder / "g.vne")
    relabelled(tmp_path)
    assert sorted(os.listdir(real_folder)) == ["g.vne", "g.vne.ids"]
    assert stat.S_IMODE(os.stat(real_folder / "g.vne.ids").st_mode) == 0o600
    assert os.path.islink(tmp_path / "g.vne")


def test_readers_find_the_ids_beside_a_symlinked_graph(tmp_path):
    (tmp_path / "real").mkdir()
    (tmp_path / "real" / "g.vne").write_bytes(b"old")
    (tmp_path / "g.vne").symlink_to(tmp_path / "real" / "g.vne")
    relabelled(tmp_path)
    assert not (tmp_path / "g.vne.ids").exists()
    walk = subprocess.run([sys.executable, "-c", "import sys, vornet_cli; sys.exit(vornet_cli.main())",
                           "walk", str(tmp_path / "g.vne"), "--length", "1", "--original-ids",
                           "--out", str(tmp_path / "w.txt")],
                          capture_output=True, text=True, timeout=120, check=False)
    assert walk.returncode == 0, walk.stderr
    assert sorted(line.split()[0] for line in (tmp_path / "w.txt").read_text().splitlines()) == \
        ["alice", "bob", "carol"]
    pytest.importorskip("gensim")
    vectors = vornet.embed(tmp_path / "g.vne", dimensions=4, walk_length=3, walks_per_node=1,
                           workers=1, seed=1)
    assert sorted(vectors.index_to_key) == ["alice", "bob", "carol"]


CONVERT = ("import sys, vornet; "
           "vornet.convert_edge_list(sys.argv[1], sys.argv[2], relabel=True, quiet=True)")


def traced_conversion(tmp_path, inject):
    if shutil.which("strace") is None:
        pytest.skip("strace is not installed")
    src = tmp_path / "new.txt"
    src.write_text("x y\ny z\nz w\n")
    return subprocess.run(["strace", "-f", "-qq", "-o", "/dev/null", f"-einject={inject}",
                           sys.executable, "-c", CONVERT, str(src), str(tmp_path / "g.vne")],
                          capture_output=True, text=True, timeout=120, check=False)


def pair(folder):
    return {name: (folder / name).read_bytes() for name in sorted(os.listdir(folder))
            if name != "new.txt"}


def test_failed_graph_rename_leaves_the_old_pair_exactly(tmp_path):
    # The ids are renamed first, then the graph: the second rename fails.
    relabelled(tmp_path)
    before = pair(tmp_path)
    r = traced_conversion(tmp_path, "renameat,renameat2:error=EIO:when=2")
    assert r.returncode != 0 and "Input/output error" in r.stderr
    assert pair(tmp_path) == before


def test_kill_between_the_renames_leaves_a_refused_pair_and_debris_the_next_writer_removes(
        tmp_path):
    graph = relabelled(tmp_path)
    r = traced_conversion(tmp_path, "renameat,renameat2:error=EIO:signal=SIGKILL:when=2")
    assert r.returncode != 0
    with pytest.raises(ValueError, match="does not belong to"):
        vornet.read_node_ids(str(graph) + ".ids", str(graph))
    assert any(name.endswith(".tmp") for name in os.listdir(tmp_path))
    relabelled(tmp_path, TEXT_B)
    assert sorted(os.listdir(tmp_path)) == ["g.vne", "g.vne.ids", "g.vne.txt", "new.txt"]
    assert list(vornet.read_node_ids(str(graph) + ".ids", str(graph))) == ["x", "y", "z"]


def test_fingerprint_reads_a_bounded_part_of_a_large_graph(tmp_path):
    # 300,000 edges: a file of several MB, of which the check reads 64 blocks.
    # A change in any sampled block is seen; the last block is always sampled.
    n = 300_000
    src = np.arange(n, dtype=np.int64) * 7 + 10**12
    vornet.convert_edge_arrays((src, np.roll(src, 1)), str(tmp_path / "g.vne"))
    graph, ids = str(tmp_path / "g.vne"), str(tmp_path / "g.vne.ids")
    assert os.path.getsize(graph) > 64 * 4096
    assert vornet.read_node_ids(ids, graph).size == n
    with open(graph, "r+b") as f:
        f.seek(-1, os.SEEK_END)
        last = f.read(1)
        f.seek(-1, os.SEEK_END)
        f.write(bytes([last[0] ^ 1]))
    with pytest.raises(ValueError, match="does not belong to"):
        vornet.read_node_ids(ids, graph)


# Columns: the converter, the output as spelled relative to the input's folder.
SAME_FILE = [
    (converter, output)
    for converter in ["convert_csv_to_vne", "convert_csv_to_vnd", "convert_edge_list"]
    for output in ["e.csv", "link.csv", "hard.csv", "sub/../e.csv"]
]


@pytest.mark.parametrize("converter, output", SAME_FILE)
def test_converter_refuses_to_write_over_its_input(tmp_path, monkeypatch, converter, output):
    (tmp_path / "e.csv").write_text("0,1\n1,2\n")
    (tmp_path / "link.csv").symlink_to("e.csv")
    os.link(tmp_path / "e.csv", tmp_path / "hard.csv")
    (tmp_path / "sub").mkdir()
    monkeypatch.chdir(tmp_path)
    call = getattr(vornet, converter)
    extra = [vornet.INT32] if converter == "convert_csv_to_vnd" else []
    with pytest.raises(ValueError, match=f"^{output} is the input file e.csv; choose another "
                                         "output$"):
        call("e.csv", output, *extra)
    assert (tmp_path / "e.csv").read_text() == "0,1\n1,2\n"
    assert sorted(os.listdir(tmp_path)) == ["e.csv", "hard.csv", "link.csv", "sub"]
