"""convert_edge_list and read_node_ids: edge lists as users have them (CSV, TSV,
SNAP, PecanPy .edg, KONECT, networkx write_edgelist, string and huge ids), each
checked byte for byte against a graph file written independently from the
edges the text must give."""

import os
import random
import threading

import numpy as np
import pytest
from edgelists import expected_graph
from writelock import is_being_written

import vornet


def convert(tmp_path, text, **options):
    src = tmp_path / "edges.txt"
    src.write_bytes(text.encode() if isinstance(text, str) else text)
    out = tmp_path / "graph.vne"
    vornet.convert_edge_list(str(src), str(out), quiet=True, **options)
    ids_path = tmp_path / "graph.vne.ids"
    ids = ids_path.read_text(encoding="utf-8").splitlines() if ids_path.exists() else None
    if ids is not None:
        # The first line ties the ids to the graph; the ids follow.
        assert ids.pop(0).startswith("#vornet-ids nodes=")
    return out.read_bytes(), ids


# Columns: input text, options, edges as written with their original ids,
# whether the ids are relabelled, whether weighted.
CASES = [
    pytest.param("0,1\n1,2\n2,0\n", {}, [(0, 1), (1, 2), (2, 0)], False, False, id="comma"),
    pytest.param("0\t1\t1.5\n1\t2\t0.25\n2\t0\t3\n", {},
                 [(0, 1, 1.5), (1, 2, 0.25), (2, 0, 3.0)], False, True, id="pecanpy-edg-weighted"),
    pytest.param("0\t1\n1\t2\n", {"directed": True}, [(0, 1), (1, 2)], False, False,
                 id="pecanpy-edg-directed"),
    pytest.param("  0   1\r\n1 2\r\n\r\n", {}, [(0, 1), (1, 2)], False, False,
                 id="space-runs-crlf"),
    pytest.param("# Directed graph: CA-GrQc.txt\n# Nodes: 4 Edges: 3\n# FromNodeId\tToNodeId\n"
                 "3\t0\n0\t2\n\n2\t3\n", {"directed": True}, [(3, 0), (0, 2), (2, 3)], False,
                 False, id="snap-comments"),
    pytest.param("% sym unweighted\n% 3 3 3\n1 2\n2 3\n", {}, [(1, 2), (2, 3)], False, False,
                 id="konect-percent"),
    pytest.param("source,target,weight\n0,1,2\n1,2,0.5\n", {}, [(0, 1, 2.0), (1, 2, 0.5)],
                 False, True, id="named-header"),
    pytest.param("a b w\n4 1 2.5\n1 0 1\n", {}, [(4, 1, 2.5), (1, 0, 1.0)], False, True,
                 id="header-by-types"),
    pytest.param("\ufeffsrc,dst\n0,1\n", {}, [(0, 1)], False, False, id="bom-header"),
    pytest.param("0, 1\n1 ,2\n", {}, [(0, 1), (1, 2)], False, False, id="spaces-around-comma"),
    pytest.param("0;1\n1;2\n", {"sep": ";"}, [(0, 1), (1, 2)], False, False, id="sep-semicolon"),
    pytest.param("0 1\n1 1\n", {}, [(0, 1), (1, 1)], False, False, id="self-loop"),
    pytest.param("0,5\n", {}, [(0, 5)], False, False, id="small-gaps-kept"),
    pytest.param("alice,bob\nbob,carol\ncarol,alice\nalice,dave\n", {},
                 [("alice", "bob"), ("bob", "carol"), ("carol", "alice"), ("alice", "dave")],
                 True, False, id="string-ids"),
    pytest.param("user,item\nu1,i1\nu2,i1\n", {"header": True},
                 [("u1", "i1"), ("u2", "i1")], True, False, id="string-ids-header"),
    pytest.param("café\tnaïve\t2\nnaïve\tœuf\t3\n", {"directed": True},
                 [("café", "naïve", 2.0), ("naïve", "œuf", 3.0)], True, True, id="utf8-ids"),
    pytest.param("18446744073709551615 5\n5 1000000000000\n", {},
                 [("18446744073709551615", "5"), ("5", "1000000000000")], True, False,
                 id="huge-64-bit-ids"),
    pytest.param("100000000 1\n1 100000000\n", {}, [("100000000", "1"), ("1", "100000000")],
                 True, False, id="one-huge-id"),
    pytest.param("".join(f"{1000 * i},{1000 * (i + 1)}\n" for i in range(100)), {},
                 [(str(1000 * i), str(1000 * (i + 1))) for i in range(100)], True, False,
                 id="sparse-found-at-end"),
    pytest.param("-1,2\n2,-1\n", {}, [("-1", "2"), ("2", "-1")], True, False, id="negative-ids"),
    pytest.param("007,7\n7,8\n", {}, [(7, 7), (7, 8)], False, False,
                 id="leading-zeros-kept-as-numbers"),
    pytest.param("007,x\n7,x\n", {}, [("007", "x"), ("7", "x")], True, False,
                 id="leading-zeros-relabelled-as-text"),
    pytest.param("5,3\n3,4\n", {"relabel": True}, [("5", "3"), ("3", "4")], True, False,
                 id="relabel-asked"),
    pytest.param("0,300\n", {"relabel": False}, [(0, 300)], False, False, id="relabel-refused"),
]


@pytest.mark.parametrize("text, options, edges, relabelled, weighted", CASES)
def test_edge_list_gives_graph(tmp_path, text, options, edges, relabelled, weighted):
    data, ids = convert(tmp_path, text, **options)
    want, want_ids = expected_graph(edges, options.get("directed", False), relabelled, weighted)
    assert data == want
    assert ids == want_ids


@pytest.mark.parametrize("data", [False, True, ["weight"]], ids=["no-data", "dict", "weight"])
def test_networkx_write_edgelist(tmp_path, data):
    nx = pytest.importorskip("networkx")
    g = nx.Graph()
    g.add_weighted_edges_from([("a", "b", 0.5), ("b", "c", 2.0), ("c", "a", 4.0)])
    g.add_edge("c", "d")  # no weight: the dict column holds none
    path = tmp_path / "nx.edgelist"
    nx.write_edgelist(g, path, data=data)
    out = tmp_path / "graph.vne"
    vornet.convert_edge_list(str(path), str(out), quiet=True)
    lines = path.read_text().splitlines()
    weighted = data is not False
    edges = []
    for line in lines:
        u, v, rest = (line.split(" ", 2) + [""])[:3]
        rest = rest.split(":")[-1].strip(" }")  # "{'weight': 0.5}" or "0.5"; "{}" holds none
        edges.append((u, v, float(rest) if rest and rest != "{" else 1.0))
    want, want_ids = expected_graph(edges, relabel=True, weighted=weighted)
    assert out.read_bytes() == want
    assert list(vornet.read_node_ids(str(out) + ".ids")) == want_ids


# Integer edge lists that both converters read: the files must be identical.
@pytest.mark.parametrize("text, directed", [
    ("0,1\n1,2\n", False),
    ("0,1\n1,2\n", True),
    ("0,1,0.5\n1,2,2\n2,2,1e-3\n", False),
    ("src,dst\n0,1\n3,1\n", False),
    ("".join(f"{random.Random(7).randrange(300)},{i % 300}\n" for i in range(2000)), False),
    ("".join(f"{i % 97},{(i * 31) % 300},{i / 7}\n" for i in range(2000)), True),
])
def test_same_file_as_csv_converter(tmp_path, text, directed):
    (tmp_path / "e.csv").write_text(text)
    vornet.convert_csv_to_vne(str(tmp_path / "e.csv"), str(tmp_path / "a.vne"), directed)
    vornet.convert_edge_list(str(tmp_path / "e.csv"), str(tmp_path / "b.vne"),
                             directed=directed, quiet=True)
    assert (tmp_path / "a.vne").read_bytes() == (tmp_path / "b.vne").read_bytes()


# Columns: input text, options, what the ValueError must say.
NO_EDGE = [
    pytest.param("", {}, "no line but comments", id="empty"),
    pytest.param("# a\n% b\n\n   \n", {}, "no line but comments", id="only-comments"),
    pytest.param("source,target\n", {}, "only a header", id="only-header"),
    pytest.param("# c\nfoo\nbar\n", {}, r"line 2: foo$", id="single-fields"),
    pytest.param("a,\n,b\n", {}, r"line 1: a,$", id="empty-ids"),
    pytest.param("a,b\nc,d\n", {"relabel": False}, r"line 1: a,b$", id="strings-not-relabelled"),
    pytest.param("0,1,1\n1,2,-3\n", {"strict": True},
                 r"weight is missing, negative or not finite on line 2: 1,2,-3$", id="strict-weight"),
    pytest.param("0,1,1\n1,2\n", {"strict": True}, r"on line 2: 1,2$", id="strict-missing-weight"),
    pytest.param("0,1\nx\n", {"strict": True}, r"no edge on line 2: x$", id="strict-no-edge"),
    pytest.param("0,1\n", {"sep": "ab"}, "sep must be one character", id="bad-sep"),
]


@pytest.mark.parametrize("text, options, message", NO_EDGE)
def test_refused_input_leaves_old_graph(tmp_path, text, options, message):
    out = tmp_path / "graph.vne"
    out.write_bytes(b"the old graph")
    (tmp_path / "graph.vne.ids").write_bytes(b"old ids")
    with pytest.raises(ValueError, match=message):
        convert(tmp_path, text, **options)
    assert out.read_bytes() == b"the old graph"
    assert (tmp_path / "graph.vne.ids").read_bytes() == b"old ids"
    assert sorted(os.listdir(tmp_path)) == ["edges.txt", "graph.vne", "graph.vne.ids"]


def test_missing_input_is_runtime_error(tmp_path):
    with pytest.raises(RuntimeError, match="Could not open edge list"):
        vornet.convert_edge_list(str(tmp_path / "none.txt"), str(tmp_path / "g.vne"))


def test_bad_lines_and_weights_counted_and_reported(tmp_path, capfd):
    text = "0,1,1\n1,2,inf\nx\n2,3\n3,4,nan\n4,0,-2\n0,2,0.5\n,\n0,\n,1,2\n"
    src = tmp_path / "e.csv"
    src.write_text(text)
    vornet.convert_edge_list(str(src), str(tmp_path / "g.vne"))
    out = capfd.readouterr().out
    assert "Skipped 4 lines that hold no edge; the first is line 3: x\n" in out
    assert "Weights missing, negative or not finite: 4 (stored as 1); the first is on line 2\n" \
        in out
    assert "[Pass 1] 100% read" in out and "[Pass 2] 100% read" in out
    assert out.endswith(f"Done: {tmp_path / 'g.vne'}\n")
    edges = [(0, 1, 1.0), (1, 2, 1.0), (2, 3, 1.0), (3, 4, 1.0), (4, 0, 1.0), (0, 2, 0.5)]
    assert (tmp_path / "g.vne").read_bytes() == expected_graph(edges, weighted=True)[0]


def test_quiet_prints_nothing(tmp_path, capfd):
    convert(tmp_path, "a,b\nb,c\n")
    assert capfd.readouterr().out == ""


def test_walks_map_back_to_original_ids(tmp_path):
    names = [f"user-{i}" for i in range(50)]
    rng = random.Random(3)
    pairs = {(rng.choice(names), rng.choice(names)) for _ in range(300)}
    text = "".join(f"{u}\t{v}\n" for u, v in pairs)
    convert(tmp_path, text)
    ids = vornet.read_node_ids(str(tmp_path / "graph.vne.ids"))
    assert ids.dtype.kind == "U" and set(ids) == {x for p in pairs for x in p}
    walks = vornet.Graph(str(tmp_path / "graph.vne")).batch_random_walk_uniform(
        list(range(len(ids))), 10)
    named = ids[walks]
    undirected = pairs | {(v, u) for u, v in pairs}
    for row in named:
        assert all((a, b) in undirected for a, b in zip(row[:-1], row[1:]))


@pytest.mark.parametrize("lines, dtype, values", [
    (["5", "-3", "9223372036854775807"], np.int64, [5, -3, 2**63 - 1]),
    (["5", "9223372036854775808"], str, ["5", "9223372036854775808"]),
    (["1", "007"], str, ["1", "007"]),
    (["0", "-0"], str, ["0", "-0"]),
    (["a b", "c"], str, ["a b", "c"]),
])
def test_read_node_ids_types(tmp_path, lines, dtype, values):
    path = tmp_path / "g.vne.ids"
    path.write_text("".join(line + "\n" for line in lines))
    ids = vornet.read_node_ids(str(path))
    assert ids.dtype == np.dtype(dtype) if dtype is np.int64 else ids.dtype.kind == "U"
    assert list(ids) == values


def test_reconverting_dense_removes_stale_ids(tmp_path):
    convert(tmp_path, "a,b\n")
    assert (tmp_path / "graph.vne.ids").exists()
    convert(tmp_path, "0,1\n")
    assert not (tmp_path / "graph.vne.ids").exists()


def test_version():
    assert isinstance(vornet.__version__, str) and vornet.__version__[0].isdigit()


def test_conversion_releases_the_interpreter_lock(tmp_path):
    (tmp_path / "e.txt").write_text("alice bob\n" * 2_000_000)
    worker = threading.Thread(target=vornet.convert_edge_list,
                              args=(str(tmp_path / "e.txt"), str(tmp_path / "big.vne")),
                              kwargs={"directed": True, "quiet": True})
    worker.start()
    # The target's write lock is held only inside the call: this thread can see
    # it held only if the call let go of the interpreter lock.
    seen_while_converting = 0
    while worker.is_alive():
        seen_while_converting += is_being_written(tmp_path / "big.vne")
    worker.join()
    assert seen_while_converting > 0
    assert vornet.Graph(str(tmp_path / "big.vne")).num_edges == 2_000_000
    assert list(vornet.read_node_ids(str(tmp_path / "big.vne.ids"))) == ["alice", "bob"]
