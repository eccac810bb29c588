#!/usr/bin/env bash
# Installs the pinned JavaScript tools of scripts/npm (the TypeScript compiler that checks the page
# scripts against the account object's declarations) into .deps/npm with `npm ci`, idempotently:
# nothing is fetched while the installed lock file equals the committed one.
# Usage: scripts/npm-tools.sh   Prints the tools' folder (holding node_modules) on its last line.
set -euo pipefail

root_dir=$(cd "$(dirname "$0")/.." && pwd)
deps_dir=${ORRIS_DEPS_DIR:-$root_dir/.deps}
pins=$root_dir/scripts/npm
target=$deps_dir/npm

# shellcheck source=scripts/packages.sh
. "$root_dir/scripts/packages.sh"

if ! command -v npm >/dev/null || ! command -v node >/dev/null; then
    install_missing deps nodejs npm
fi

if [ -f "$target/.complete" ] && cmp -s "$pins/package-lock.json" "$target/package-lock.json"; then
    echo "$target"
    exit 0
fi
# Installed beside the target and moved into place, so a run that stops half-way (or another
# worktree sharing .deps) never sees a half-filled folder.
mkdir -p "$deps_dir"
staging=$(mktemp -d "$deps_dir/npm.XXXXXX")
chmod 755 "$staging"
trap 'rm -rf "$staging"' EXIT
cp "$pins/package.json" "$pins/package-lock.json" "$staging/"
(cd "$staging" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >&2)
touch "$staging/.complete"
old=$(mktemp -d "$deps_dir/npm.old.XXXXXX")
[ -e "$target" ] && mv "$target" "$old/"
mv "$staging" "$target"
rm -rf "$old"
echo "$target"
