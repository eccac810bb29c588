#!/usr/bin/env bash
# Installs what the build needs on Debian 12, idempotently: Debian packages that are missing, and
# Debian's libnode (the V8 engine behind our script-API layer) unpacked into a private prefix.
# Usage: scripts/deps.sh [--i386]     the native packages and libnode, with --i386 also the 32-bit
#                                     ones and libnode for i386; prints the libnode prefix (of the
#                                     last architecture) on its last line
#        scripts/deps.sh --openssl11  OpenSSL 1.1.1w (scripts/deps-openssl11.sh); prints its prefix
#        scripts/deps.sh --win32      MinGW-w64, Wine, Qt and OpenSSL for Windows (scripts/deps-win32.sh)
set -euo pipefail
root_dir=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/packages.sh
. "$root_dir/scripts/packages.sh"

usage() { usage_text | sed -n '/^Usage:/,$p'; }
i386=0
case $# in
    0) ;;
    1) case $1 in
           --openssl11) exec "$(dirname "$0")/deps-openssl11.sh" ;;
           --win32) exec "$(dirname "$0")/deps-win32.sh" ;;
           --i386) i386=1 ;;
           -h|--help) usage; exit 0 ;;
           *) echo "deps.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
       esac ;;
    *) echo "deps.sh: one option at most" >&2; usage >&2; exit 2 ;;
esac

deps_settings

# What libnode needs at run time, per architecture (it is unpacked, not installed).
libnode_runtime=(libuv1 libc-ares2 libbrotli1 libnghttp2-14 libicu72 libssl3 zlib1g)
packages=(cmake ninja-build g++ pkg-config qtbase5-dev libssl-dev libgtest-dev libgmock-dev
          libbenchmark-dev python3-cryptography python3-jwcrypto binutils clang
          libclang-rt-14-dev "${libnode_runtime[@]}")
arches=(amd64)
if [ "$i386" = 1 ]; then
    packages+=(g++-multilib qtbase5-dev:i386 libssl-dev:i386 libgtest-dev:i386 libgmock-dev:i386
               libbenchmark-dev:i386 "${libnode_runtime[@]/%/:i386}")
    arches+=(i386)
    dpkg --print-foreign-architectures | grep -qx i386 || as_root dpkg --add-architecture i386
fi

require_private_folder "$deps_dir"
install_missing deps "${packages[@]}"

# apt's candidate version of PACKAGE (empty when apt knows none).
candidate() {
    apt-cache policy "$1" 2>/dev/null | awk '$1 == "Candidate:" && $2 != "(none)" {print $2}'
}

# Downloads PACKAGE:ARCH... at apt's candidate versions into a fresh folder only we can write, and
# unpacks into PREFIX exactly those packages: each file must be one of them by name, version and
# architecture, and nothing else may be there.
#   unpack_debs PREFIX ARCH PACKAGE...
unpack_debs() {
    local prefix=$1 arch=$2 p v deb fields
    shift 2
    local -A want=()
    for p in "$@"; do
        v=$(candidate "$p:$arch")
        if [ -z "$v" ]; then
            apt_retry apt-get update -qq >&2
            v=$(candidate "$p:$arch")
        fi
        [ -n "$v" ] || { echo "deps: apt knows no $p:$arch" >&2; return 1; }
        want[$p]=$v
    done
    local dl
    dl=$(mktemp -d "$deps_dir/download.XXXXXX")
    # shellcheck disable=SC2064 # the folder is known now
    trap "rm -rf '$dl'" EXIT
    local wanted=()
    for p in "$@"; do wanted+=("$p:$arch=${want[$p]}"); done
    (cd "$dl" && apt-get "${apt_download_options[@]}" download -qq "${wanted[@]}" >&2)
    local -A found=()
    for deb in "$dl"/* "$dl"/.[!.]*; do
        [ -e "$deb" ] || [ -L "$deb" ] || continue
        fields=$( { [ -f "$deb" ] && [ ! -L "$deb" ]; } &&
                  dpkg-deb --showformat='${Package} ${Version} ${Architecture}' --show "$deb" 2>/dev/null) ||
            fields=""
        read -r p v a <<<"$fields"
        if [ -z "$fields" ] || [ -z "${want[$p]:-}" ] || [ "$v" != "${want[$p]}" ] ||
           [ "$a" != "$arch" ] || [ -n "${found[$p]:-}" ]; then
            echo "deps: $(basename "$deb") in the download folder is not one of ${wanted[*]}" >&2
            return 1
        fi
        found[$p]=$deb
    done
    for p in "$@"; do
        [ -n "${found[$p]:-}" ] || { echo "deps: apt did not download $p:$arch=${want[$p]}" >&2; return 1; }
    done
    rm -rf "$prefix" && mkdir -p "$prefix"
    for p in "$@"; do dpkg-deb -x "${found[$p]}" "$prefix"; done
    rm -rf "$dl"
    trap - EXIT
}

# libnode cannot be installed beside the machine's Node.js package (they conflict), so its two
# packages are unpacked into a prefix of our own per architecture.
for arch in "${arches[@]}"; do
    prefix="$deps_dir/libnode-$arch"
    if [ ! -f "$prefix/.complete" ]; then
        unpack_debs "$prefix" "$arch" libnode108 libnode-dev
        touch "$prefix/.complete"
    fi
done
# The pinned JavaScript tools (the TypeScript compiler of the page type checks); the folder they go
# to is .deps/npm, and this script's only line on stdout is libnode's prefix.
"$root_dir/scripts/npm-tools.sh" >/dev/null
echo "$prefix"
