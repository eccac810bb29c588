#!/usr/bin/env bash
# Builds OpenSSL 1.1.1w, the version the production DLL ships, as a static libcrypto in a private prefix
# under .deps, once: the source is Debian 11's package (scripts/debsource.sh checks it against Debian's
# signed index); later runs reuse the prefix. The openssl11 preset builds against it.
# Usage: scripts/deps-openssl11.sh (or scripts/deps.sh --openssl11)   Prints the prefix on its last line.
set -euo pipefail
root_dir=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/packages.sh
. "$root_dir/scripts/packages.sh"
takes_no_arguments "$@"

version=1.1.1w
deps_settings
prefix="$deps_dir/openssl-$version-$(dpkg --print-architecture)"

if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi

# What fetching, unpacking and OpenSSL's own build system need beyond the compiler.
install_missing deps-openssl11 make perl dpkg-dev debian-archive-keyring

require_private_folder "$deps_dir"
# .deps is shared by every worktree: one build at a time, and whoever waited reuses the result.
hold_deps_lock "$deps_dir" "openssl-$version"
if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi

src=$(openssl11_source "$deps_dir")

# The unpacked source is shared and stays pristine: build in a copy.
work=$(mktemp -d "$deps_dir/openssl-$version-build.XXXXXX")
trap 'rm -rf "$work" "$work.log"' EXIT
cp -a "$src/." "$work/"
rm -rf "$prefix"
build() {
    # The configuration folder lies inside the prefix and holds no openssl.cnf, so the library never
    # reads the system's OpenSSL 3 configuration.
    (cd "$work" && ./config no-shared no-tests --prefix="$prefix" --openssldir="$prefix/ssl" &&
        make -j"$jobs" build_libs && make install_dev)
}
logged_step "deps-openssl11: building OpenSSL $version into $prefix" "$work.log" build
echo "$version $(dpkg --print-architecture) no-shared no-tests" >"$prefix/.complete"
echo "$prefix"
