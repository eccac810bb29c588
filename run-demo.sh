#!/usr/bin/env bash
# The main job on a fresh Debian 12 machine: installs what is missing, builds, and runs the region
# round trip (the host tool writes encrypted regions in one process, the library reads them in another).
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh >/dev/null
cmake --preset default >/dev/null
cmake --build --preset default
ctest --test-dir build/default -R 'EncryptedRegion|KeyPairContainer|AccountSyncState' --output-on-failure
