#!/usr/bin/env bash
# Checks that the tracked C++ sources are formatted as .clang-format says and
# that the Python sources pass ruff (rules in pyproject.toml). Takes seconds, so
# scripts/test.sh runs it before the tests. ruff comes from the test
# environment (scripts/setup.sh --test), clang-format from Debian (setup.sh).
# Exits non-zero on any finding; `clang-format -i FILE` and `ruff check --fix`
# repair most of them.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

status=0
for tool in clang-format ruff; do
  command -v "$tool" >/dev/null || { echo "lint: $tool not found (run scripts/setup.sh --test)"; exit 1; }
done
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror || status=1
ruff check --quiet --output-format concise . || status=1
[ $status -eq 0 ] && echo "lint: clean"
exit $status
