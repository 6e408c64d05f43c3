"""`vornet embed`: node2vec embeddings from vornet.embed (gensim's skip-gram),
written in word2vec's text format."""

import os
import sys
import tempfile

from .common import CliError, _vornet
from .output import OutputFile

_COPY_PIECE = 16 << 20


def embed(args):
    try:
        import gensim  # noqa: F401  (only to say what is missing)
    except ImportError:
        raise CliError("embed needs gensim: pip install 'vornet[embed]'", 1) from None
    vornet = _vornet()
    options = {name: getattr(args, name) for name in (
        "dimensions", "walk_length", "walks_per_node", "window", "epochs", "p", "q", "workers", "seed",
        "directed")}
    # Locked before the input is read, as walk's output is; the text is written
    # where the walks were, then replaces OUT.
    with OutputFile(args.output) as out, tempfile.TemporaryDirectory(prefix="vornet-embed-") as folder:
        vectors = vornet.embed(args.input, workdir=folder, **options)
        text = os.path.join(folder, "vectors.txt")
        vectors.save_word2vec_format(text)
        # Copied in pieces: the text of a big graph's vectors is gigabytes.
        size = os.path.getsize(text)
        out.create()
        out.reserve(0, size)
        with open(text, "rb") as f:
            offset = 0
            while piece := f.read(_COPY_PIECE):
                out.write_at(offset, piece)
                offset += len(piece)
        out.commit()
    print(f"wrote {len(vectors):,} embeddings of dimension {vectors.vector_size} to {args.output}",
          file=sys.stderr)


def add_parser(sub):
    p = sub.add_parser("embed", help="write node2vec embeddings of a graph (needs gensim)",
                       description="Train node2vec embeddings (skip-gram on second-order walks) "
                                   "and write them in word2vec's text format, keyed by the ids of "
                                   "the edge list. Defaults are PecanPy's and fastnode2vec's.")
    p.add_argument("input", metavar="GRAPH_OR_EDGE_LIST",
                   help="a graph file (.vne) or an edge list (converted first)")
    p.add_argument("output", metavar="OUT", help="the word2vec text file to write")
    p.add_argument("--dimensions", type=int, default=128, help="default 128")
    p.add_argument("--walk-length", type=int, default=80, help="nodes per walk (default 80)")
    p.add_argument("--walks-per-node", type=int, default=10, help="default 10")
    p.add_argument("--window", type=int, default=10, help="context window (default 10)")
    p.add_argument("--epochs", type=int, default=1, help="default 1")
    p.add_argument("--p", type=float, default=1.0, help="return parameter (default 1)")
    p.add_argument("--q", type=float, default=1.0, help="in-out parameter (default 1)")
    p.add_argument("--workers", type=int, help="training threads (default: all cores)")
    p.add_argument("--seed", type=int, help="makes the walks reproducible")
    p.add_argument("--directed", action="store_true",
                   help="an edge list's lines are directed edges (default: both directions)")
    p.set_defaults(run=embed)
