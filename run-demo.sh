#!/usr/bin/env bash
# The main job on a fresh Debian 12 machine: installs what is missing, builds the default preset, and
# runs the sign-in demo the way the suite runs the library. orris-region plays the host process and
# writes the three encrypted regions (settings {"SecureLogin":true}, account sync with a kwtId and a
# challenge value, a key pair generated under the deployment's passphrase); orris-host plays the
# renderer: it dlopens liborrisauth.so, binds the entry point's object as `account` and runs
# examples/signin.js, which calls all five methods. Then Python's cryptography and jwcrypto check the
# page's results independently. Options after -- go to scripts/demo-flow.sh (see its --help), e.g.
#   ./run-demo.sh -- --keypair absent --script tests/demo/pagecheck.js --script tests/demo/unusable_keypair.js
set -euo pipefail
cd "$(dirname "$0")"
[ "${1:-}" != "--" ] || shift
scripts/deps.sh >/dev/null
cmake --preset default >/dev/null
cmake --build --preset default
exec scripts/demo-flow.sh "$@" build/default
