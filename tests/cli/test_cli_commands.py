"""The `vornet` command line, run as a user would run it."""

import itertools
import os
import subprocess
import sys

import numpy as np
import pytest
from support.graphfiles import write_graph

import vornet

ADJ = [[1, 2], [0, 2], [0, 1, 3], [2], []]


def run(*args, cwd=None):
    return subprocess.run([sys.executable, "-m", "vornet_cli", *args], capture_output=True,
                          text=True, cwd=cwd, timeout=120, check=False)


@pytest.fixture
def graph(tmp_path):
    return write_graph(tmp_path / "g.vne", ADJ)


def test_help_for_every_command():
    assert run("--help").returncode == 0
    for command in ["convert-edges", "convert-features", "info", "walk"]:
        r = run(command, "--help")
        assert r.returncode == 0 and "usage: vornet " + command in r.stdout


def test_console_script_installed():
    script = os.path.join(os.path.dirname(sys.executable), "vornet")
    r = subprocess.run([script, "--help"], capture_output=True, text=True, timeout=60, check=False)
    assert r.returncode == 0 and "walk" in r.stdout


def test_convert_info_and_walk(tmp_path):
    csv = tmp_path / "edges.csv"
    csv.write_text("src,dst\n0,1\n1,2\n2,0\n2,3\n")
    out = tmp_path / "g.vne"
    assert run("convert-edges", str(csv), str(out)).returncode == 0
    info = run("info", str(out))
    assert info.returncode == 0
    assert "nodes:   4" in info.stdout and "entries: 8" in info.stdout

    walks = tmp_path / "walks.npy"
    r = run("walk", str(out), "--length", "5", "--walks-per-node", "3", "--p", "0.5", "--q", "2",
            "--out", str(walks), "--batch-size", "2")
    assert r.returncode == 0, r.stderr
    rows = np.load(walks)
    assert rows.shape == (12, 6)
    assert sorted(rows[:, 0].tolist()) == sorted(list(range(4)) * 3)
    g = vornet.Graph(str(out))
    for row in rows:
        for a, b in itertools.pairwise(row):
            assert b in g.get_neighbours(int(a))


@pytest.mark.parametrize("walk", [["--uniform"], ["--p", "0.5", "--q", "2"]])
@pytest.mark.parametrize("padding", [[], ["--keep-padding"]])
def test_walk_text_output_and_starts_file(tmp_path, graph, walk, padding):
    starts = tmp_path / "starts.txt"
    starts.write_text("3\n4 0\n")
    out = tmp_path / "walks.txt"
    r = run("walk", graph, "--length", "4", *walk, "--starts", str(starts), "--out", str(out),
            *padding)
    assert r.returncode == 0, r.stderr
    lines = [[int(v) for v in line.split()] for line in out.read_text().splitlines()]
    assert [line[0] for line in lines] == [3, 4, 0]
    assert len(lines[0]) == len(lines[2]) == 5
    # Node 4 has no out-edges: its walk is the start alone, unless asked to pad.
    assert lines[1] == ([4] * 5 if padding else [4])


def test_info_degree_summary(graph):
    r = run("info", graph)
    assert r.returncode == 0, r.stderr
    assert "  degree:  min 0, median 2, mean 1.60, max 3\n" in r.stdout
    assert "  nodes without out-edges: 1\n" in r.stdout


@pytest.mark.parametrize("batch", [1, 2, 5, 1 << 22])
def test_info_degrees_in_batches(graph, batch):
    from vornet_cli.info import _degrees

    degrees = _degrees(vornet.Graph(graph), batch)
    assert degrees.tolist() == [len(row) for row in ADJ]


def test_feature_conversion_and_info(tmp_path):
    csv = tmp_path / "f.csv"
    csv.write_text("id,a,b\n0,1.5,2\n1,3,4\n")
    out = tmp_path / "f.vnd"
    assert run("convert-features", str(csv), str(out), "--dtype", "float64").returncode == 0
    r = run("info", str(out))
    assert r.returncode == 0 and "2 x 2" in r.stdout and "float64" in r.stdout


@pytest.mark.parametrize(
    "args, code, message",
    [
        (["info", "/nonexistent.vne"], 2, "cannot read /nonexistent.vne"),
        (["walk", "{graph}", "--length", "3", "--out", "{tmp}/w.csv"], 2, "must end in .npy or .txt"),
        (["walk", "{graph}", "--length", "-1", "--out", "{tmp}/w.npy"], 2, "--length must be 0 or more"),
        (["walk", "{graph}", "--length", "3", "--p", "0", "--out", "{tmp}/w.npy"],
         2, "finite and greater than 0"),
        (["walk", "{graph}", "--length", "3", "--uniform", "--q", "2", "--out", "{tmp}/w.npy"],
         2, "takes no --p or --q"),
        (["walk", "{graph}", "--length", "3", "--keep-padding", "--out", "{tmp}/w.npy"],
         2, "--keep-padding applies to .txt output"),
        # An input that cannot be opened or mapped is bad input, named with the reason.
        (["walk", "{tmp}/missing.vne", "--length", "3", "--out", "{tmp}/w.npy"], 2,
         "cannot read {tmp}/missing.vne: No such file or directory"),
        (["walk", "{tmp}/empty.vne", "--length", "3", "--out", "{tmp}/w.npy"], 2,
         "cannot read {tmp}/empty.vne: "),
        (["info", "{tmp}/short.vne"], 2, "cannot read {tmp}/short.vne: "),
        (["walk", "{graph}", "--length", "3", "--starts", "{tmp}/empty.txt", "--out",
          "{tmp}/w.npy"], 2, "{tmp}/empty.txt holds no start node"),
        # p and q that the engine refuses: its own words.
        (["walk", "{graph}", "--length", "3", "--p", "1e-300", "--out", "{tmp}/w.npy"], 2,
         "--p 1e-300, --q 1: p and q"),
        (["walk", "{graph}", "--length", "3", "--q", "1e39", "--out", "{tmp}/w.npy"], 2,
         "--p 1, --q 1e+39: p and q"),
        (["walk", "{graph}", "--length", "3", "--starts", "{tmp}/bad.txt", "--out", "{tmp}/w.npy"],
         2, "start node 9"),
        (["convert-edges", "{tmp}/missing.csv", "{tmp}/o.vne"], 2,
         "cannot read {tmp}/missing.csv: No such file or directory"),
        (["convert-features", "{tmp}/f.csv", "{tmp}/o.vnd"], 2, "--dtype"),
        (["info", "{tmp}/bad.txt"], 2, "neither a graph file"),
    ],
)
def test_errors_are_one_line_with_nonzero_exit(tmp_path, graph, args, code, message):
    (tmp_path / "bad.txt").write_text("0 9\n")
    (tmp_path / "f.csv").write_text("0,1\n")
    (tmp_path / "empty.vne").write_bytes(b"")
    (tmp_path / "short.vne").write_bytes(vornet._GRAPH_MAGIC)
    (tmp_path / "empty.txt").write_text("# no node\n")
    before = sorted(os.listdir(tmp_path))
    r = run(*[a.format(graph=graph, tmp=tmp_path) for a in args])
    assert r.returncode == code
    assert message.format(tmp=tmp_path) in r.stderr
    assert "Traceback" not in r.stderr
    assert sorted(os.listdir(tmp_path)) == before  # no output, no temporary file


def seeded_walks(graph, out, seed, *options):
    r = run("walk", graph, "--length", "20", "--walks-per-node", "3", "--batch-size", "2",
            "--p", "0.5", "--q", "2", "--out", out, "--seed", str(seed), *options)
    assert r.returncode == 0, r.stderr
    return np.load(out)


def test_walk_seed_repeats_the_walks_of_the_module(tmp_path, graph):
    first = seeded_walks(graph, tmp_path / "a.npy", 5)
    assert np.array_equal(seeded_walks(graph, tmp_path / "b.npy", 5), first)
    assert not np.array_equal(seeded_walks(graph, tmp_path / "c.npy", 6), first)
    # The same walks as the module's, seeded alike and called batch by batch.
    g = vornet.Graph(graph)
    g.set_seed(5)
    nodes = np.arange(g.num_nodes)
    expected = [g.batch_random_walk(nodes[lo:lo + 2], 20, p=0.5, q=2.0)
                for _ in range(3) for lo in range(0, g.num_nodes, 2)]
    assert np.array_equal(first, np.concatenate(expected))


@pytest.mark.parametrize("seed", ["-1", str(2**64), "x"])
def test_walk_seed_out_of_range(tmp_path, graph, seed):
    r = run("walk", graph, "--length", "3", "--out", tmp_path / "w.npy", "--seed", seed)
    assert r.returncode == 2
    assert "--seed" in r.stderr and "Traceback" not in r.stderr
    assert not (tmp_path / "w.npy").exists()
