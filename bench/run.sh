#!/usr/bin/env bash
# Benchmarks vornet against the tools people use today and writes
# bench/results/<mode>.md and .json. Not part of the test command.
#   bash bench/run.sh [--quick|--full] [--only ROW_ID_PART]
# The benchmark environment is .venv/bench (VORNET_ENV=bench): the module built
# as scripts/setup.sh builds it, plus the peers of bench/requirements.txt.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

mode=quick
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) mode=quick ;;
    --full) mode=full ;;
    --only) args+=(--only "$2"); shift ;;
    *) echo "usage: bash bench/run.sh [--quick|--full] [--only ROW_ID_PART]" >&2; exit 2 ;;
  esac
  shift
done
command="bash bench/run.sh --$mode${args[*]:+ ${args[*]}}"

venv=$(VORNET_ENV=bench bash scripts/setup.sh | tail -n 1)
# Every time (a no-op when satisfied): the module's own requirements may have
# moved a pinned peer or NumPy since the last run.
"$venv/bin/python" -m pip install -q -r bench/requirements.txt 2>&1 | grep -v "^WARNING: Location" >&2 || true

# Benchmark settings only (never for tests): two threads everywhere, and no
# OpenBLAS core-type override, which would slow a current NumPy.
unset OPENBLAS_CORETYPE OPENBLAS_L2_SIZE
export OMP_NUM_THREADS=2 NUMBA_NUM_THREADS=2 MKL_NUM_THREADS=2 OPENBLAS_NUM_THREADS=2

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$venv/bin/python" bench/harness.py --mode "$mode" --command "$command" "${args[@]}"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
