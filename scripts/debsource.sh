#!/usr/bin/env bash
# Fetches one Debian source package through a private apt configuration (the machine's own apt
# sources and lists stay as they are) and unpacks it with Debian's patches applied. apt checks the
# Sources index against the archive's signed Release file and every file against that index; the
# download goes to a fresh folder only the running user can write, and only the package asked for
# (its .dsc by name and version, and the files that .dsc lists, by their SHA-256) is unpacked.
# Usage: scripts/debsource.sh SUITE PACKAGE[=VERSION] DEST
#   SUITE    e.g. bookworm, bullseye
#   DEST     folder to unpack into; prints the unpacked source folder on its last line.
# Reuses an earlier unpack in DEST. One fetch at a time per DEST (scripts in several work trees may
# share it).
set -euo pipefail
root_dir=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/packages.sh
. "$root_dir/scripts/packages.sh"

case ${1:-} in -h | --help) usage_text; exit 0 ;; esac
if [ $# -ne 3 ]; then
    echo "debsource.sh: takes SUITE PACKAGE[=VERSION] DEST (see --help)" >&2
    exit 2
fi
suite=$1 package=$2 dest=$3
deps_settings
name=${package%%=*}
version=""
[ "$name" = "$package" ] || version=${package#*=}

require_private_folder "$deps_dir"
require_private_folder "$dest"
dest=$(cd "$dest" && pwd)
exec 8>"$dest/.lock"
flock 8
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
require_private_folder "$apt_dir"
mkdir -p "$apt_dir/lists/partial"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri $suite main" \
    >"$apt_dir/sources.list"
# No package cache files: the machine's own in /var/cache/apt stay untouched, and fetches for two
# suites may run at once.
opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
      -o "Dir::State::Lists=$apt_dir/lists" -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=
      "${apt_download_options[@]}")
# The lists are fetched once per suite; a later run that finds no such source fetches them again.
if ! compgen -G "$apt_dir/lists/*Sources*" >/dev/null; then
    apt-get "${opts[@]}" update -qq >&2
fi

dl=$(mktemp -d "$dest/download.XXXXXX")
trap 'rm -rf "$dl"' EXIT
(cd "$dl" && apt-get "${opts[@]}" source --download-only -qq "$package" >&2)

# Exactly one .dsc, the package asked for (at the version asked for, when one was).
dscs=("$dl/${name}"_*.dsc)
if [ ${#dscs[@]} -ne 1 ] || [ ! -f "${dscs[0]}" ] || [ -L "${dscs[0]}" ]; then
    echo "debsource: apt did not download one ${name}_*.dsc" >&2
    exit 1
fi
dsc=${dscs[0]}
field() { sed -n "s/^$1: *//p" "$dsc" | head -n 1; }
got=$(field Version)
if [ "$(field Source)" != "$name" ] || [ -z "$got" ] || { [ -n "$version" ] && [ "$got" != "$version" ]; }; then
    echo "debsource: $(basename "$dsc") is $(field Source) $got, not $package" >&2
    exit 1
fi
# The files the .dsc lists, each by its SHA-256, and nothing else.
listed=$(awk '/^Checksums-Sha256:/ {f = 1; next} f && /^ / {print $1 "  " $3; next} {f = 0}' "$dsc")
[ -n "$listed" ] || { echo "debsource: $(basename "$dsc") lists no SHA-256 checksums" >&2; exit 1; }
(cd "$dl" && sha256sum --quiet --strict -c - <<<"$listed" >&2) ||
    { echo "debsource: the files of $(basename "$dsc") do not match it" >&2; exit 1; }
expected=$( { basename "$dsc"; awk '{print $2}' <<<"$listed"; } | sort)
present=$(cd "$dl" && find . -mindepth 1 -maxdepth 1 -printf '%f\n' | sort)
if [ "$present" != "$expected" ]; then
    echo "debsource: the download folder holds more than $(basename "$dsc") and its files:" \
         "$(comm -13 <(echo "$expected") <(echo "$present") | tr '\n' ' ')" >&2
    exit 1
fi

# dpkg-source unpacks into PACKAGE-UPSTREAMVERSION (no epoch, no Debian revision); a half-unpacked
# earlier try goes first. Its own signature check needs Debian's maintainer keyring; apt has
# already checked every file, and the checksums above tie them to the .dsc.
upstream=${got#*:}
upstream=${upstream%-*}
src="$dest/$name-$upstream"
rm -rf "$src"
(cd "$dest" && dpkg-source --no-check -x "$dsc" "$src" >&2)
echo "$src" >"$dest/.unpacked-$name"
echo "$src"
