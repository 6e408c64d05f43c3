"""node2vec embeddings in one call: walks from the engine, streamed batch by
batch to gensim's skip-gram.

The words gensim trains on are node numbers, never the original ids, so that
a corpus file (Walks.write_corpus), which gensim splits at white space, keeps
an id like "New York" one word too. The vectors are keyed by the original
ids afterwards. gensim is imported only here, when embeddings are asked for."""

from __future__ import annotations

import os
import tempfile
from collections.abc import Iterator
from typing import Any

import numpy as np

from . import _vornet
from ._files import ids_path

# Start nodes per walk call: the corpus is written one such batch at a time.
_WALKS_PER_BATCH = 16384


def _graph_file(graph: Any) -> tuple[Any, str]:
    if isinstance(graph, _vornet.Graph):
        return graph, graph.__getstate__()[0]
    path = os.fspath(graph)
    return _vornet.Graph(path), path


class Walks:
    """node2vec walks from every node of a graph, for training a model of your
    own, drawn anew on each pass (the same walks on each pass with a seed).

    Iterating gives each walk as an int64 array of node numbers, cut where it
    reached a node without out-edges; batches() gives whole batches, and
    write_corpus() writes them as text for gensim's corpus_file. Memory holds
    one batch of walks at a time, never all of them.

    Args:
        graph (Graph, str or os.PathLike): the graph, or its file (.vne).
        walk_length (int): nodes per walk, the start included (as PecanPy and
            fastnode2vec count; Graph.batch_random_walk counts steps).
        walks_per_node (int): walks from each node; each round starts from
            every node, in a new random order.
        p, q (float): node2vec's return and in-out parameters.
        seed (int, optional): makes the walks reproducible.
    """

    def __init__(self, graph: Any, *, walk_length: int = 80, walks_per_node: int = 10,
                 p: float = 1.0, q: float = 1.0, seed: int | None = None) -> None:
        if walk_length < 1:
            raise ValueError(f"walk_length must be 1 or more (nodes per walk), got {walk_length}")
        if walks_per_node < 1:
            raise ValueError(f"walks_per_node must be 1 or more, got {walks_per_node}")
        self.graph, self.path = _graph_file(graph)
        self.walk_length, self.walks_per_node = int(walk_length), int(walks_per_node)
        self.p, self.q, self.seed = float(p), float(q), seed

    def __len__(self) -> int:
        return self.graph.num_nodes * self.walks_per_node

    def batches(self) -> Iterator[tuple[np.ndarray, np.ndarray]]:
        """(rows, lengths) per batch: rows an int64 (B, walk_length) array, row
        i a walk in its first lengths[i] cells (the rest repeats a dead end)."""
        if self.seed is not None:
            self.graph.set_seed(self.seed)
        rng = np.random.default_rng(self.seed)
        for _ in range(self.walks_per_node):
            starts = rng.permutation(self.graph.num_nodes)
            for lo in range(0, len(starts), _WALKS_PER_BATCH):
                rows = self.graph.batch_random_walk(starts[lo:lo + _WALKS_PER_BATCH], self.walk_length - 1,
                                                    self.p, self.q)
                yield rows, self.graph.walk_lengths(rows)

    def __iter__(self) -> Iterator[np.ndarray]:
        for rows, lengths in self.batches():
            for row, length in zip(rows, lengths.tolist()):
                yield row[:length]

    def write_corpus(self, path: str | os.PathLike[str]) -> None:
        """Writes the walks as text, one per line, node numbers separated by
        spaces: what gensim's Word2Vec(corpus_file=path) reads."""
        with open(path, "wb") as corpus:
            for rows, lengths in self.batches():
                corpus.write(_corpus_text(rows, lengths))


def _corpus_text(rows: np.ndarray, lengths: np.ndarray) -> bytes:
    """The walks of one batch as corpus lines, formatted in whole-array steps:
    one Python str per node number made writing the corpus cost many times
    the walks themselves."""
    ids = rows[np.arange(rows.shape[1]) < lengths[:, None]]
    if ids.size == 0:
        return b""
    digits = np.ones(ids.size, dtype=np.int64)
    bound, top = 10, int(ids.max())
    while bound <= top:
        digits += ids >= bound
        bound *= 10
    ends = np.cumsum(digits + 1)  # one past each number's separator
    size = int(ends[-1])
    text = np.full(size + 1, ord(" "), dtype=np.uint8)
    text[ends[np.cumsum(lengths) - 1] - 1] = ord("\n")
    # Digits from the units leftwards; a number already written sends its
    # digit (a 0) to the spare cell past the end.
    position, rest = ends - 2, ids
    for place in range(int(digits.max())):
        rest, digit = np.divmod(rest, 10)
        if place:
            position -= 1
            np.putmask(position, digits <= place, size)
        text[position] = digit + ord("0")
    return text[:size].tobytes()


class _Sentences:
    """The walks as gensim reads a corpus, drawn batch by batch on each pass:
    each walk a list of words, its node numbers as text."""

    def __init__(self, walks: Walks, words: np.ndarray) -> None:
        self.walks, self.words = walks, words

    def __iter__(self) -> Iterator[list[str]]:
        for rows, lengths in self.walks.batches():
            text = self.words[rows].tolist()
            if bool((lengths == rows.shape[1]).all()):
                yield from text
            else:
                yield from (row[:n] for row, n in zip(text, lengths.tolist()))


def _fresh_seed() -> int:
    return int(np.random.SeedSequence().generate_state(1, np.uint64)[0])


def _original_ids(path: str, num_nodes: int) -> list[str]:
    """The ids the edge list used (the file the converter wrote beside a
    relabelled graph), or the node numbers, which are the original ids of a
    graph converted without relabelling; as text, the keys of word2vec."""
    path_of_ids = ids_path(path)
    if not os.path.exists(path_of_ids):
        return [str(v) for v in range(num_nodes)]
    # Given the graph, the reader refuses ids written for another graph.
    ids = _vornet.read_node_ids(path_of_ids, path)
    return [str(i) for i in ids.tolist()]


def embed(graph: Any, out: str | os.PathLike[str] | None = None, *, dimensions: int = 128,
          walk_length: int = 80, walks_per_node: int = 10, window: int = 10, epochs: int = 1,
          p: float = 1.0, q: float = 1.0, workers: int | None = None, seed: int | None = None,
          directed: bool = False, workdir: str | os.PathLike[str] | None = None) -> Any:
    """Returns node2vec embeddings of a graph as gensim KeyedVectors keyed by
    the original node ids (as text), and writes them to out in word2vec's text
    format when given. Needs gensim (pip install vornet[embed]).

    The defaults are PecanPy's and fastnode2vec's: 128 dimensions, walks of 80
    nodes, 10 walks per node, window 10, one epoch, p = q = 1, skip-gram with
    negative sampling. The walks stream to gensim batch by batch, so memory
    holds one batch of walks and the model, never all walks: a first pass
    counts the nodes' words, and the same walks are drawn again to train on.

    Args:
        graph (Graph, str or os.PathLike): a graph, a graph file (.vne), or an
            edge list in any layout convert_edge_list reads (converted first,
            as an undirected graph unless directed=True, into workdir: by
            default the system's temporary folder).
        out (str or os.PathLike, optional): the word2vec text file to write.
            A key holding white space is written as it is: the format has no
            escape for it.
        workers (int, optional): gensim's training threads; all cores by default.
        seed (int, optional): makes the walks reproducible, and seeds gensim
            (whose training is reproducible only with one worker).
    """
    from gensim.models import KeyedVectors, Word2Vec

    workers = workers or os.cpu_count() or 1
    with tempfile.TemporaryDirectory(prefix="vornet-embed-", dir=workdir) as folder:
        if isinstance(graph, _vornet.Graph):
            path = graph.__getstate__()[0]
        elif os.fspath(graph).endswith(".vne"):
            path = os.fspath(graph)
        else:
            path = os.path.join(folder, "graph.vne")
            _vornet.convert_edge_list(os.fspath(graph), path, directed=directed, quiet=True)
        # Its own Graph, seeded, so that the counting pass and the training
        # pass draw the same walks, and a Graph of the caller's is left as it was.
        walk_seed = seed if seed is not None else _fresh_seed()
        walks = Walks(_vornet.Graph(path), walk_length=walk_length, walks_per_node=walks_per_node, p=p,
                      q=q, seed=walk_seed)
        num_nodes = walks.graph.num_nodes
        words = np.array([str(v) for v in range(num_nodes)], dtype=object)
        counts = np.zeros(num_nodes, dtype=np.int64)
        for rows, lengths in walks.batches():
            counts += np.bincount(rows[np.arange(rows.shape[1]) < lengths[:, None]], minlength=num_nodes)
        options = {} if seed is None else {"seed": seed % 2**32}
        # The vocabulary in node order (not sorted by count), so that row v of
        # the trained vectors is node v's and the vectors are given as they
        # are, keyed anew: a copy of them, or of the model, would be as large
        # as the model's own vectors, the largest part of the memory.
        model = Word2Vec(vector_size=dimensions, window=window, min_count=0, sg=1, negative=5, epochs=epochs,
                         workers=workers, sorted_vocab=0, **options)
        if num_nodes:
            model.build_vocab_from_freq(dict(zip(words.tolist(), counts.tolist())), corpus_count=len(walks))
            # gensim's corpus_file mode, with more than one worker, skips parts
            # of the file and trains others twice (gensim issues 2693, 2757):
            # the embeddings came out measurably worse than from the same walks
            # streamed.
            model.train(corpus_iterable=_Sentences(walks, words), total_examples=len(walks),
                        total_words=int(counts.sum()), epochs=epochs)
        keys = _original_ids(path, num_nodes)
    if num_nodes:
        embeddings = model.wv
        del model, words  # the training state: as large as the vectors again
        embeddings.index_to_key = keys
        embeddings.key_to_index = {key: i for i, key in enumerate(keys)}
        # The words' counts in the walks, which gensim would write the file in
        # the order of: the vectors stay in node order, as keyed.
        embeddings.expandos.pop("count", None)
    else:
        embeddings = KeyedVectors(vector_size=dimensions)
    if out is not None:
        embeddings.save_word2vec_format(os.fspath(out))
    return embeddings
