#!/usr/bin/env bash
# Coverage-guided fuzzing of the engine with libFuzzer (clang, ASan, UBSan).
# Usage: bash scripts/fuzz.sh [SECONDS_PER_HARNESS] [HARNESS...]
# Harnesses (tests/fuzz/fuzz_*.cpp): graph_file and feature_file open mutated
# files and ask every question; convert_edges and convert_features run the
# converters on mutated CSV text and open what they write.
# Each harness starts from its seed corpus in tests/fuzz/corpus/<name>/ and keeps
# what it learns in build/fuzz/corpus/<name>/ between runs. A crash, a leak or
# an input that runs longer than 10 s leaves its input in build/fuzz/artifacts/
# and makes the script fail. FUZZ_JOBS harnesses run at once (default: the
# number of cores).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
seconds=${1:-60}
shift || true

source scripts/debian_packages.sh
install_debian_packages clang-14 libclang-rt-14-dev
venv=$(bash scripts/setup.sh | tail -n 1) || { echo "fuzz: setup failed" >&2; exit 1; }
export PATH="$venv/bin:$PATH"

mkdir -p build/fuzz/artifacts
if ! { cmake --preset fuzz && cmake --build build/fuzz; } >build/fuzz.log 2>&1; then
  cat build/fuzz.log; echo "fuzz: build failed"; exit 1
fi

harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
  for f in tests/fuzz/fuzz_*.cpp; do harnesses+=("$(basename "$f" .cpp)"); done
fi

export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export ASAN_OPTIONS=detect_leaks=1
# libomp's idle workers spin for 200 ms after each parallel region; the harness
# runs hundreds of short batches per input, and on a small machine the spinning
# starves the thread doing the work.
export KMP_BLOCKTIME=0
# The converter harnesses write a file per input: in memory when possible.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

run() {  # one harness; its summary line goes to build/fuzz/<name>.result
  local h=${1#fuzz_} name corpus seeds log rc execs cov
  name=$h
  corpus=build/fuzz/corpus/$name
  mkdir -p "$corpus"
  seeds=tests/fuzz/corpus/$name
  [ -d "$seeds" ] || seeds=""
  log=build/fuzz/$name.log
  ./build/fuzz/fuzz_"$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix=build/fuzz/artifacts/"$name"- "$corpus" $seeds >"$log" 2>&1
  rc=$?
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1)
  if [ $rc -eq 0 ]; then
    echo "fuzz $name: ${execs:-?} executions in ${seconds} s, $cov, no crash" >build/fuzz/"$name".result
  else
    { echo "fuzz $name: FAILED after ${execs:-?} executions"; tail -n 40 "$log"; } >build/fuzz/"$name".result
    return 1
  fi
}

jobs=${FUZZ_JOBS:-$(nproc)}
status=0
pids=()
for h in "${harnesses[@]}"; do
  run "$h" & pids+=($!)
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
done
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
for h in "${harnesses[@]}"; do cat build/fuzz/"${h#fuzz_}".result; done
exit $status
