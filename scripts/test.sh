#!/usr/bin/env bash
# Runs every test: the format and lint check (scripts/lint.sh), the GoogleTest
# suite of the engine internals (ctest) and the Python suite (pytest), then
# both again under ASan/UBSan (scripts/sanitize.sh) and a bounded fuzzing run
# of 60 s per harness (scripts/fuzz.sh). PYTHON
# chooses the interpreter (default python3); extra arguments go to pytest.
# VORNET_QUICK=1 skips the sanitizer and fuzzing stages. Exits non-zero when
# any test fails.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

venv=$(bash scripts/setup.sh --test | tail -n 1) || { echo "test: setup failed" >&2; exit 1; }
export PATH="$venv/bin:$PATH"
cpp_build="build/cpp-tests-$(basename "$venv")"
mkdir -p build

status=0
echo "== Format and lint"
bash scripts/lint.sh || status=1

echo "== C++ tests (ctest)"
if cmake --preset test -B "$cpp_build" >"$cpp_build.log" 2>&1 \
   && cmake --build "$cpp_build" >>"$cpp_build.log" 2>&1; then
  ctest --test-dir "$cpp_build" --output-on-failure --timeout 300 || status=1
else
  cat "$cpp_build.log"; echo "C++ test build failed"; status=1
fi

echo "== Python tests (pytest, $("$venv/bin/python" --version))"
"$venv/bin/python" -m pytest -q "$@" || status=1

if [ "${VORNET_QUICK:-0}" != 1 ]; then
  bash scripts/sanitize.sh "$@" || status=1
  echo "== Fuzzing (60 s per harness)"
  bash scripts/fuzz.sh 60 || status=1
fi
exit $status
