"""convert_edge_list and read_node_ids: edge lists as users have them (CSV, TSV,
SNAP, PecanPy .edg, KONECT, networkx write_edgelist, string and huge ids), each
checked byte for byte against a graph file written independently from the
edges the text must give."""

import contextlib
import functools
import io
import os
import random
import threading

import numpy as np
import pytest
from support.edgelists import expected_graph
from support.writelock import is_being_written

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
    pytest.param("007,7\n7,8\n", {}, [("007", "7"), ("7", "8")], True, False,
                 id="leading-zeros-are-text-ids"),
    pytest.param("007,x\n7,x\n", {}, [("007", "x"), ("7", "x")], True, False,
                 id="leading-zeros-relabelled-as-text"),
    pytest.param("5,3\n3,4\n", {"relabel": True}, [("5", "3"), ("3", "4")], True, False,
                 id="relabel-asked"),
    pytest.param("0,300\n", {"relabel": False}, [(0, 300)], False, False, id="relabel-refused"),
    # The first line is an edge unless it is a header beyond doubt.
    pytest.param("u v\nv w\nw x\n", {}, [("u", "v"), ("v", "w"), ("w", "x")], True, False,
                 id="column-names-that-are-ids"),
    pytest.param("7 a\na 7\n", {}, [("7", "a"), ("a", "7")], True, False,
                 id="text-above-number-in-one-column"),
    pytest.param("alice 1\n2 3\n", {}, [("alice", "1"), ("2", "3")], True, False,
                 id="one-text-id-above-numbers"),
    pytest.param("1 2 heavy\n2 3 0.5\n0 1 2\n", {}, [(1, 2, 1.0), (2, 3, 0.5), (0, 1, 2.0)],
                 False, True, id="text-weight-is-a-bad-weight"),
    pytest.param("1,,2\n0,1\n", {}, [(0, 1)], False, False, id="missing-id-is-no-header"),
    pytest.param("u,v\n0,1\n", {}, [(0, 1)], False, False, id="column-names-over-numbers"),
    pytest.param("from to\nalice bob\n", {}, [("alice", "bob")], True, False,
                 id="column-names-over-texts"),
    # Separators: the one that splits every line alike with clean ids.
    pytest.param("1 2 1,5\n2 3 2,5\n0 1 3\n", {}, [(1, 2, 1.0), (2, 3, 1.0), (0, 1, 3.0)],
                 False, True, id="decimal-comma-is-a-bad-weight"),
    pytest.param("Evelyn Jefferson\tE9\nE9\tLaura Mandeville\n", {},
                 [("Evelyn Jefferson", "E9"), ("E9", "Laura Mandeville")], True, False,
                 id="tab-ids-with-spaces"),
    pytest.param("a b,c\nc,d\n", {}, [("a b", "c"), ("c", "d")], True, False,
                 id="guessed-separator"),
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
    pytest.param("# c\nfoo\nbar\n", {}, r"line 2: foo\nIf its fields are separated by "
                 r"something other than a tab, a comma or spaces, give the separator \(sep=, or "
                 r"--sep\)$", id="single-fields"),
    pytest.param("a;b;1\nb;c;2\n", {}, r"line 1: a;b;1\n.*give the separator",
                 id="separator-not-tried"),
    # Two fields by its comma, which lies past the part of the line shown: no hint.
    pytest.param("x" * 250 + ",\n", {}, r"line 1: x{200}\.\.\.$", id="long-line-with-a-separator"),
    pytest.param("0 5000000000\n", {"relabel": False},
                 r"^The ids are too sparse to keep as node numbers: the largest is 5000000000 "
                 r"\(line 1: 0 5000000000\) in an edge list of 13 bytes; relabel them",
                 id="too-sparse-to-keep"),
    pytest.param("u v\nv w\n", {"strict": True},
                 r"^Cannot tell whether the first line is a header \(its words are also ids",
                 id="strict-names-that-are-ids"),
    pytest.param("alice 1\n2 3\n", {"strict": True},
                 r"^Cannot tell whether the first line is a header \(one column", id="strict-doubt"),
    pytest.param("a b,c\nc,d\n", {"strict": True}, r"^Cannot tell the separator",
                 id="strict-separator"),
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


def test_ids_that_are_not_utf8_read_back_losslessly(tmp_path):
    # Latin-1 names: each byte that is no UTF-8 comes back as a lone surrogate,
    # and encoding with surrogateescape gives the edge list's bytes.
    # The summary's header, Latin-1 as well, comes back the same way.
    (tmp_path / "e.txt").write_bytes(b"d\xe9but fin\ncaf\xe9 na\xefve\nna\xefve \xc5\x93uf\n")
    summary = vornet.convert_edge_list(str(tmp_path / "e.txt"), str(tmp_path / "g.vne"),
                                       header=True, quiet=True)
    assert summary["header"].encode("utf-8", "surrogateescape") == b"d\xe9but fin"
    ids = vornet.read_node_ids(str(tmp_path / "g.vne.ids"))
    assert [i.encode("utf-8", "surrogateescape") for i in ids] == [b"caf\xe9", b"na\xefve",
                                                                   b"\xc5\x93uf"]
    assert ids[2] == "œuf"


# Columns: input, options, the summary's entries that show the decision, and
# the line the converter prints about it.
DECISIONS = [
    pytest.param("src,dst\n0,1\n", {},
                 {"separator": ",", "separator_guessed": False, "header": "src,dst",
                  "header_doubt": None},
                 'Separator: comma; header: "src,dst" skipped (column names); weights: no',
                 id="column-names"),
    pytest.param("a b\n1 2\n", {}, {"separator": " ", "header": "a b"},
                 'Separator: spaces; header: "a b" skipped (texts above numbers); weights: no',
                 id="texts-above-numbers"),
    pytest.param("u v\nv w\n", {}, {"header": None,
                                    "header_doubt": "its words are also ids in the data"},
                 "Separator: spaces; header: none (the first line is read as an edge though its "
                 "words are also ids in the data; --header or header=True skips it); weights: no",
                 id="names-that-are-ids"),
    pytest.param("0;1\n", {"sep": ";", "header": False}, {"separator": ";", "header": None},
                 "Separator: ; (given); header: none; weights: no", id="given"),
    pytest.param("a b,c\nc,d\n", {}, {"separator": ",", "separator_guessed": True},
                 "Separator: comma (a guess: no separator splits the first lines alike)",
                 id="separator-guessed"),
    pytest.param("1 2\n2 3\n", {}, {"one_based": True, "num_nodes": 4, "relabelled": False},
                 "Id 0 never appears: node 0 is a node without edges (ids counted from 1?); "
                 "relabel=True (--relabel) numbers the nodes from 0", id="one-based"),
    pytest.param("0 2\n2 3\n", {}, {"one_based": False}, "ids kept as they are", id="zero-based"),
    pytest.param("1 2 1,5\n2 3 2,5\n", {}, {"separator": " ", "weighted": True, "bad_weights": 2},
                 "Weights missing, negative or not finite: 2 (stored as 1); the first is on "
                 "line 1", id="decimal-comma"),
]


@pytest.mark.parametrize("text, options, entries, line", DECISIONS)
def test_decisions_returned_and_said(tmp_path, capfd, text, options, entries, line):
    (tmp_path / "e.txt").write_text(text)
    for quiet in (True, False):
        summary = vornet.convert_edge_list(str(tmp_path / "e.txt"), str(tmp_path / "g.vne"),
                                           quiet=quiet, **options)
        assert {k: summary[k] for k in entries} == entries
    out = capfd.readouterr().out
    assert line in out
    assert summary["num_edges"] == text.count("\n") - (summary["header"] is not None)


def convert_file(src, out, options):
    vornet.convert_edge_list(src, out, quiet=True, **options)
    with open(out, "rb") as f:
        data = f.read()
    ids = vornet.read_node_ids(out + ".ids", out) if os.path.exists(out + ".ids") else None
    return data, None if ids is None else list(ids)


@functools.cache
def large_edge_list(text_ids, weighted):
    """An edge list of several blocks, starting with a byte order mark, a
    comment and a header, with comments and blank lines among its edges, and
    the bytes and ids it must give."""
    rng = np.random.default_rng(3)
    lines = 500_000
    source = rng.integers(0, 1 << 15, lines)
    target = rng.integers(0, 1 << 15, lines)
    source[rng.random(lines) < 0.1] = 7  # a hub on every thread
    weight = rng.integers(1, 100, lines) / 4
    name = (lambda v: f"node {v}") if text_ids else str
    edges = [(name(s), name(t), w) if weighted else (name(s), name(t))
             for s, t, w in zip(source.tolist(), target.tolist(), weight.tolist())]
    rows = ["\t".join(map(str, edge)) for edge in edges]
    for i in range(1000, lines, 50_000):
        rows[i:i] = ["# a comment", ""]
    header = "source\ttarget" + ("\tweight" if weighted else "")
    text = "\ufeff# made for the test\n" + header + "\n" + "\n".join(rows) + "\n"
    return text.encode(), expected_graph(edges, relabel=text_ids, weighted=weighted)


# Several blocks on every thread count: the bytes and ids of one reading in
# file order, the numbered first lines (mark, comment, header) left out.
@pytest.mark.parametrize("text_ids, weighted", [(False, True), (True, False)],
                         ids=["integer-ids-weighted", "text-ids"])
def test_large_edge_list_on_every_thread_count(tmp_path, teams, text_ids, weighted):
    text, (expected, labels) = large_edge_list(text_ids, weighted)
    src = tmp_path / "edges.tsv"
    src.write_bytes(text)
    assert len(text) > 3 * (2 << 20)  # more than three blocks of 2 MiB
    options = {"relabel": True} if text_ids else {}
    data, ids = teams.run(convert_file, str(src), str(tmp_path / "g.vne"), options)
    assert data == expected
    assert ids == labels


def converter_said(src, out, options):
    """What convert_edge_list printed about the ids and the bad lines, or the
    message it refused the input with."""
    text = io.StringIO()
    try:
        with contextlib.redirect_stdout(text):
            vornet.convert_edge_list(src, out, **options)
    except ValueError as e:
        return str(e)
    return [line for line in text.getvalue().splitlines()
            if line.startswith(("Found ", "Skipped ", "Weights missing"))]


@functools.cache
def deep_lines():
    """The lines of a weighted integer edge list of several blocks, and the
    number of the line where a case puts its odd lines: past the first block,
    in the middle of a thread's piece on any thread count."""
    rng = np.random.default_rng(5)
    pairs = rng.integers(0, 1 << 14, (600_000, 2))
    lines = [f"{s},{t},{w}" for (s, t), w in zip(pairs.tolist(), rng.integers(1, 9, 600_000).tolist())]
    return lines, 450_001


# Columns: the lines put in at the deep line (its number n and on), options,
# and what the converter says. Whatever thread reads the line, what a reading
# line by line says: the first bad line and weight by their numbers, the line
# where the ids stop being kept, the first line strict refuses.
DEEP = [
    pytest.param(["1,2,-1", "x", "3,4", "5,6,nan", "y y"], {},
                 ["Found 16384 nodes, 600003 edges (undirected); ids kept as they are",
                  "Skipped 2 lines that hold no edge; the first is line {n1}: x",
                  "Weights missing, negative or not finite: 3 (stored as 1); the first is on "
                  "line {n}"], id="reported"),
    pytest.param(["1,2,3", "3,4,-1", "x"], {"strict": True},
                 "The weight is missing, negative or not finite on line {n1}: 3,4,-1",
                 id="strict-weight"),
    pytest.param(["1,2,3", "x", "3,4,-1"], {"strict": True},
                 "The edge list has no edge on line {n1}: x", id="strict-no-edge"),
    pytest.param(["1,2,3", "1,99999999999,1", "1,2,-1"], {"relabel": False, "strict": True},
                 "The ids are too sparse to keep as node numbers: the largest is 99999999999 "
                 "(line {n1}: 1,99999999999,1) in an edge list of {size} bytes; relabel them "
                 "(relabel=None or True, or --relabel)", id="too-sparse-to-keep"),
    pytest.param(["1,a,1"], {},
                 ["Found 16385 nodes, 600001 edges (undirected); ids relabelled 0..16384 in "
                  "order of first appearance (ids that are not all integers)"],
                 id="not-all-integers"),
]


@pytest.mark.parametrize("odd, options, said", DEEP)
def test_decisions_deep_in_a_large_list_on_every_thread_count(tmp_path, teams, odd, options,
                                                               said):
    lines, n = deep_lines()
    text = "\n".join(lines[:n - 1] + odd + lines[n - 1:]) + "\n"
    src = tmp_path / "edges.csv"
    src.write_text(text)
    assert len(text) > 3 * (2 << 20)
    fill = {"n": n, "n1": n + 1, "size": len(text)}
    said = said.format(**fill) if isinstance(said, str) else [s.format(**fill) for s in said]
    assert teams.run(converter_said, str(src), str(tmp_path / "g.vne"), options) == said
