#!/usr/bin/env bash
# Benchmarks vornet against the tools people use today and writes
# bench/results/<mode>.md and .json. Not part of the test command.
#   bash bench/run.sh [--quick|--full] [--only ROW_ID_PART] [--torch-cluster] [--torch-sparse]
# The benchmark environment is .venv/bench (VORNET_ENV=bench): the module built
# as scripts/setup.sh builds it, plus the peers of bench/requirements.txt.
# --torch-cluster also installs PyTorch and torch-cluster, which has no wheel for
# this torch on PyPI and compiles from source (about an hour on two cores, once),
# and adds its walks to the walk rows. --torch-sparse likewise compiles torch-scatter
# and torch-sparse (another hour or so) and installs torch_geometric, for PyG's
# NeighborLoader and neighbor_sample in the mini-batch and fan-out rows.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

mode=quick
args=()
torch_sparse=0
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) mode=quick ;;
    --full) mode=full ;;
    --only) args+=(--only "$2"); shift ;;
    --torch-cluster) args+=(--torch-cluster) ;;
    --torch-sparse) torch_sparse=1 ;;
    *) echo "usage: bash bench/run.sh [--quick|--full] [--only ROW_ID_PART] [--torch-cluster]" \
            "[--torch-sparse]" >&2
       exit 2 ;;
  esac
  shift
done
command="bash bench/run.sh --$mode${args[*]:+ ${args[*]}}"
[ "$torch_sparse" = 1 ] && command+=" --torch-sparse"

venv=$(VORNET_ENV=bench bash scripts/setup.sh | tail -n 1)
# Every time (a no-op when satisfied): the module's own requirements may have
# moved a pinned peer or NumPy since the last run.
"$venv/bin/python" -m pip install -q -r bench/requirements.txt 2>&1 | grep -v "^WARNING: Location" >&2 || true
if [[ " ${args[*]:-} " == *" --torch-cluster "* ]]; then
  # torch first (the CPU build lies on disk), then torch-cluster built against
  # it: no build isolation, or pip would build it against another torch.
  "$venv/bin/python" -m pip install -q -r bench/requirements-torch.txt >&2
  if ! "$venv/bin/python" -c "import torch_cluster" 2>/dev/null; then
    echo "bench: compiling torch-cluster (about an hour, once)" >&2
    MAX_JOBS=2 "$venv/bin/python" -m pip install -q --no-build-isolation torch-cluster==1.6.3 >&2
  fi
fi
if [ "$torch_sparse" = 1 ]; then
  "$venv/bin/python" -m pip install -q -r bench/requirements-torch.txt torch_geometric==2.8.1 >&2
  if ! "$venv/bin/python" -c "import torch_sparse" 2>/dev/null; then
    echo "bench: compiling torch-scatter and torch-sparse (an hour or more, once)" >&2
    MAX_JOBS=2 "$venv/bin/python" -m pip install -q --no-build-isolation torch-scatter==2.1.2 >&2
    MAX_JOBS=2 "$venv/bin/python" -m pip install -q --no-build-isolation torch-sparse==0.6.18 >&2
  fi
fi

# Benchmark settings only (never for tests): two threads everywhere, and no
# OpenBLAS core-type override, which would slow a current NumPy.
unset OPENBLAS_CORETYPE OPENBLAS_L2_SIZE
export OMP_NUM_THREADS=2 NUMBA_NUM_THREADS=2 MKL_NUM_THREADS=2 OPENBLAS_NUM_THREADS=2
export RAYON_NUM_THREADS=2  # ensmallen's Rust thread pool

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$venv/bin/python" bench/harness.py --mode "$mode" --command "$command" "${args[@]}"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
