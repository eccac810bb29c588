#!/usr/bin/env bash
# Fetches one Debian source package through a private apt configuration (the machine's own apt
# sources and lists stay as they are) and unpacks it with Debian's patches applied. apt checks the
# Sources index against the archive's signed Release file and every file against that index.
# Usage: scripts/debsource.sh SUITE PACKAGE[=VERSION] DEST
#   SUITE    e.g. bookworm, bullseye
#   DEST     folder to unpack into; prints the unpacked source folder on its last line.
# Reuses an earlier download and unpack in DEST.
set -euo pipefail

suite=$1 package=$2 dest=$3
root_dir=$(cd "$(dirname "$0")/.." && pwd)
deps_dir=${ORRIS_DEPS_DIR:-$root_dir/.deps}
name=${package%%=*}

mkdir -p "$dest"
dest=$(cd "$dest" && pwd)
if [ -f "$dest/.unpacked-$name" ]; then
    cat "$dest/.unpacked-$name"
    exit 0
fi

# The archive the machine already uses, from its deb822 or one-line sources.
uri=$(grep -hoE '^URIs: *[^ ]+' /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '{print $2}' |
      grep -v security | head -n 1 || true)
[ -n "$uri" ] || uri=$(grep -hoE '^deb +(\[[^]]*\] +)?[^ ]+' /etc/apt/sources.list 2>/dev/null |
                       awk '{print $NF}' | grep -v security | head -n 1 || true)
[ -n "$uri" ] || uri=http://deb.debian.org/debian

apt_dir="$deps_dir/apt-src-$suite"
mkdir -p "$apt_dir/lists/partial"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri $suite main" \
    >"$apt_dir/sources.list"
opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
      -o "Dir::State::Lists=$apt_dir/lists" -o APT::Sandbox::User=root)
if [ ! -f "$apt_dir/.updated" ]; then
    apt-get "${opts[@]}" update -qq >&2
    touch "$apt_dir/.updated"
fi
dl="$dest/download"
mkdir -p "$dl"
(cd "$dl" && apt-get "${opts[@]}" source --download-only -qq "$package" >&2)
dsc=$(ls "$dl"/"$name"_*.dsc | head -n 1)
# dpkg-source unpacks into PACKAGE-UPSTREAMVERSION; a half-unpacked earlier try goes first. Its
# own signature check needs Debian's maintainer keyring; apt has already checked every file.
rm -rf "$dest/$name"-*/
(cd "$dest" && dpkg-source --no-check -x "$dsc" >&2)
src=$(ls -d "$dest/$name"-*/ | head -n 1)
src=${src%/}
echo "$src" >"$dest/.unpacked-$name"
echo "$src"
