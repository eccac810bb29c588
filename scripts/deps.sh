#!/usr/bin/env bash
# Installs what the build needs on Debian 12, idempotently: Debian packages that are missing, and
# Debian's libnode (the V8 engine behind our script-API layer) unpacked into a private prefix.
# Usage: scripts/deps.sh [--i386]   Prints the libnode prefix on its last line.
#        scripts/deps.sh --openssl11   OpenSSL 1.1.1w (scripts/deps-openssl11.sh); prints its prefix.
#        scripts/deps.sh --win32    MinGW-w64, Wine, Qt and OpenSSL for Windows (scripts/deps-win32.sh).
set -euo pipefail
[ "${1:-}" != "--openssl11" ] || exec "$(dirname "$0")/deps-openssl11.sh"

[ "${1:-}" != "--win32" ] || exec "$(dirname "$0")/deps-win32.sh"

arch=amd64
[ "${1:-}" = "--i386" ] && arch=i386
root_dir=$(cd "$(dirname "$0")/.." && pwd)
deps_dir=${ORRIS_DEPS_DIR:-$root_dir/.deps}

# shellcheck source=scripts/packages.sh
. "$root_dir/scripts/packages.sh"

packages=(cmake ninja-build g++ pkg-config qtbase5-dev libssl-dev libgtest-dev libgmock-dev
          libbenchmark-dev python3-cryptography python3-jwcrypto binutils clang
          libclang-rt-14-dev
          libuv1 libc-ares2 libbrotli1 libnghttp2-14 libicu72 libssl3 zlib1g)
if [ "$arch" = i386 ]; then
    packages=(g++-multilib qtbase5-dev:i386 libssl-dev:i386 libgtest-dev:i386 libgmock-dev:i386
              libbenchmark-dev:i386 libuv1:i386 libc-ares2:i386 libbrotli1:i386 libnghttp2-14:i386
              libicu72:i386 libssl3:i386 zlib1g:i386)
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        as_root dpkg --add-architecture i386
        rm -f "$deps_dir/.apt-updated"
    fi
fi

mkdir -p "$deps_dir"
install_missing deps "${packages[@]}"

# libnode cannot be installed beside the machine's Node.js package (they conflict), so its two
# packages are unpacked into a prefix of our own.
prefix="$deps_dir/libnode-$arch"
if [ ! -f "$prefix/.complete" ]; then
    dl=$(mktemp -d)
    chmod 777 "$dl"  # apt-get download runs as the _apt user
    if ! (cd "$dl" && apt-get download "libnode108:$arch" "libnode-dev:$arch" >&2); then
        as_root apt-get update -qq >&2
        (cd "$dl" && apt-get download "libnode108:$arch" "libnode-dev:$arch" >&2)
    fi
    rm -rf "$prefix" && mkdir -p "$prefix"
    for deb in "$dl"/*.deb; do dpkg -x "$deb" "$prefix"; done
    rm -rf "$dl"
    touch "$prefix/.complete"
fi
# The pinned JavaScript tools (the TypeScript compiler of the page type checks).
"$root_dir/scripts/npm-tools.sh" >&2
echo "$prefix"
