"""Walks and embed: node2vec walks streamed batch by batch, embeddings keyed by
the original ids (also ids with spaces), the peers' defaults, and `vornet embed`."""

import inspect
import os
import subprocess
import sys

import numpy as np
import pytest
from support import ROOT
from support.graphfiles import write_graph

import vornet
from vornet import _embed

KARATE = os.path.join(ROOT, "data", "karate_club_edges.csv")

# A directed graph: 0 -> 1 -> 2 -> {0, 3}; 3 has no out-edges.
ADJACENCY = [[1], [2], [0, 3], []]


@pytest.fixture
def graph_path(tmp_path):
    return write_graph(tmp_path / "g.vne", ADJACENCY)


def assert_walks_valid(walks, walk_length):
    for walk in walks:
        walk = walk.tolist()
        assert all(b in ADJACENCY[a] for a, b in zip(walk, walk[1:]))
        # Whole, or cut where it reached the dead end.
        assert len(walk) == walk_length or (len(walk) < walk_length and walk[-1] == 3)


@pytest.mark.parametrize("walk_length, walks_per_node, batch", [(1, 1, 16384), (6, 3, 16384), (6, 3, 2)])
def test_walks_start_everywhere_and_follow_edges(graph_path, monkeypatch, walk_length, walks_per_node, batch):
    monkeypatch.setattr(_embed, "_WALKS_PER_BATCH", batch)
    walks = vornet.Walks(graph_path, walk_length=walk_length, walks_per_node=walks_per_node, seed=5)
    batches = list(walks.batches())
    assert all(len(rows) <= batch and rows.shape[1] == walk_length for rows, _ in batches)
    listed = list(walks)
    assert len(listed) == len(walks) == 4 * walks_per_node
    assert sorted(int(w[0]) for w in listed) == sorted(list(range(4)) * walks_per_node)
    assert_walks_valid(listed, walk_length)


def test_walks_repeat_with_a_seed_and_differ_without(graph_path):
    def passes(seed):
        walks = vornet.Walks(vornet.Graph(graph_path), walk_length=8, seed=seed)
        return [[w.tolist() for w in walks] for _ in range(2)]

    seeded = passes(3)
    assert seeded[0] == seeded[1] == passes(3)[0] != passes(4)[0]
    unseeded = passes(None)
    assert unseeded[0] != unseeded[1]


def test_corpus_holds_the_walks_as_node_numbers(graph_path, tmp_path, monkeypatch):
    monkeypatch.setattr(_embed, "_WALKS_PER_BATCH", 3)
    walks = vornet.Walks(graph_path, walk_length=5, walks_per_node=4, seed=2)
    walks.write_corpus(tmp_path / "corpus.txt")
    lines = (tmp_path / "corpus.txt").read_text().splitlines()
    assert lines == [" ".join(map(str, w.tolist())) for w in walks]


@pytest.mark.parametrize("rows, lengths", [
    # Every width from 1 to 19 digits, the powers of ten and the numbers just below them.
    ([[0, 9, 10, 99, 100, 999_999, 1_000_000, 2**63 - 1]], [8]),
    ([[10**k - 1, 10**k] for k in range(1, 19)], [2] * 18),
    # Walks cut short: only their first cells are words.
    ([[123, 4, 56789], [7, 7, 7], [1_000, 20, 3]], [3, 1, 2]),
])
def test_corpus_lines_spell_every_number(rows, lengths):
    rows, lengths = np.array(rows, dtype=np.int64), np.array(lengths, dtype=np.int64)
    expected = "".join(" ".join(map(str, row[:n])) + "\n" for row, n in zip(rows.tolist(), lengths.tolist()))
    assert _embed._corpus_text(rows, lengths) == expected.encode()


@pytest.mark.parametrize("arguments, message", [
    ({"walk_length": 0}, "walk_length must be 1 or more"),
    ({"walks_per_node": 0}, "walks_per_node must be 1 or more"),
])
def test_walks_bad_arguments(graph_path, arguments, message):
    with pytest.raises(ValueError, match=message):
        vornet.Walks(graph_path, **arguments)


def test_defaults_are_the_peers():
    defaults = {name: p.default for name, p in inspect.signature(vornet.embed).parameters.items()}
    assert {k: defaults[k] for k in ("dimensions", "walk_length", "walks_per_node", "window", "epochs",
                                     "p", "q", "workers", "seed")} == {
        "dimensions": 128, "walk_length": 80, "walks_per_node": 10, "window": 10, "epochs": 1,
        "p": 1.0, "q": 1.0, "workers": None, "seed": None}


def test_gensim_trains_skipgram_on_every_walk_once_an_epoch(graph_path, monkeypatch):
    gensim_models = pytest.importorskip("gensim.models")
    seen = {"walks": []}
    real = gensim_models.Word2Vec

    class Recording(real):
        def __init__(self, **options):
            seen.update(options)
            super().__init__(**options)

        def train(self, **options):
            assert "corpus_file" not in options
            seen["total_words"] = options["total_words"]
            # What gensim reads, each pass: the walks, whole, as lists of words.
            for _ in range(options["epochs"]):
                seen["walks"].append([list(w) for w in options["corpus_iterable"]])
            return super().train(**options)

    monkeypatch.setattr(gensim_models, "Word2Vec", Recording)
    vectors = vornet.embed(graph_path, walk_length=80, epochs=2, seed=1)
    assert vectors.vector_size == 128 and len(vectors) == 4
    first, second = seen["walks"]
    # The same walks each epoch, 10 from each node, every step an edge.
    assert first == second and len(first) == 40
    assert sorted(int(w[0]) for w in first) == sorted(list(range(4)) * 10)
    assert_walks_valid([np.array(w, dtype=np.int64) for w in first], 80)
    assert seen["total_words"] == sum(map(len, first))
    assert {k: seen[k] for k in ("vector_size", "window", "epochs", "sg", "min_count", "workers")} == {
        "vector_size": 128, "window": 10, "epochs": 2, "sg": 1, "min_count": 0, "workers": os.cpu_count()}


def test_embed_leaves_a_graph_it_is_given_unseeded(graph_path):
    pytest.importorskip("gensim")
    graphs = [vornet.Graph(graph_path) for _ in range(2)]
    for graph in graphs:
        vornet.embed(graph, dimensions=4, walk_length=5, walks_per_node=1, seed=3, workers=1)
    # Had embed seeded them, the two would now draw alike.
    starts = np.zeros(200, dtype=np.int64)
    assert not np.array_equal(*(graph.batch_random_walk(starts, 20) for graph in graphs))


def test_ids_with_spaces_key_the_vectors(tmp_path):
    pytest.importorskip("gensim")
    edges = tmp_path / "cities.tsv"
    names = ["New York", "Los Angeles", "San José", "Chicago"]
    edges.write_text("".join(f"{a}\t{b}\n" for a, b in zip(names, names[1:] + names[:1])), encoding="utf-8")
    vectors = vornet.embed(edges, tmp_path / "vectors.txt", dimensions=4, walk_length=6, walks_per_node=2,
                           seed=1, workers=1)
    # Every id whole, none split into words at its spaces.
    assert vectors.index_to_key == names
    lines = (tmp_path / "vectors.txt").read_text(encoding="utf-8").splitlines()
    assert lines[0] == "4 4" and [line.rsplit(" ", 4)[0] for line in lines[1:]] == names
    assert not any(f.startswith("vornet-embed-") for f in os.listdir(tmp_path))


def test_seeded_embeddings_repeat(graph_path):
    pytest.importorskip("gensim")
    make = lambda: vornet.embed(graph_path, dimensions=8, walk_length=10, seed=7, workers=1)  # noqa: E731
    assert np.array_equal(make().vectors, make().vectors)


def test_karate_club_factions(tmp_path):
    pytest.importorskip("gensim")
    vectors = vornet.embed(KARATE, dimensions=16, seed=1, workers=1, workdir=tmp_path)
    labels = np.loadtxt(os.path.join(ROOT, "data", "karate_club_features.csv"), delimiter=",",
                        skiprows=1)[:, 1].astype(np.int64)
    x = np.stack([vectors[str(v)] for v in range(34)])
    x /= np.linalg.norm(x, axis=1, keepdims=True)
    centroids = np.stack([x[labels == c].mean(axis=0) for c in (0, 1)])
    # Chance is 0.5; node2vec with the defaults misplaces a member or two.
    assert ((x @ centroids.T).argmax(axis=1) == labels).mean() >= 0.8


def cli(*args, gensim=True):
    block = "" if gensim else "sys.modules['gensim'] = None; "
    code = f"import sys; {block}import vornet_cli; sys.exit(vornet_cli.main(sys.argv[1:]))"
    return subprocess.run([sys.executable, "-c", code, *map(str, args)], capture_output=True, text=True,
                          timeout=300)


def test_command_line_writes_word2vec_text(tmp_path):
    pytest.importorskip("gensim")
    out = tmp_path / "vectors.txt"
    r = cli("embed", KARATE, out, "--dimensions", "8", "--walk-length", "10", "--walks-per-node", "2",
            "--seed", "1", "--workers", "1")
    assert r.returncode == 0, r.stderr
    assert r.stderr.strip() == f"wrote 34 embeddings of dimension 8 to {out}"
    lines = out.read_text().splitlines()
    assert lines[0] == "34 8" and sorted(int(line.split()[0]) for line in lines[1:]) == list(range(34))


def test_command_line_without_gensim(tmp_path):
    out = tmp_path / "vectors.txt"
    r = cli("embed", KARATE, out, gensim=False)
    assert r.returncode == 1 and not out.exists()
    assert r.stderr == "vornet: error: embed needs gensim: pip install 'vornet[embed]'\n"
