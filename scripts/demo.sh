#!/usr/bin/env bash
# The main job: sets up and builds (scripts/setup.sh), then converts the bundled
# karate club graph and its features and runs walks and fan-outs on them.
# Extra arguments go to the example (e.g. --keep FOLDER to keep the files).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

venv=$(bash scripts/setup.sh | tail -n 1)
exec "$venv/bin/python" examples/karate_club.py "$@"
