#!/usr/bin/env bash
# orris-host's command line and failure reporting: bad options exit 2 with a reason, a script that
# throws exits 1 with its message on stderr and stops the run, a library that cannot be loaded
# exits 1. Usage: host_options.sh BUILD_DIR
set -u
host=$1/bin/orris-host
work=$(mktemp -d "${TMPDIR:-/tmp}/orris-host-options.XXXXXX")
export TMPDIR=$work XDG_CONFIG_HOME=$work/config
# The regions' System V keys reserved for this run (tests/support/ipckeys.h).
if [ -n "${ORRIS_TEST_IPCKEYS:-}" ] && ! "$ORRIS_TEST_IPCKEYS" reserve $$; then
    rm -rf "$work"
    exit 1
fi
release_keys() {
    [ -z "${ORRIS_TEST_IPCKEYS:-}" ] || "$ORRIS_TEST_IPCKEYS" release $$ || failed=1
}
trap 'rm -rf "$work"' EXIT
printf 'console.log("first ran");\n' >"$work/first.js"
printf 'console.log("before");\nthrow new Error("boom " + (typeof account));\n' >"$work/throws.js"
printf 'console.log("must not run");\n' >"$work/after.js"
printf 'if (typeof GREETING !== "string" || GREETING !== "a=b c") throw new Error("define " + GREETING);\n' \
    >"$work/define.js"

failed=0
# expect NAME STATUS STDERR-PATTERN STDOUT-PATTERN -- ARGS... (an empty pattern checks nothing)
expect() {
    local name=$1 status=$2 err_pattern=$3 out_pattern=$4
    shift 5
    "$host" "$@" >"$work/out" 2>"$work/err"
    local got=$?
    if [ $got -ne "$status" ] ||
        { [ -n "$err_pattern" ] && ! grep -qE -- "$err_pattern" "$work/err"; } ||
        { [ -n "$out_pattern" ] && ! grep -qE -- "$out_pattern" "$work/out"; }; then
        echo "FAIL $name: status $got (expected $status)"
        sed 's/^/  stdout: /' "$work/out"
        sed 's/^/  stderr: /' "$work/err"
        failed=1
    else
        echo "ok   $name"
    fi
}

expect "help" 0 '' 'Usage: orris-host' -- --help
expect "no script" 2 'no SCRIPT given' '' --
expect "unknown option" 2 'unknown option --bogus' '' -- --bogus "$work/first.js"
expect "option without its value" 2 '--library needs a value' '' -- --library
expect "settings store value" 2 'takes true, false or none' '' -- \
    --settings-store-value yes "$work/first.js"
expect "define without =" 2 'NAME=VALUE' '' -- --define GREETING "$work/first.js"
expect "define not an identifier" 2 'NAME=VALUE' '' -- --define 1x=2 "$work/first.js"
expect "define over a host global" 2 'cannot replace the host' '' -- --define account=x "$work/first.js"
expect "region tool ends go together" 2 'go together' '' -- --region-tool-in "$work/x" "$work/first.js"
expect "unreadable script" 2 'cannot read the script' '' -- "$work/first.js" "$work/missing.js"
expect "library that does not load" 1 'cannot load' '' -- --library "$work/none.so" "$work/first.js"
expect "region tool that is not there" 1 'region tool: cannot open' '' -- \
    --region-tool-in "$work/none.in" --region-tool-out "$work/none.out" "$work/first.js"
expect "throwing script stops the run" 1 'throws.js:2: .*boom undefined' 'before' -- \
    "$work/first.js" "$work/throws.js" "$work/after.js"
if grep -q 'must not run' "$work/out"; then
    echo "FAIL the script after the throwing one ran"
    failed=1
fi
expect "define reaches the page" 0 '' '' -- --define 'GREETING=a=b c' "$work/define.js"
expect "define after = reaches the page" 0 '' '' -- '--define=GREETING=a=b c' "$work/define.js"
expect "empty path after =" 2 '--library needs a path' '' -- --library= "$work/first.js"
release_keys
exit $failed
