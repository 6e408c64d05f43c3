"""convert_csv_to_vne: the file it writes, byte for byte against an independent
writer, the messages it prints, and what it leaves behind
when it fails."""

import functools
import os
import random
import struct

import numpy as np
import pytest
from support.graphfiles import graph_bytes
from support.sanitizers import skip_under_asan

import vornet


def convert(tmp_path, text, directed=False, name="edges.csv"):
    """Converts `text` and returns the bytes of the graph file."""
    csv = tmp_path / name
    csv.write_bytes(text.encode() if isinstance(text, str) else text)
    out = tmp_path / "graph.vne"
    vornet.convert_csv_to_vne(str(csv), str(out), directed)
    return out.read_bytes()


def adjacency_of(edges, num_nodes, directed):
    """Neighbour (and weight) lists in input order, as the file must hold them."""
    nbrs = [[] for _ in range(num_nodes)]
    wts = [[] for _ in range(num_nodes)]
    for edge in edges:
        u, v, w = (edge + (0.0,))[:3]
        nbrs[u].append(v)
        wts[u].append(w)
        if not directed:
            nbrs[v].append(u)
            wts[v].append(w)
    return nbrs, wts


# The worked examples: input, directed, expected adjacency, weights, file size.
WORKED = [
    pytest.param("0,1\n1,2\n", False, [[1], [0, 2], [1]], None, 160, id="undirected"),
    pytest.param("0,1\n1,2\n", True, [[1], [2], []], None, 144, id="directed"),
    pytest.param("0,1,0.5\n1,2,2\n", False, [[1], [0, 2], [1]], [[0.5], [0.5, 2], [2]], 208,
                 id="weighted"),
    pytest.param("", False, [[]], None, 128, id="empty"),
    pytest.param("src,dst,weight\n", False, [[]], [[]], 128, id="header-only-weighted"),
    pytest.param("src,dst\n0,1\n1,2\n", False, [[1], [0, 2], [1]], None, 160, id="header"),
    pytest.param("0,5\n", True, [[5], [], [], [], [], []], None, 136, id="gaps"),
]


@pytest.mark.parametrize("text, directed, adjacency, weights, size", WORKED)
def test_worked_examples_byte_for_byte(tmp_path, text, directed, adjacency, weights, size):
    data = convert(tmp_path, text, directed)
    assert len(data) == size
    assert data == graph_bytes(adjacency, weights)


def test_weighted_example_layout(tmp_path):
    data = convert(tmp_path, "0,1,0.5\n1,2,2\n")
    assert struct.unpack_from("<8sQQQQqqQ", data) == (b"vornedge", 32, 32, 64, 128, 3, 4, 1)
    assert struct.unpack_from("<4f", data, 192) == (0.5, 0.5, 2.0, 2.0)


def test_messages(tmp_path, capfd):
    csv = tmp_path / "e.csv"
    csv.write_text("src,dst,w\r\n0,1,0.5\r\n1,2,2\r\n")
    out = tmp_path / "g.vne"
    vornet.convert_csv_to_vne(str(csv), str(out))
    assert capfd.readouterr().out == (
        f"Starting Conversion: {csv}\n"
        "Skipping header: src,dst,w\r\n"
        "[Pass 1] Scanning for Max Node ID and Degrees. Weights Detected: Yes\n"
        "\nFound Nodes: 3, Edges: 2 (Undirected)\n"
        "[Disk] Creating 0MB binary file...\n"
        "[Pass 2] Writing edges to disk...\n"
        f"Conversion Complete: {out}\n"
    )


def test_empty_input_messages(tmp_path, capfd):
    convert(tmp_path, "", directed=True)
    lines = capfd.readouterr().out.splitlines()
    assert lines[1] == "[Pass 1] Scanning for Max Node ID and Degrees. Weights Detected: No"
    assert lines[3] == "Found Nodes: 1, Edges: 0 (Directed)"


def test_progress_every_million_lines(tmp_path, capfd):
    data = convert(tmp_path, "0,1\n" * 2_500_000, directed=True)
    out = capfd.readouterr().out
    assert (
        "Weights Detected: No\n"
        "\rScanned 1000000 edges...\rScanned 2000000 edges..."
        "\nFound Nodes: 2, Edges: 2500000 (Directed)\n"
        "[Disk] Creating 19MB binary file...\n"
        "[Pass 2] Writing edges to disk...\n"
        "\rWritten 1000000 edges...\rWritten 2000000 edges...Conversion Complete: "
    ) in out
    assert len(data) == 128 + 8 * 2_500_000
    assert np.all(np.frombuffer(data, "<i8", offset=128) == 1)


# Inputs that must all give the graph of 0,1 / 1,2 / 2,0 (directed).
SAME_GRAPH = {
    "plain": "0,1\n1,2\n2,0\n",
    "crlf": "0,1\r\n1,2\r\n2,0\r\n",
    "no-final-newline": "0,1\n1,2\n2,0",
    "header": "source,target\n0,1\n1,2\n2,0\n",
    "bom-header": "\ufeff0,1\n0,1\n1,2\n2,0\n",
    "empty-first-line": "\n0,1\n1,2\n2,0\n",
    "third-column-ignored": "0,1\n1,2,7\n2,0,x,y\n",
    "junk-after-digits": "0abc,1xyz\n1 ,2 \n2,0\n",
    "leading-zeros": "000,001\n01,2\n2,0000\n",
    # Read in 1,023-byte pieces, the tail "5,6" would become an edge of its own.
    "long-line": "0,1\n1,2" + " " * 1020 + "5,6\n2,0\n",
    "line-longer-than-a-read-block": "0,1\n1,2" + " " * (3 << 20) + "5,6\n2,0\n",
    "long-header": "x" * 5000 + ",y,z\n0,1\n1,2\n2,0\n",
}


@pytest.mark.parametrize("text", SAME_GRAPH.values(), ids=SAME_GRAPH.keys())
def test_inputs_with_the_same_graph(tmp_path, text):
    assert convert(tmp_path, text, directed=True) == graph_bytes([[1], [2], [0]])


# Lines that hold no edge are skipped by both passes and counted.
MALFORMED = [
    pytest.param("0,1\nabc,2\n1,2\n", False, 1, id="letter-id"),
    pytest.param("0,1\n-1,2\n1,2\n", False, 1, id="negative-id"),
    pytest.param("0,1\n 1,2\n1, 2\n1,2\n", False, 2, id="leading-space"),
    pytest.param("0,1\n5\n\n1,2\n", False, 2, id="no-comma-and-blank"),
    pytest.param("0,1\n1,\n,2\n1,2\n", False, 2, id="empty-id"),
    pytest.param("0,1\n99999999999999999999,1\n1,99999999999999999999\n1,2\n", False, 2,
                 id="id-beyond-64-bits"),
    pytest.param("0,1,1\n1,3\n1,2,1\n", True, 1, id="weighted-without-second-comma"),
]


@pytest.mark.parametrize("text, weighted, skipped", MALFORMED)
def test_lines_without_an_edge_are_skipped_and_reported(tmp_path, capfd, text, weighted, skipped):
    data = convert(tmp_path, text, directed=True)
    weights = [[1.0], [1.0], []] if weighted else None
    assert data == graph_bytes([[1], [2], []], weights)
    out = capfd.readouterr().out
    assert f"Edges: 2 (Directed)\nSkipped {skipped} lines that hold no edge\n[Disk]" in out


# Lines, and not one edge among them: refused, the old graph kept.
@pytest.mark.parametrize("text, lines", [
    pytest.param("0\t1\n1\t2\n2\t0\n", 3, id="tab-separated"),
    pytest.param("src,dst\na,b\nb,c\n", 2, id="header-and-text-ids"),
    pytest.param("0 1\n", 1, id="one-space-separated-line"),
])
def test_no_edge_among_skipped_lines_is_an_error(tmp_path, text, lines):
    (tmp_path / "edges.csv").write_text(text)
    (tmp_path / "g.vne").write_bytes(b"the old graph")
    with pytest.raises(ValueError, match=f"^No edge found in .*edges.csv: none of its {lines} "
                                         "lines holds two comma-separated integer ids"):
        vornet.convert_csv_to_vne(str(tmp_path / "edges.csv"), str(tmp_path / "g.vne"), False)
    assert (tmp_path / "g.vne").read_bytes() == b"the old graph"
    assert sorted(os.listdir(tmp_path)) == ["edges.csv", "g.vne"]


def test_well_formed_input_prints_no_skip_line(tmp_path, capfd):
    convert(tmp_path, "0,1\n1,2\n")
    assert "Skipped" not in capfd.readouterr().out


@pytest.mark.parametrize("field, weight", [
    ("0.5", 0.5), ("  2.5e1", 25.0), ("+3", 3.0), ("-1.25", -1.25), ("abc", 0.0), ("", 0.0),
    ("1.5,99", 1.5), ("0x1p-2", 0.25), ("inf", np.inf), ("1e39", np.inf), ("7\r", 7.0),
])
def test_weight_fields(tmp_path, field, weight):
    data = convert(tmp_path, f"0,1,2\n1,0,{field}\n", directed=True)
    assert data == graph_bytes([[1], [0]], [[2.0], [weight]])


def random_edges(rng, num_nodes, count, weighted):
    edges = []
    for _ in range(count):
        u, v = rng.randrange(num_nodes), rng.randrange(num_nodes)
        edges.append((u, v, float(np.float32(rng.uniform(-5, 5)))) if weighted else (u, v))
    return edges


@pytest.mark.parametrize("directed", [True, False], ids=["directed", "undirected"])
@pytest.mark.parametrize("weighted", [False, True], ids=["plain", "weighted"])
def test_round_trip_through_graph(tmp_path, directed, weighted):
    rng = random.Random(7)
    edges = random_edges(rng, 300, 2000, weighted)
    edges.append((299, 299, 1.5) if weighted else (299, 299))  # self-loop
    lines = [",".join(repr(x) for x in e) for e in edges]
    (tmp_path / "e.csv").write_text("from,to" + (",w" if weighted else "") + "\n" + "\n".join(lines))
    out = str(tmp_path / "g.vne")
    vornet.convert_csv_to_vne(str(tmp_path / "e.csv"), out, directed=directed)

    num_nodes = 1 + max(max(e[0], e[1]) for e in edges)
    nbrs, wts = adjacency_of(edges, num_nodes, directed)
    g = vornet.Graph(out)
    assert (g.num_nodes, g.has_weights) == (num_nodes, weighted)
    assert g.num_edges == len(edges) * (1 if directed else 2)
    for v in range(num_nodes):
        assert g.get_neighbours(v).tolist() == nbrs[v]
        if weighted:
            assert g.get_weights(v).tolist() == wts[v]


def test_replacing_a_mapped_graph(tmp_path):
    out = tmp_path / "g.vne"
    (tmp_path / "a.csv").write_text("0,1\n")
    (tmp_path / "b.csv").write_text("0,1\n1,2\n2,3\n")
    vornet.convert_csv_to_vne(str(tmp_path / "a.csv"), str(out))
    old = vornet.Graph(str(out))
    vornet.convert_csv_to_vne(str(tmp_path / "b.csv"), str(out))
    assert (old.num_nodes, old.get_neighbours(1).tolist()) == (2, [0])
    new = vornet.Graph(str(out))
    assert (new.num_nodes, new.get_neighbours(1).tolist()) == (4, [0, 2])
    assert sorted(os.listdir(tmp_path)) == ["a.csv", "b.csv", "g.vne"]


@pytest.mark.parametrize("text, error, message", [
    ("0,2305843009213693951\n", ValueError, "vector too long"),
    ("18446744073709551615,0\n", ValueError, "vector too long"),
    # Below the limit, counters for 2^40 nodes (8 TiB) do not fit in memory.
    pytest.param("0,1099511627776\n", MemoryError, "std::bad_alloc", marks=skip_under_asan),
    # Counters too many for a vector to describe, but still a size in bytes:
    # memory too, not a length error.
    ("1152921504606846975,0\n", MemoryError, "std::bad_alloc"),  # 2^60 - 1
    ("0,2305843009213693950\n", MemoryError, "std::bad_alloc"),  # 2^61 - 2
])
def test_ids_too_large_for_counters(tmp_path, text, error, message):
    with pytest.raises(error, match=f"^{message}$"):
        convert(tmp_path, text)
    assert sorted(os.listdir(tmp_path)) == ["edges.csv"]


def test_argument_conversion(tmp_path):
    csv, out = tmp_path / "e.csv", tmp_path / "g.vne"
    csv.write_text("0,1\n")
    with pytest.raises(TypeError):
        vornet.convert_csv_to_vne(str(csv), str(out), 1)
    with pytest.raises(TypeError):
        vornet.convert_csv_to_vne(bytes(csv), str(out))
    vornet.convert_csv_to_vne(csv_path=str(csv), out_path=str(out))
    assert vornet.Graph(str(out)).num_edges == 2
    assert vornet.convert_csv_to_vne.__doc__.endswith(
        "Convert a CSV edge list to Vornet binary format (.vne)")


def convert_file(csv, out, directed):
    vornet.convert_csv_to_vne(csv, out, directed, quiet=True)
    with open(out, "rb") as f:
        return f.read()


@functools.cache
def large_input(directed):
    """A text of several blocks and the bytes of its graph."""
    rng = np.random.default_rng(11)
    lines = 800_000
    source = rng.integers(0, 1 << 16, lines)
    target = rng.integers(0, 1 << 16, lines)
    source[rng.random(lines) < 0.1] = 7
    weight = rng.integers(1, 1000, lines) / 8
    edges = list(zip(source.tolist(), target.tolist(), weight.tolist()))
    text = "source,target,weight\n" + "".join(f"{s},{t},{w}\n" for s, t, w in edges)
    nbrs, wts = adjacency_of(edges, 1 + int(max(source.max(), target.max())), directed)
    return text, graph_bytes(nbrs, wts)


# Several blocks of text, parsed and placed on each thread count, and by teams
# smaller than asked for: the bytes must be those of one reading in file
# order. A hub in a tenth of the lines puts many of one node's entries in every
# block and on every thread.
@pytest.mark.parametrize("directed", [False, True], ids=["undirected", "directed"])
def test_large_input_on_every_thread_count(tmp_path, teams, directed):
    text, expected = large_input(directed)
    csv = tmp_path / "big.csv"
    csv.write_text(text)
    assert csv.stat().st_size > 3 * (2 << 20)  # more than three blocks of 2 MiB
    assert teams.run(convert_file, str(csv), str(tmp_path / "g.vne"), directed) == expected
