#!/usr/bin/env bash
# Every script and program of the project answers --help before it does any work: its own usage on
# stdout and exit status 0; an option it does not take gives 2, also before any work. The scripts
# come from the tree (scripts/*.sh, run-*.sh, and the wine-run.sh of every build tree configured
# from it, the win32 one included), the programs from this build's bin/. The commands that do the
# work (apt, dpkg, sudo, cmake, ctest, npm, node, wine, ...) are stand-ins on PATH that record any
# call, and each run gets an empty TMPDIR that must stay empty: a script or program that reaches one
# of them, or writes there, before it answers, fails.
#   help_test.sh SOURCE_DIR BUILD_DIR
# Not -e or pipefail: each check records its own failure and the script goes on, to report every
# failed check in one run.
set -u
root=$1
build=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/orris-help-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
    echo "FAIL $1"
    sed 's/^/  | /' "$work/out" "$work/calls" 2>/dev/null
    failed=1
}

mkdir -p "$work/fake" "$work/tmp"
cat >"$work/fake/fake" <<'FAKE'
#!/bin/sh
echo "$(basename "$0") $*" >>"$FAKE_CALLS"
exit 1
FAKE
chmod +x "$work/fake/fake"
for tool in apt-get apt-cache dpkg dpkg-query dpkg-deb sudo cmake ctest ninja npm node make valgrind \
            wine wineserver python3 g++ i686-w64-mingw32-g++-posix; do
    ln -s fake "$work/fake/$tool"
done
export FAKE_CALLS=$work/calls

# answers NAME STATUS -- COMMAND...: COMMAND exits with STATUS, calls no stand-in and
# leaves TMPDIR empty; with STATUS 0 its stdout holds a usage that names NAME (gtest's own help,
# which names no program, stands for a test program's).
answers() {
    local name=$1 status=$2 got
    shift 3
    : >"$work/calls"
    rm -rf "$work/tmp" && mkdir "$work/tmp"
    PATH=$work/fake:$PATH TMPDIR=$work/tmp timeout 60 "$@" </dev/null >"$work/stdout" 2>"$work/stderr"
    got=$?
    cat "$work/stdout" "$work/stderr" >"$work/out"
    local what="$name ${*: -1}"
    if [ "$got" -ne "$status" ]; then
        echo "  (exit status $got, expected $status)" >>"$work/out"
        fail "$what"
    elif [ -s "$work/calls" ]; then
        echo "  (it did work first: the calls follow)" >>"$work/out"
        fail "$what"
    elif [ -n "$(ls -A "$work/tmp")" ]; then
        echo "  (it wrote into TMPDIR: $(ls -A "$work/tmp" | tr '\n' ' '))" >>"$work/out"
        fail "$what"
    elif [ "$status" -eq 0 ] && ! grep -qi 'usage' "$work/stdout" &&
         ! grep -q 'This program contains tests written using Google Test' "$work/stdout"; then
        echo "  (no usage on stdout)" >>"$work/out"
        fail "$what"
    elif [ "$status" -eq 0 ] && ! grep -qF -- "$name" "$work/stdout" &&
         ! grep -q 'This program contains tests written using Google Test' "$work/stdout"; then
        echo "  (its usage does not name $name)" >>"$work/out"
        fail "$what"
    else
        echo "ok   $what"
    fi
}

scripts=()
for script in "$root"/scripts/*.sh "$root"/run-*.sh "$root"/build/*/wine-run.sh "$build/wine-run.sh"; do
    [ -e "$script" ] || continue
    script=$(realpath "$script")
    case " ${scripts[*]} " in *" $script "*) continue ;; esac
    scripts+=("$script")
done
programs=()
for program in "$build"/bin/*; do
    [ -f "$program" ] && [ -x "$program" ] && programs+=("$program")
done
# A walk that finds nothing checks nothing.
[ ${#scripts[@]} -ge 10 ] || { echo "FAIL only ${#scripts[@]} scripts found in $root"; failed=1; }
[ ${#programs[@]} -ge 3 ] || { echo "FAIL only ${#programs[@]} programs found in $build/bin"; failed=1; }

for script in "${scripts[@]}"; do
    name=$(basename "$script")
    if [ ! -x "$script" ]; then
        # A file the scripts source has no command line; it says so at its top.
        if head -n 3 "$script" | grep -q 'Sourced by'; then
            echo "ok   $name is sourced, not run"
        else
            echo "FAIL $name is not executable and does not say that it is sourced"
            failed=1
        fi
        continue
    fi
    answers "$name" 0 -- "$script" --help
    answers "$name" 2 -- "$script" --no-such-option
done
for program in "${programs[@]}"; do
    name=$(basename "$program")
    answers "$name" 0 -- "$program" --help
    answers "$name" 2 -- "$program" --no-such-option
done

[ $failed -eq 0 ] && echo "== PASSED: every script and program answers --help first"
exit $failed
