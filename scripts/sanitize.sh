#!/usr/bin/env bash
# Runs the whole C++ and Python test suites against a build with AddressSanitizer
# and UndefinedBehaviorSanitizer (-fno-sanitize-recover=all: the first report
# aborts the process, so any report fails the run). LeakSanitizer checks the
# C++ tests. Extra arguments go to pytest. Exits non-zero on a failure or a
# report.
#
# The instrumented module and the C++ tests share one build folder
# (build/asan); the Python suite runs in the ordinary test environment with
# that module put first on the path, so no second environment is installed.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

venv=$(bash scripts/setup.sh --test | tail -n 1) || { echo "sanitize: setup failed" >&2; exit 1; }
export PATH="$venv/bin:$PATH"
build=build/asan-$(basename "$venv")
mkdir -p build

echo "== ASan/UBSan build (module and C++ tests)"
if ! { cmake --preset sanitize -B "$build" -DPython_EXECUTABLE="$venv/bin/python" \
       && cmake --build "$build"; } >"$build.log" 2>&1; then
  cat "$build.log"; echo "sanitize: build failed"; exit 1
fi

export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
status=0
echo "== C++ tests under ASan/UBSan/LSan"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  ctest --test-dir "$build" --output-on-failure --timeout 600 || status=1

echo "== Python tests under ASan/UBSan"
# The interpreter itself is not instrumented, so the sanitizer runtimes are
# preloaded (child interpreters the tests start inherit them); leak checking is
# off there because CPython keeps its objects at exit. pytest captures only
# sys.stdout and sys.stderr here: with descriptor-level capture, a report that
# aborts the process would vanish with the captured text. The reports on the
# descriptor go to a file, shown (and failing the run) if any appear.
asan=$(g++ -print-file-name=libasan.so)
ubsan=$(g++ -print-file-name=libubsan.so)
export LD_PRELOAD="$asan:$ubsan" ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
# The build folder holds the package vornet beside its instrumented extension;
# python/ holds the command line.
export PYTHONPATH="$root/$build:$root/python${PYTHONPATH:+:$PYTHONPATH}"
imported=$("$venv/bin/python" -c 'import vornet._vornet as e; print(e.__file__)') || exit 1
case "$imported" in
  "$root/$build"/*) ;;
  *) echo "sanitize: imported $imported instead of the instrumented module"; exit 1 ;;
esac
stderr_log="$root/$build-stderr.log"
"$venv/bin/python" -m pytest -q -p no:cacheprovider --capture=sys "$@" 2>"$stderr_log" || status=1
if grep -qE "ERROR: (Address|Leak)Sanitizer|runtime error:" "$stderr_log"; then
  cat "$stderr_log"; echo "sanitize: sanitizer reports above"; status=1
elif [ $status -ne 0 ]; then
  tail -n 50 "$stderr_log"
fi
exit $status
