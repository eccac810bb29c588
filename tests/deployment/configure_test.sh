#!/usr/bin/env bash
# How configure takes the deployment values, on scratch build trees of this source tree: given as
# cache variables they leave the cache and are kept in the tree's private values file; a deployment
# file is read where it is; without either, values are generated once. Configure names its source and
# never a value, and every file that holds or derives them is its owner's alone.
# Each case configures on its own (ctest runs one per test, and so at once):
#   cache        cache variables, then a configure without them
#   partial      some of the values only
#   file         a deployment file
#   quoted       a deployment file in the quoted form
#   illformed    ill-formed deployment files
#   generated    nothing given
# Usage: configure_test.sh CASE SOURCE_DIR LIBNODE_PREFIX [CMAKE ARGS...] (the toolchain of the build)
# Not -e or pipefail: each check records its own failure and the script goes on, to report every
# failed check in one run.
set -u
which_case=$1
src=$2
libnode=$3
shift 3
build_args=("$@")
work=$(mktemp -d "${TMPDIR:-/tmp}/orris-deploy-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
    echo "FAIL $*"
    failed=1
}

# Five values; the third holds the characters a CMake script would read as syntax.
v1='settings-value-0123456789abcdefghijk'
v2='sync-value-0123456789abcdefghijklmno'
v3='name "with" $ {x} \ ; [[ ]] ]=] #end'
v4='cipher-key-0123456789abcdefghijklmno'
v5='passphrase-0123456789abcdefghijklmno'
vars=(ORRIS_SETTINGS_REGION_VALUE ORRIS_SYNC_REGION_VALUE ORRIS_KEYPAIR_REGION_NAME
      ORRIS_KEYPAIR_CIPHER_KEY ORRIS_KEY_PASSPHRASE)
values=("$v1" "$v2" "$v3" "$v4" "$v5")

# configure TREE [ARGS...]: configure output in TREE.log, status returned.
configure() {
    local tree=$1
    shift
    cmake -S "$src" -B "$tree" -G Ninja -DORRIS_LIBNODE_PREFIX="$libnode" -DORRIS_BUILD_TESTS=OFF \
        -DORRIS_BUILD_HOST=OFF -DORRIS_BUILD_BENCH=OFF ${build_args[@]+"${build_args[@]}"} "$@" \
        >"$tree.log" 2>&1
}

# The values the generated source gives back: the pad XOR each masked array, in order.
decoded() {
    python3 - "$1/deployment/deploymentvalues_data.cpp" <<'PY'
import re, sys
arrays = [[int(b, 16) for b in re.findall(r"0x[0-9a-fA-F]+", body)]
          for body in re.findall(r"\{([^{}]*0x[^{}]*)\}", open(sys.argv[1]).read())]
pad = arrays[0]
for masked in arrays[1:6]:
    sys.stdout.write(bytes(m ^ p for m, p in zip(masked, pad)).decode("latin-1") + "\n")
PY
}

expect_values() {
    local what=$1 tree=$2
    local expected
    expected=$(printf '%s\n' "${values[@]}")
    [ "$(decoded "$tree")" = "$expected" ] || fail "$what: the compiled-in values are not the ones given"
}

# Nothing in the configure output or the cache holds a value.
expect_no_values_in() {
    local what=$1
    shift
    local v f
    for v in "${values[@]}"; do
        for f in "$@"; do
            if [ -f "$f" ] && grep -qF -- "$v" "$f"; then
                fail "$what: a value stands in $(basename "$f")"
            fi
        done
    done
    for f in "$@"; do
        if [ "$(basename "$f")" = CMakeCache.txt ] && grep -qE '^ORRIS_(SETTINGS|SYNC|KEYPAIR|KEY_PASS)' "$f"; then
            fail "$what: the cache still has a deployment variable"
        fi
    done
}

# mode PATH: octal permission bits
mode() { stat -c '%a' "$1"; }

expect_private_tree() {
    local what=$1 tree=$2 f
    [ "$(mode "$tree")" = 700 ] || fail "$what: build tree is $(mode "$tree"), not 700"
    [ "$(mode "$tree/deployment")" = 700 ] || fail "$what: deployment folder is $(mode "$tree/deployment")"
    for f in pad.hex deploymentvalues_data.cpp; do
        [ "$(mode "$tree/deployment/$f")" = 600 ] || fail "$what: $f is $(mode "$tree/deployment/$f"), not 600"
    done
    if [ -e "$tree/deployment/values.cmake" ] && [ "$(mode "$tree/deployment/values.cmake")" != 600 ]; then
        fail "$what: values.cmake is $(mode "$tree/deployment/values.cmake"), not 600"
    fi
}

defines=()
for i in "${!vars[@]}"; do defines+=("-D${vars[$i]}=${values[$i]}"); done

# Cache variables: taken out of the cache, kept privately, named as the source.
case_cache() {
    t=$work/cache
    if ! configure "$t" "${defines[@]}"; then
        fail "cache variables: configure failed"; cat "$t.log"
    else
        grep -q 'deployment values from cache variables' "$t.log" || fail "cache variables: source not named"
        expect_no_values_in "cache variables" "$t.log" "$t/CMakeCache.txt"
        expect_private_tree "cache variables" "$t"
        expect_values "cache variables" "$t"
        # A later configure without them keeps the same values and says where they came from.
        cp "$t/deployment/deploymentvalues_data.cpp" "$work/first.cpp"
        if ! configure "$t"; then
            fail "reconfigure: failed"; cat "$t.log"
        else
            grep -q 'deployment values (cache variables) kept earlier' "$t.log" ||
                fail "reconfigure: source not named"
            cmp -s "$t/deployment/deploymentvalues_data.cpp" "$work/first.cpp" ||
                fail "reconfigure: the compiled-in values changed"
            expect_no_values_in "reconfigure" "$t.log" "$t/CMakeCache.txt"
        fi
    fi
}

# Some but not all: refused, pointing to the deployment file, and nothing of them kept.
case_partial() {
    t=$work/partial
    if configure "$t" "${defines[0]}" "${defines[3]}"; then
        fail "partial values: configure succeeded"
    else
        grep -q 'ORRIS_DEPLOYMENT_FILE' "$t.log" || fail "partial values: no pointer to the deployment file"
        expect_no_values_in "partial values" "$t.log" "$t/CMakeCache.txt"
        [ ! -e "$t/deployment/values.cmake" ] || fail "partial values: values were kept"
    fi
}

# A deployment file: read where it is, not copied into the tree.
case_file() {
    t=$work/file
    file=$work/orris-deployment.cmake
    for i in "${!vars[@]}"; do printf 'set(%s [==[%s]==])\n' "${vars[$i]}" "${values[$i]}"; done >"$file"
    if ! configure "$t" -DORRIS_DEPLOYMENT_FILE="$file"; then
        fail "deployment file: configure failed"; cat "$t.log"
    else
        grep -qF "deployment values from the deployment file $file" "$t.log" ||
            fail "deployment file: source not named"
        [ ! -e "$t/deployment/values.cmake" ] || fail "deployment file: values copied into the tree"
        expect_no_values_in "deployment file" "$t.log" "$t/CMakeCache.txt"
        expect_private_tree "deployment file" "$t"
        expect_values "deployment file" "$t"
    fi
}

# The quoted form of docs/security.md: \", \\ and \$ escaped, everything else as it stands.
case_quoted() {
    t=$work/quoted
    file=$work/orris-deployment-quoted.cmake
    {
        for i in 0 1 3 4; do printf 'set(%s "%s")\n' "${vars[$i]}" "${values[$i]}"; done
        printf 'set(%s "%s")\n' "${vars[2]}" 'name \"with\" \$ {x} \\ ; [[ ]] ]=] #end'
    } >"$file"
    if ! configure "$t" -DORRIS_DEPLOYMENT_FILE="$file"; then
        fail "quoted deployment file: configure failed"; cat "$t.log"
    else
        expect_values "quoted deployment file" "$t"
    fi
}

# Ill-formed deployment files: refused with the rule, never with the value. Each case writes the
# key-pair region name's line; its 'secret' part must not show in the output.
#   case NAME|LINE|WHAT THE MESSAGE SAYS
case_illformed() {
    while IFS='|' read -r name line says; do
        t=$work/illformed-$name
        file=$work/orris-deployment-$name.cmake
        {
            for i in 0 1 3 4; do printf 'set(%s "%s")\n' "${vars[$i]}" "${values[$i]}"; done
            printf '%s\n' "$line"
        } >"$file"
        if configure "$t" -DORRIS_DEPLOYMENT_FILE="$file"; then
            fail "$name: configure took an ill-formed deployment file"
            continue
        fi
        # CMake wraps long messages: compare the output as one line.
        joined=$(tr -s ' \n' ' ' <"$t.log")
        grep -qF -- "$says" <<<"$joined" || { fail "$name: the refusal does not say '$says'"; cat "$t.log"; }
        grep -qF -- 'stays two bytes' <<<"$joined" || fail "$name: the refusal does not name the rule"
        grep -qF -- 'secret' "$t.log" && fail "$name: the refusal shows the value"
        expect_no_values_in "$name" "$t.log" "$t/CMakeCache.txt"
    done <<'CASES'
unescaped-quote|set(ORRIS_KEYPAIR_REGION_NAME "name "with" a secret-0123456789abcdef")|is not a well-formed CMake script (line 5)
unknown-escape|set(ORRIS_KEYPAIR_REGION_NAME "name \q a secret-0123456789abcdefghij")|is not a well-formed CMake script (line 5)
escaped-semicolon|set(ORRIS_KEYPAIR_REGION_NAME "name\; a secret-0123456789abcdefghijk")|ORRIS_KEYPAIR_REGION_NAME must be exactly 36
unescaped-dollar|set(ORRIS_KEYPAIR_REGION_NAME "name ${x} a secret-0123456789abcdefg")|ORRIS_KEYPAIR_REGION_NAME must be exactly 36
CASES
}

# Nothing given: generated once, privately.
case_generated() {
    t=$work/generated
    if ! configure "$t"; then
        fail "generated: configure failed"; cat "$t.log"
    else
        grep -q 'generated fresh random values' "$t.log" || fail "generated: source not named"
        expect_private_tree "generated" "$t"
        [ "$(decoded "$t" | sort -u | wc -l)" = 5 ] || fail "generated: not five distinct values"
    fi
}

if ! declare -F "case_$which_case" >/dev/null; then
    echo "configure_test.sh: no case '$which_case'" >&2
    exit 2
fi
"case_$which_case"
[ $failed -eq 0 ] && echo "all deployment configure checks of '$which_case' passed"
exit $failed
