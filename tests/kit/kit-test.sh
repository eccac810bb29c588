#!/usr/bin/env bash
# The host kit from outside the tree. Installs this build into a prefix of its own, checks what the
# prefix holds, builds the consumer project (tests/kit/consumer: find_package(orrisauth) and
# orrisauth::orrishost, nothing else of this tree) against it, runs the consumer to write the three
# regions, and has the installed library read them in a page (the optional pagehost component's
# orris-host: the minimal page, then tests/kit/regions_read.js, and examples/signin.js). A consumer build against a prefix that lacks one
# of the kit's headers must fail: the consumer sees only the prefix.
#   kit-test.sh BUILD_DIR SOURCE_DIR VALUES_FILE|- [CMAKE_ARG...]
# VALUES_FILE: the deployment file the build took its values from ("-" when they came from the
# cache); no installed file may hold any of them in plain text. CMAKE_ARGs configure the consumer
# like this build (generator, compiler, toolchain, sanitizer flags).
# Not -e: each check records its own failure and the script goes on, to report every failed check
# in one run.
set -uo pipefail

if [ $# -lt 3 ]; then
    echo "usage: kit-test.sh BUILD_DIR SOURCE_DIR VALUES_FILE|- [CMAKE_ARG...]" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
values=$3
shift 3
cmake_args=("$@")

work=$(mktemp -d "$build/kit-test.XXXXXX")
consumer_pid=""
cleanup() {
    [ -n "${hold:-}" ] && exec {hold}>&-
    [ -n "$consumer_pid" ] && kill "$consumer_pid" 2>/dev/null && wait "$consumer_pid" 2>/dev/null
    [ -z "${ORRIS_TEST_IPCKEYS:-}" ] || "$ORRIS_TEST_IPCKEYS" release $$ >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL  $*"
    exit 1
}
# The regions' key files live in TMPDIR; the settings store under XDG_CONFIG_HOME stays empty.
mkdir -p "$work/tmp" "$work/config"
export TMPDIR=$work/tmp XDG_CONFIG_HOME=$work/config

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "cmake --install"; }

# What the prefix holds.
library=$(find "$prefix" -name 'liborrisauth.so' | head -n 1)
[ -n "$library" ] || fail "no liborrisauth.so in the prefix"
for file in include/orrisauth/regionwriter.h include/orrisauth/keypairgen.h \
            include/orrisauth/deploymentregions.h include/orrisauth/regionformat.h \
            include/orrisauth/deploymentfingerprint.h \
            bin/orris-region share/orrisauth/types/orrisauth.d.ts; do
    [ -e "$prefix/$file" ] || fail "the prefix lacks $file"
done
[ -n "$(find "$prefix" -name 'liborrishost.a')" ] || fail "no liborrishost.a in the prefix"
# The writers of deliberately bad contents are the tests' and the region tool's, not the kit's.
! grep -rlE 'writeRaw|writeBlob|writePlaintextUnderKey|RegionWriterFaults::' "$prefix/include" ||
    fail "the installed headers declare a writer of bad contents"
[ -n "$(find "$prefix" -name 'orrisauthConfig.cmake')" ] || fail "no CMake package in the prefix"
for binary in "$library" "$prefix/bin/orris-region"; do
    if readelf -S "$binary" | grep -qE '\.symtab|\.debug_'; then
        fail "$(basename "$binary") is installed with a symbol table or debug information"
    fi
done
echo "ok    the prefix holds the library and orris-region (both stripped), the host kit, its package and the declarations"

# The reference pages, every one, where the tools' help texts send a reader.
for page in "$src"/docs/*.md; do
    cmp -s "$page" "$prefix/share/doc/orrisauth/$(basename "$page")" ||
        fail "the prefix lacks docs/$(basename "$page") as share/doc/orrisauth/$(basename "$page")"
done
# (The build tree's programs: the text is the same, and a sanitizer build's need its CEF layer.)
for tool in orris-inspect:support.md orris-region:kit.md; do
    "$build/bin/${tool%%:*}" --help | grep -qF "share/doc/orrisauth/${tool#*:}" ||
        fail "${tool%%:*} --help does not point to the installed share/doc/orrisauth/${tool#*:}"
done
echo "ok    the prefix holds the reference pages in share/doc/orrisauth/, and the help texts point there"

# The page host is an install component of its own, off by default.
[ ! -e "$prefix/bin/orris-host" ] || fail "a plain install brings orris-host, the optional component"
cmake --install "$build" --prefix "$prefix" --component pagehost >>"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "cmake --install --component pagehost"; }
for file in bin/orris-host lib/liborriscef.so lib/libnode.so.108 share/orrisauth/examples/signin.js; do
    [ -e "$prefix/$file" ] || fail "the pagehost component lacks $file"
done
# It runs from the prefix alone: no RUNPATH leads back into the build machine's trees.
for binary in "$prefix/bin/orris-host" "$prefix/lib/liborriscef.so"; do
    runpath=$(readelf -d "$binary" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
    case ":$runpath:" in
        *"$build"* | *"$src"* | *::*) fail "$(basename "$binary") is installed with RUNPATH '$runpath'" ;;
    esac
done
echo "ok    the pagehost component installs orris-host, the page layer and the example pages"

if [ "$values" != - ]; then
    # Each value of the deployment file, never printed: no installed file holds one in plain text.
    count=0
    while IFS= read -r value; do
        count=$((count + 1))
        if grep -rqF -- "$value" "$prefix"; then
            fail "an installed file holds deployment value $count in plain text"
        fi
    done < <(sed -n 's/^[[:space:]]*set([A-Z_]*[[:space:]]*"\(.*\)")[[:space:]]*$/\1/p' "$values")
    [ "$count" -eq 5 ] || fail "read $count deployment values from the deployment file, not 5"
    echo "ok    no installed file holds a deployment value in plain text"
fi

# The consumer, against the prefix.
build_consumer() {
    local prefix=$1 dir=$2
    cmake -S "$src/tests/kit/consumer" -B "$dir" -DCMAKE_PREFIX_PATH="$prefix" "${cmake_args[@]}" \
        >"$dir.log" 2>&1 && cmake --build "$dir" -j 2 >>"$dir.log" 2>&1
}
build_consumer "$prefix" "$work/consumer" || { cat "$work/consumer.log"; fail "the consumer does not build against the kit"; }
echo "ok    the consumer configures (find_package(orrisauth)) and builds against the prefix"

cp -a "$prefix" "$work/prefix-without-header"
rm "$work/prefix-without-header/include/orrisauth/deploymentregions.h"
if build_consumer "$work/prefix-without-header" "$work/consumer-without-header"; then
    fail "the consumer built against a prefix without deploymentregions.h: it does not use the prefix"
fi
echo "ok    a prefix without one of the kit's headers fails the consumer's build"

# The consumer writes the regions and keeps them while its stdin is open. The regions' System V keys
# are reserved for this run (tests/support/ipckeys.h) just before: a reservation picks keys that
# are free at that moment, and another program can still take one until the region is made, so
# the window is kept short (the install and builds above take seconds).
if [ -n "${ORRIS_TEST_IPCKEYS:-}" ]; then
    "$ORRIS_TEST_IPCKEYS" reserve $$ || fail "cannot reserve the regions' System V keys"
fi
kwtid=kwt-kit-$RANDOM$RANDOM
challenge=cv-kit-$RANDOM$RANDOM
mkfifo "$work/consumer.in" "$work/consumer.out"
"$work/consumer/write-regions" "$kwtid" "$challenge" <"$work/consumer.in" >"$work/consumer.out" \
    2>"$work/consumer.err" &
consumer_pid=$!
exec {hold}>"$work/consumer.in"
exec {ready}<"$work/consumer.out"
if ! read -r -t 60 line <&"$ready" || [ "$line" != ready ]; then
    cat "$work/consumer.err"
    fail "the consumer did not write its regions"
fi
echo "ok    the consumer wrote the three regions"

# The installed orris-host loads the installed library (its default, ../lib beside it).
if ! env -u LD_LIBRARY_PATH "$prefix/bin/orris-host" --define "KWTID=$kwtid" \
        --define "HOST_CHALLENGE=$challenge" "$src/tests/demo/pagecheck.js" \
        "$src/examples/minimal_page.js" "$src/tests/kit/regions_read.js" >"$work/page.out" 2>&1; then
    sed 's/^/  page: /' "$work/page.out"
    fail "the installed library did not read the regions the kit wrote"
fi
sed 's/^/  page: /' "$work/page.out"
# The whole sign-in page, as a host team runs it from the prefix.
if ! env -u LD_LIBRARY_PATH "$prefix/bin/orris-host" --define "KWTID=$kwtid" \
        "$prefix/share/orrisauth/examples/signin.js" >"$work/signin.out" 2>&1 ||
        ! grep -q '^RESULT verifier=' "$work/signin.out"; then
    sed 's/^/  page: /' "$work/signin.out"
    fail "examples/signin.js did not sign in against the installed kit"
fi
echo "ok    the installed orris-host ran examples/signin.js against the installed library"

exec {hold}>&-
hold=""
wait "$consumer_pid"
status=$?
consumer_pid=""
[ $status -eq 0 ] || { cat "$work/consumer.err"; fail "the consumer exited with $status"; }
echo "ok    the installed library read the regions the kit wrote"
echo "== PASSED: the kit works from outside the tree"
