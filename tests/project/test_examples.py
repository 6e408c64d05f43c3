"""The examples run on small data, and the integrations they show work: gensim
embeddings, PyTorch DataLoader workers (fork and spawn), Dask worker processes."""

import os
import subprocess
import sys

import numpy as np
import pytest
from support import ROOT
from support.workers import valid_walks

import vornet

sys.path.insert(0, os.path.join(ROOT, "examples"))
DATA = os.path.join(ROOT, "data")


@pytest.fixture(scope="module")
def karate(tmp_path_factory):
    folder = tmp_path_factory.mktemp("karate")
    graph = str(folder / "karate.vne")
    features = str(folder / "karate.vnd")
    vornet.convert_csv_to_vne(os.path.join(DATA, "karate_club_edges.csv"), graph)
    vornet.convert_csv_to_vnd(os.path.join(DATA, "karate_club_features.csv"), features, vornet.FLOAT32)
    return graph, features


def test_node2vec_embeddings_separate_the_factions(tmp_path):
    pytest.importorskip("gensim")
    import node2vec_embeddings

    embeddings, accuracy = node2vec_embeddings.run(workdir=str(tmp_path))
    assert embeddings.shape == (34, 16)
    # Chance is 0.5; node2vec on this graph misplaces one or two members at most.
    assert accuracy >= 0.8


@pytest.mark.parametrize("context", ["fork", "spawn"])
def test_gnn_minibatches_through_dataloader_workers(karate, context):
    torch = pytest.importorskip("torch")
    import gnn_minibatches

    graph = vornet.Graph(karate[0])
    table = vornet.FeatureStore(karate[1]).get_tensor()
    # The parent has run torch's and vornet's parallel regions before the workers fork.
    torch.ones(256, 256) @ torch.ones(256, 256)
    graph.batch_random_walk(list(range(34)), 5)

    seen = []
    for batch in gnn_minibatches.loader(*karate, batch_size=8, num_workers=2, context=context):
        n_id, edge_index = batch.n_id.numpy(), batch.edge_index.numpy()
        for neighbour, node in n_id[edge_index].T.tolist():
            assert neighbour in graph.get_neighbours(node)
        assert np.array_equal(batch.x.numpy(), table[n_id])
        seen.extend(n_id[:batch.batch_size].tolist())
    assert sorted(seen) == list(range(34))


def test_graphsage_learns_the_factions(karate):
    pytest.importorskip("torch")
    import gnn_minibatches

    # Half the members' labels; chance is 0.5, and the runs seen score 0.94 to 1.
    assert gnn_minibatches.train(*karate) >= 0.7


def _walks_in_worker(graph):
    rows = graph.batch_random_walk(list(range(graph.num_nodes)), 8, 0.5, 2.0)
    return valid_walks(graph, rows)


def test_walks_in_forked_dataloader_workers_after_torch(karate):
    torch = pytest.importorskip("torch")
    from torch.utils.data import DataLoader

    graph = vornet.Graph(karate[0])
    torch.ones(512, 512) @ torch.ones(512, 512)
    assert _walks_in_worker(graph)

    class Walks(torch.utils.data.Dataset):
        def __len__(self):
            return 4

        def __getitem__(self, i):
            return _walks_in_worker(graph)

    loader = DataLoader(Walks(), batch_size=None, num_workers=2, multiprocessing_context="fork",
                        timeout=120)
    assert all(loader)


def test_dask_workers_walk_partitions(karate):
    pytest.importorskip("distributed")
    import dask_scale_out

    walks = dask_scale_out.distributed_walks(karate[0], n_workers=2, length=6, walks_per_node=3)
    assert walks.shape == (34 * 3, 7)
    assert sorted(walks[:, 0].tolist()) == sorted(list(range(34)) * 3)
    assert valid_walks(vornet.Graph(karate[0]), walks)


def test_main_job_prints_the_readme_block():
    # The demo seeds its sampling, so its whole output is the README's block.
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    section = readme[readme.index("## The main job"):]
    block = section[section.index("```\n") + 4:]
    block = block[:block.index("```\n")]
    r = subprocess.run([sys.executable, os.path.join(ROOT, "examples", "karate_club.py")],
                       capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    assert r.stdout == block
