#!/usr/bin/env bash
# The whole test suite on a fresh Debian 12 machine: installs what is missing, builds and runs every
# test. Stages: the main build, then the sanitizer builds. ORRIS_STAGES narrows it (e.g. "default").
set -euo pipefail
cd "$(dirname "$0")"

stages=${ORRIS_STAGES:-"default asan"}
scripts/deps.sh >/dev/null

for stage in $stages; do
    echo "== stage: $stage"
    cmake --preset "$stage" >/dev/null
    cmake --build --preset "$stage"
    ctest --preset "$stage"
done
echo "== all stages passed: $stages"
