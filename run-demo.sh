#!/usr/bin/env bash
# The main job on a fresh Debian 12 machine: installs what is missing, builds the default preset, and
# runs the sign-in demo the way the suite runs the library. orris-region plays the host process and
# writes the three encrypted regions (settings {"SecureLogin":true}, account sync with a kwtId and a
# challenge value, a key pair generated under the deployment's passphrase); orris-host plays the
# renderer: it dlopens liborrisauth.so, binds the entry point's object as `account` and runs
# examples/signin.js, which calls every method. Then Python's cryptography and jwcrypto check the
# page's results independently. Options after -- go to scripts/demo-flow.sh (see its --help), e.g.
#   ./run-demo.sh -- --keypair absent --script tests/demo/unusable_keypair.js
# With --win32 among them (./run-demo.sh -- --win32) it builds the win32 preset instead and runs
# the same demo with the shipped orrisauth.dll under Wine.
# Exit status: that of scripts/demo-flow.sh (0 passed or refused as expected, 1 failed, 2 bad command
# line); a failing install or build exits with its own non-zero status.
set -euo pipefail
cd "$(dirname "$0")"
[ "${1:-}" != "--" ] || shift
preset=default
for arg in "$@"; do
    [ "$arg" != --win32 ] || preset=win32
done
# The options first, so a typo costs no install and no build; --help prints the flow's usage.
usage=$(scripts/demo-flow.sh --check-options "build/$preset" "$@") || exit $?
if [ -n "$usage" ]; then
    echo "Usage: ./run-demo.sh [--] [OPTION...]: installs what is missing, builds the default"
    echo "preset (the win32 one with --win32) and runs scripts/demo-flow.sh on it with the OPTIONs"
    echo "below."
    echo
    printf '%s\n' "$usage"
    exit 0
fi
# The independent check's Python packages come with the default set, also for win32.
scripts/deps.sh >/dev/null
[ "$preset" != win32 ] || scripts/deps.sh --win32 >/dev/null
cmake --preset "$preset" >/dev/null
# Only what the demo runs: the library, the region tool and the renderer host (and what they link),
# not the tests and benchmarks; `cmake --build --preset PRESET` builds the rest.
cmake --build --preset "$preset" --target orrisauth orris-region orris-host
exec scripts/demo-flow.sh "build/$preset" "$@"
