#!/usr/bin/env bash
# Prepares everything the project needs on a fresh Debian machine, and is safe to
# run again: Debian packages, a virtual environment for the chosen interpreter
# (PYTHON, default python3), the Python packages, and an incremental build and
# install of the module into that environment. Prints the environment's folder
# on its last line. With --test it also installs the test dependencies.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

python=${PYTHON:-python3}
command -v "$python" >/dev/null || { echo "setup: interpreter '$python' not found" >&2; exit 1; }

# Debian packages the build needs: a C++ compiler, LLVM's OpenMP runtime and
# fast_float (header-only, the converters' number reader). The tests add
# GoogleTest and clang-format (the format check of scripts/lint.sh).
source scripts/debian_packages.sh
debian=(g++ libomp-dev libfast-float-dev)
[ "${1:-}" = "--test" ] && debian+=(libgtest-dev clang-format)
install_debian_packages "${debian[@]}"

tag=$("$python" -c 'import sys, sysconfig; print(sys.implementation.cache_tag + ("t" if sysconfig.get_config_var("Py_GIL_DISABLED") else ""))')
# VORNET_ENV names a separate environment and build folder (for parallel work).
name=${VORNET_ENV:-$tag}
venv="$root/.venv/$name"
if [ ! -x "$venv/bin/python" ]; then
  echo "setup: creating $venv" >&2
  "$python" -m venv "$venv" >&2
fi
requirements=(requirements-build.txt)
[ "${1:-}" = "--test" ] && requirements+=(requirements-test.txt)
for req in "${requirements[@]}"; do
  stamp="$venv/.installed-$req"
  if [ ! -f "$stamp" ] || ! cmp -s "$req" "$stamp"; then
    "$venv/bin/python" -m pip install -q --upgrade pip >&2
    "$venv/bin/python" -m pip install -q -r "$req" >&2
    cp "$req" "$stamp"
  fi
done

# Build without isolation, from the packages above: no network needed once they
# are installed, and the build folder is reused between runs.
# VORNET_SANITIZE=1 builds with AddressSanitizer and UBSan (use its own VORNET_ENV).
extra=()
if [ "${VORNET_SANITIZE:-0}" = 1 ]; then
  extra+=(-Ccmake.define.VORNET_SANITIZE=ON -Ccmake.build-type=RelWithDebInfo)
fi
"$venv/bin/python" -m pip install -q --no-build-isolation --no-deps -Cbuild-dir="build/$name" "${extra[@]}" . >&2
echo "$venv"
