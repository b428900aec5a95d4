#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite. Pass a label to run one area
# (for example: scripts/test.sh catalog).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh default
cd build/default
if [ $# -gt 0 ]; then
  ctest --output-on-failure -j "$(nproc)" -L "$1"
else
  ctest --output-on-failure -j "$(nproc)"
fi
