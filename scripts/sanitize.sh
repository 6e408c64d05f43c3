#!/usr/bin/env bash
# Runs the whole C++ and Python test suites against a build with AddressSanitizer
# and UndefinedBehaviorSanitizer (any report aborts the run). Extra arguments go
# to pytest. Exits non-zero on a failure or a report.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

export VORNET_ENV=asan VORNET_SANITIZE=1
venv=$(bash scripts/setup.sh --test | tail -n 1) || { echo "sanitize: setup failed" >&2; exit 1; }
export PATH="$venv/bin:$PATH"
cpp_build=build/cpp-tests-asan
mkdir -p build

export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
status=0
echo "== C++ tests under ASan/UBSan (leaks checked)"
if cmake -S . -B "$cpp_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORNET_SANITIZE=ON \
     -DVORNET_BUILD_MODULE=OFF -DVORNET_BUILD_TESTS=ON >"$cpp_build.log" 2>&1 \
   && cmake --build "$cpp_build" >>"$cpp_build.log" 2>&1; then
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    ctest --test-dir "$cpp_build" --output-on-failure --timeout 600 || status=1
else
  cat "$cpp_build.log"; echo "sanitizer build failed"; status=1
fi

echo "== Python tests under ASan/UBSan"
# The interpreter itself is not instrumented, so the ASan runtime is preloaded;
# leak checking is off there because CPython keeps its objects at exit.
asan=$(g++ -print-file-name=libasan.so)
ubsan=$(g++ -print-file-name=libubsan.so)
LD_PRELOAD="$asan:$ubsan" ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
  "$venv/bin/python" -m pytest -q -p no:cacheprovider "$@" || status=1
exit $status
