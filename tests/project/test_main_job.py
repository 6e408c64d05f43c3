"""The main job's example runs end to end on the bundled data, and the two
bundled files convert to the published karate club graph."""

import os
import subprocess
import sys

import numpy as np
from support import ROOT

import vornet


def test_bundled_karate_club_converts(tmp_path):
    vornet.convert_csv_to_vne(os.path.join(ROOT, "data", "karate_club_edges.csv"),
                              str(tmp_path / "g.vne"))
    vornet.convert_csv_to_vnd(os.path.join(ROOT, "data", "karate_club_features.csv"),
                              str(tmp_path / "f.vnd"), vornet.FLOAT32)
    graph, features = vornet.Graph(str(tmp_path / "g.vne")), vornet.FeatureStore(str(tmp_path / "f.vnd"))
    assert (graph.num_nodes, graph.num_edges, graph.has_weights) == (34, 156, True)
    assert (features.num_nodes, features.feature_dim) == (34, 4)
    table = features.get_tensor()
    for v in range(34):
        assert graph.get_degree(v) == table[v, 1]
        assert graph.get_weights(v).sum() == table[v, 2]
    assert np.bincount(table[:, 0].astype(int)).tolist() == [17, 17]


def test_example_runs(tmp_path):
    result = subprocess.run(
        [sys.executable, os.path.join(ROOT, "examples", "karate_club.py"), "--keep", str(tmp_path)],
        capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert "Graph: 34 nodes, 156 neighbour entries (78 undirected edges), weighted: True" in result.stdout
    assert sorted(os.listdir(tmp_path)) == ["karate_club.vnd", "karate_club.vne"]
