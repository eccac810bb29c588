#!/usr/bin/env bash
# Installs pinned JavaScript packages with `npm ci`, idempotently: nothing is fetched while the
# installed lock file equals the pinned one. The one way the set-up scripts install from npm.
# Usage: scripts/npm-tools.sh [PINS_DIR TARGET]
#   PINS_DIR  holds package.json and package-lock.json (default scripts/npm: the TypeScript compiler
#             that checks the page scripts against the account object's declarations)
#   TARGET    the folder that gets node_modules (default .deps/npm)
# Prints TARGET on its last line.
set -euo pipefail
root_dir=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/packages.sh
. "$root_dir/scripts/packages.sh"

deps_settings
case $# in
    0) pins=$root_dir/scripts/npm target=$deps_dir/npm ;;
    2) pins=$1 target=$2 ;;
    *) case $1 in
           -h | --help) usage_text; exit 0 ;;
           *) echo "npm-tools.sh: takes no arguments or two (see --help)" >&2; exit 2 ;;
       esac ;;
esac

if ! command -v npm >/dev/null || ! command -v node >/dev/null; then
    install_missing deps nodejs npm
fi

if [ -f "$target/.complete" ] && cmp -s "$pins/package-lock.json" "$target/package-lock.json"; then
    echo "$target"
    exit 0
fi
# Installed in a fresh folder beside the target (only we can write it; readable by all, as the
# rest of .deps) and moved into place, so a run that stops half-way, or another work tree sharing
# .deps, never sees a half-filled folder.
parent=$(dirname "$target")
require_private_folder "$parent"
staging=$(mktemp -d "$target.new.XXXXXX")
old=$(mktemp -d "$target.old.XXXXXX")
trap 'rm -rf "$staging" "$old"' EXIT
chmod 755 "$staging"
cp "$pins/package.json" "$pins/package-lock.json" "$staging/"
(cd "$staging" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >&2)
touch "$staging/.complete"
[ ! -e "$target" ] || mv "$target" "$old/"
mv "$staging" "$target"
echo "$target"
