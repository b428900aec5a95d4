#!/usr/bin/env bash
# Installs what is missing, builds, and starts Rimlo. Without a real device at hand it starts with
# one simulated iPhone (override with RIMLO_VIRTUAL_DEVICES, or set it empty for none).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh default
export RIMLO_VIRTUAL_DEVICES="${RIMLO_VIRTUAL_DEVICES-iPhone15,2:blue}"
exec build/default/bin/rimlo "$@"
