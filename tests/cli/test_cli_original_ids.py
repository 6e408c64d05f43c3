"""`vornet convert-edges` on edge lists as users have them, `vornet walk
--original-ids` and `vornet --version`, run as a user would run them."""

import itertools
import os
import subprocess
import sys

import numpy as np
import pytest
from support.edgelists import expected_graph

import vornet


def run(*args, cwd=None):
    return subprocess.run([sys.executable, "-m", "vornet_cli", *map(str, args)],
                          capture_output=True, text=True, cwd=cwd, timeout=120, check=False)


# Columns: input text, options, edges with their original ids, relabelled, weighted.
ROUND_TRIPS = [
    pytest.param("# FromNodeId\tToNodeId\n0\t1\n1\t2\n", [], [(0, 1), (1, 2)], False, False,
                 id="snap"),
    pytest.param("0 1 0.5\n1 2 2\n", ["--directed"], [(0, 1, 0.5), (1, 2, 2.0)], False, True,
                 id="edg-spaces-directed"),
    pytest.param("a|b\nb|c\n", ["--sep", "pipe"], [("a", "b"), ("b", "c")], True, False,
                 id="sep-by-name"),
    pytest.param("0\t1\n", ["--sep", "\\t"], [(0, 1)], False, False, id="sep-backslash-t"),
    pytest.param("4,1\n1,2\n", ["--relabel"], [("4", "1"), ("1", "2")], True, False,
                 id="relabel"),
    pytest.param("0,100\n", ["--no-relabel"], [(0, 100)], False, False, id="no-relabel"),
    pytest.param("0 1\n1 2\n0 2\n", ["--directed", "--in-edges"], [(1, 0), (2, 1), (2, 0)], False,
                 False, id="in-edges"),
    pytest.param("x,y\nu,v\n", ["--header"], [("u", "v")], True, False, id="header"),
    pytest.param("src,dst\n0,1\n", ["--no-header", "--relabel"],
                 [("src", "dst"), ("0", "1")], True, False, id="no-header"),
]


@pytest.mark.parametrize("text, options, edges, relabelled, weighted", ROUND_TRIPS)
def test_convert_edges_gives_graph(tmp_path, text, options, edges, relabelled, weighted):
    (tmp_path / "in.txt").write_text(text)
    r = run("convert-edges", tmp_path / "in.txt", tmp_path / "g.vne", "--quiet", *options)
    assert r.returncode == 0, r.stderr
    assert r.stdout == ""
    want, want_ids = expected_graph(edges, "--directed" in options, relabelled, weighted)
    assert (tmp_path / "g.vne").read_bytes() == want
    ids = tmp_path / "g.vne.ids"
    assert (ids.read_text().splitlines()[1:] if ids.exists() else None) == want_ids


# Columns: input text, options, exit status, what stderr must say.
REFUSED = [
    pytest.param("# only a comment\n\nfoo\n", [], 2, "No edge found in {in}; the first line "
                 "that holds none is line 3: foo", id="no-edge"),
    pytest.param("0,1,1\n1,2,nan\n", ["--strict"], 2, "on line 2: 1,2,nan", id="strict"),
    pytest.param("0,1\n", ["--sep", "ab"], 2, "is not one character", id="bad-sep"),
    pytest.param("0,1\n", ["--in-edges"], 2, "pass directed=True (--directed) too",
                 id="in-edges-undirected"),
]


@pytest.mark.parametrize("text, options, code, message", REFUSED)
def test_convert_edges_refuses_without_output(tmp_path, text, options, code, message):
    src = tmp_path / "in.txt"
    src.write_text(text)
    r = run("convert-edges", src, tmp_path / "g.vne", *options)
    assert r.returncode == code
    assert message.format(**{"in": src}) in r.stderr
    assert "Traceback" not in r.stderr
    assert os.listdir(tmp_path) == ["in.txt"]


def test_convert_edges_reports_progress_and_summary(tmp_path):
    (tmp_path / "in.txt").write_text("alice bob\nbob carol\n")
    r = run("convert-edges", tmp_path / "in.txt", tmp_path / "g.vne")
    assert r.returncode == 0, r.stderr
    # On stderr, like walk's progress: stdout is left to results.
    assert r.stdout == ""
    assert "Found 3 nodes, 2 edges (undirected); ids relabelled 0..2" in r.stderr
    assert "[Pass 2] 100% read" in r.stderr
    assert r.stderr.endswith(f"original ids in {tmp_path / 'g.vne.ids'}\n")


@pytest.fixture
def named_graph(tmp_path):
    """A relabelled graph of text ids, and its edges in both directions."""
    pairs = [("ann", "bob"), ("bob", "cy"), ("cy", "ann"), ("cy", "dee"), ("dee", "eve")]
    (tmp_path / "in.txt").write_text("".join(f"{u}\t{v}\n" for u, v in pairs))
    assert run("convert-edges", tmp_path / "in.txt", tmp_path / "g.vne", "--quiet").returncode == 0
    return tmp_path / "g.vne", set(pairs) | {(v, u) for u, v in pairs}


def test_info_names_the_ids_file(named_graph):
    graph, _ = named_graph
    r = run("info", graph)
    assert r.returncode == 0
    assert f"  ids:     relabelled; the original ids are in {graph}.ids\n" in r.stdout


def test_walk_in_original_ids(tmp_path, named_graph):
    graph, edges = named_graph
    out = tmp_path / "walks.txt"
    r = run("walk", graph, "--length", "6", "--walks-per-node", "4", "--original-ids",
            "--out", out, "--batch-size", "3")
    assert r.returncode == 0, r.stderr
    rows = [line.split() for line in out.read_text().splitlines()]
    assert len(rows) == 20 and all(len(row) == 7 for row in rows)
    assert sorted(row[0] for row in rows) == sorted(["ann", "bob", "cy", "dee", "eve"] * 4)
    for row in rows:
        assert all(pair in edges for pair in itertools.pairwise(row))


# Ids as the edge list spelled them: UTF-8, and bytes that are not UTF-8 (a
# Latin-1 file), which come back byte for byte.
TEXT_IDS = [
    pytest.param(["José", "Zoë", "北京"], "utf-8", id="utf-8"),
    pytest.param(["José", "Zoë", "Köln"], "latin-1", id="latin-1"),
]


@pytest.mark.parametrize("names, encoding", TEXT_IDS)
@pytest.mark.parametrize("padding", [[], ["--keep-padding"]])
def test_walk_text_holds_the_original_ids_as_written(tmp_path, padding, names, encoding):
    a, b, end = names
    # Directed, so that the last id is a dead end: its walks end there or are padded with it.
    (tmp_path / "in.txt").write_bytes(f"{a},{b}\n{b},{end}\n".encode(encoding))
    assert run("convert-edges", tmp_path / "in.txt", tmp_path / "g.vne", "--directed",
               "--quiet").returncode == 0
    r = run("walk", tmp_path / "g.vne", "--length", "3", "--original-ids", "--out",
            tmp_path / "w.txt", *padding)
    assert r.returncode == 0, r.stderr
    lines = (tmp_path / "w.txt").read_bytes().decode(encoding).splitlines()
    if padding:
        assert lines == [f"{a} {b} {end} {end}", f"{b} {end} {end} {end}", f"{end} {end} {end} {end}"]
    else:
        assert lines == [f"{a} {b} {end}", f"{b} {end}", end]


def test_walk_original_ids_of_integer_ids_go_to_npy(tmp_path):
    (tmp_path / "in.txt").write_text("1000000000000 7\n7 99\n")
    assert run("convert-edges", tmp_path / "in.txt", tmp_path / "g.vne", "--quiet").returncode == 0
    r = run("walk", tmp_path / "g.vne", "--length", "2", "--original-ids", "--out",
            tmp_path / "w.npy")
    assert r.returncode == 0, r.stderr
    rows = np.load(tmp_path / "w.npy")
    assert rows.dtype == np.int64
    assert rows[:, 0].tolist() == [1000000000000, 7, 99]
    assert rows[0].tolist() == [1000000000000, 7, rows[0, 2]] and rows[0, 2] in (1000000000000, 99)


def test_walk_original_ids_without_ids_file_are_node_numbers(tmp_path):
    (tmp_path / "in.txt").write_text("0,1\n1,2\n")
    assert run("convert-edges", tmp_path / "in.txt", tmp_path / "g.vne", "--quiet").returncode == 0
    r = run("walk", tmp_path / "g.vne", "--length", "3", "--original-ids", "--out",
            tmp_path / "w.txt")
    assert r.returncode == 0, r.stderr
    assert [int(line.split()[0]) for line in (tmp_path / "w.txt").read_text().splitlines()] == \
        [0, 1, 2]


# Integer ids too sparse to keep: relabelled 0, 1, 2 in order of appearance.
HUGE = "1000000000000 7\n7 99\n"
# Columns: edge list, starts file, options, the start of each walk in the ids
# written (or, for a refusal, the message).
STARTS = [
    pytest.param("ann bob\nbob cy\n", "cy ann\n# a comment\nbob\n", [], ["cy", "ann", "bob"],
                 id="text-ids"),
    pytest.param(HUGE, "99 1000000000000\n", [], [99, 1000000000000], id="integer-ids"),
    pytest.param(HUGE, "2 0\n", ["--starts-as-nodes"], [99, 1000000000000], id="as-nodes"),
    pytest.param("0 1\n1 2\n", "2 0\n", ["--no-relabel"], [2, 0], id="no-ids-file"),
    pytest.param("ann bob\nbob cy\n", "ann zed\n", [], "start 'zed' is not an original id",
                 id="unknown-text-id"),
    pytest.param(HUGE, "7 0\n", [], "start '0' is not an original id", id="node-number"),
    pytest.param(HUGE, "7 x\n", [], "invalid literal for int()", id="text-among-integers"),
    pytest.param(HUGE, "3\n", ["--starts-as-nodes"], "start node 3 is not a node",
                 id="as-nodes-out-of-range"),
]


@pytest.mark.parametrize("edges, starts, options, first", STARTS)
def test_walk_starts_in_original_ids(tmp_path, edges, starts, options, first):
    """--starts takes the ids the user knows: the original ones of a relabelled graph."""
    convert_options = [o for o in options if o == "--no-relabel"]
    walk_options = [o for o in options if o != "--no-relabel"]
    (tmp_path / "in.txt").write_text(edges)
    assert run("convert-edges", tmp_path / "in.txt", tmp_path / "g.vne", "--quiet",
               *convert_options).returncode == 0
    (tmp_path / "starts.txt").write_text(starts)
    r = run("walk", tmp_path / "g.vne", "--length", "2", "--starts", tmp_path / "starts.txt",
            "--original-ids", "--out", tmp_path / "w.txt", "--keep-padding", *walk_options)
    if isinstance(first, str):
        assert r.returncode == 2 and first in r.stderr, r.stderr
        assert "Traceback" not in r.stderr
        assert not (tmp_path / "w.txt").exists()
        return
    assert r.returncode == 0, r.stderr
    lines = (tmp_path / "w.txt").read_text().splitlines()
    assert [line.split()[0] for line in lines] == [str(v) for v in first]


def ids_of_another_graph(tmp_path):
    """The ids file of a graph of 5 nodes in another shape, in its place."""
    (tmp_path / "other.txt").write_text("p q\np r\np s\np t\n")
    assert run("convert-edges", tmp_path / "other.txt", tmp_path / "other.vne",
               "--quiet").returncode == 0
    os.replace(tmp_path / "other.vne.ids", tmp_path / "g.vne.ids")


@pytest.mark.parametrize("ids_text, out_name, message", [
    (None, "w.npy", "the ids are text; write the walks to a .txt file"),
    ("a\nb\n", "w.txt", "holds 2 ids but"),
    (ids_of_another_graph, "w.txt",
     "{tmp}/g.vne.ids does not belong to {tmp}/g.vne: it was written with another graph file"),
    ("ann\nbob\ncy\ndee\neve lee\n", "w.txt",
     "--original-ids: the id of node 4, 'eve lee', holds white space"),
    ("ann\nbob\ncy\ndee\neve\tlee\n", "w.txt", "the id of node 4, 'eve\\tlee', holds white"),
])
def test_walk_original_ids_refused(tmp_path, named_graph, ids_text, out_name, message):
    graph, _ = named_graph
    if callable(ids_text):
        ids_text(tmp_path)
    elif ids_text is not None:
        (tmp_path / "g.vne.ids").write_text(ids_text)
    r = run("walk", graph, "--length", "3", "--original-ids", "--out", tmp_path / out_name)
    assert r.returncode == 2 and message.format(tmp=tmp_path) in r.stderr, r.stderr
    assert not (tmp_path / out_name).exists()


def test_info_refuses_ids_of_another_graph(tmp_path, named_graph):
    graph, _ = named_graph
    ids_of_another_graph(tmp_path)
    r = run("info", graph)
    assert r.returncode == 2
    assert f"{graph}.ids does not belong to {graph}" in r.stderr


def test_version():
    r = run("--version")
    assert r.returncode == 0
    assert r.stdout == f"vornet {vornet.__version__}\n"
