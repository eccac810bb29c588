#!/usr/bin/env bash
# orris-host's command line and failure reporting: bad options exit 2 with a reason, a script that
# throws exits 1 with its message on stderr and stops the run, a library that cannot be loaded
# exits 1; what cannot be a script and a region tool that is not there end the run with a reason
# instead of holding it; --settings-store-value changes nothing outside the run, whatever signal
# ends it, and the folder a killed run left goes at the next start.
# Each part runs on its own (ctest runs one per test, and so at once):
#   options   the command line, the scripts and the region tool's ends
#   store     --settings-store-value, the signals that end a run, SIGKILL and the next run
#   oom       the engine's out-of-memory exit with a store value
# Usage: host_options.sh PART BUILD_DIR
# Not -e or pipefail: each check records its own failure and the script goes on, to report every
# failed check in one run.
set -u
part=$1
host=$2/bin/orris-host
case $part in
options | store | oom) ;;
*)
    echo "host_options.sh: no part '$part'" >&2
    exit 2
    ;;
esac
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
# expect NAME STATUS STDERR-PATTERN STDOUT-PATTERN -- ARGS... (an empty pattern checks nothing). A
# bad command line (status 2) is one line of error and one that points to --help.
expect() {
    local name=$1 status=$2 err_pattern=$3 out_pattern=$4
    shift 5
    # The bound is for a run that hangs, which is a failure here; a good run takes well under it.
    timeout 120 "$host" "$@" >"$work/out" 2>"$work/err"
    local got=$?
    if [ $got -ne "$status" ] ||
        { [ -n "$err_pattern" ] && ! grep -qE -- "$err_pattern" "$work/err"; } ||
        { [ -n "$out_pattern" ] && ! grep -qE -- "$out_pattern" "$work/out"; } ||
        { [ "$status" -eq 2 ] && { [ "$(wc -l <"$work/err")" -ne 2 ] ||
            [ "$(tail -n 1 "$work/err")" != "Try 'orris-host --help' for more information." ]; }; }; then
        echo "FAIL $name: status $got (expected $status)"
        sed 's/^/  stdout: /' "$work/out"
        sed 's/^/  stderr: /' "$work/err"
        failed=1
    else
        echo "ok   $name"
    fi
}

part_options() {
    expect "help" 0 '' 'Usage: orris-host' -- --help
    expect "no script" 2 'no SCRIPT given' '' --
    expect "unknown option" 2 'unknown option --bogus' '' -- --bogus "$work/first.js"
    expect "option without its value" 2 '--library needs a value' '' -- --library
    expect "settings store value" 2 'takes true, false or none' '' -- \
        --settings-store-value yes "$work/first.js"
    expect "define without =" 2 'NAME=VALUE' '' -- --define GREETING "$work/first.js"
    expect "define not an identifier" 2 'NAME=VALUE' '' -- --define 1x=2 "$work/first.js"
    expect "define over a host global" 2 'cannot replace the host' '' -- --define account=x "$work/first.js"
    for wait in 0 600001 5s ''; do
        expect "region tool wait '$wait'" 2 'takes milliseconds from 1 to 600000' '' -- \
            --region-tool-wait "$wait" "$work/first.js"
    done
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

    mkdir "$work/folder"
    expect "a folder is no script" 2 'cannot read the script .*folder: it is a directory' '' -- \
        "$work/folder"
    head -c 20000000 /dev/zero >"$work/huge.js"
    expect "a script past the size bound" 2 'huge.js: it holds more than 16 MiB' '' -- "$work/huge.js"
    rm -f "$work/huge.js"
    expect "an endless device is no script" 2 '/dev/zero: it holds more than 16 MiB' '' -- /dev/zero
    mkfifo "$work/unread.in" "$work/unread.out"
    # The wait for a reader is the option's, so the check waits a fraction of the 5 s default.
    expect "a region tool FIFO that nothing reads" 1 \
        'region tool: nothing reads .*unread.in \(waited 0.3 s\)' '' -- --region-tool-wait 300 \
        --region-tool-in "$work/unread.in" --region-tool-out "$work/unread.out" "$work/first.js"
}

# --settings-store-value is for the run only: the user's own store (true here) is left as it
# was, the run's private settings folder is gone afterwards, also after SIGTERM, and the next run
# reads the user's store again.
# (The other parts run with no user store: the library gives no account object there.)
store=$XDG_CONFIG_HOME/Veltrano/Atelier.conf
set_up_store() {
    mkdir -p "$(dirname "$store")"
    printf '[6.0]\nplugins\\orrisauth\\isSecureLogin_v2_Enable=true\n' >"$store"
    cp "$store" "$work/store.before"
    printf 'if (typeof account !== "undefined") throw new Error("an account object");\n' >"$work/none.js"
    printf 'if (typeof account !== "object") throw new Error("no account object");\n' >"$work/some.js"
    printf 'console.log("looping");\nfor (;;) {}\n' >"$work/loops.js"
}
store_untouched() {
    if ! cmp -s "$store" "$work/store.before"; then
        echo "FAIL $1: the user's settings store changed:"
        sed 's/^/  /' "$store"
        failed=1
    elif compgen -G "$TMPDIR/orris-host-settings.*" >/dev/null; then
        echo "FAIL $1: the private settings folder is left:" "$TMPDIR"/orris-host-settings.*
        failed=1
    else
        echo "ok   $1: nothing changed outside the run"
    fi
}
# start_looping: a run with a store value whose page loops; its pid in $looping once it runs,
# false when it ends before. Its output goes to a file of its own, removed first: an earlier run's
# "looping" would let the signal reach the job before it became orris-host, while it is still a
# copy of this shell, whose EXIT trap would then remove $work.
start_looping() {
    rm -f "$work/looping.out"
    "$host" --settings-store-value false "$work/loops.js" >"$work/looping.out" 2>&1 &
    looping=$!
    for _ in $(seq 600); do
        grep -q looping "$work/looping.out" 2>/dev/null && return 0
        kill -0 "$looping" 2>/dev/null || break
        sleep 0.1
    done
    echo "FAIL the looping run did not start:"
    sed 's/^/  /' "$work/looping.out"
    kill -KILL "$looping" 2>/dev/null
    wait "$looping" 2>/dev/null
    failed=1
    return 1
}
part_store() {
    set_up_store
    expect "the run's store value is what the library reads" 0 '' '' -- \
        --settings-store-value false "$work/none.js"
    store_untouched "after a run with --settings-store-value false"
    expect "a failing run with a store value" 1 'no account object' '' -- \
        --settings-store-value none "$work/some.js"
    store_untouched "after a failing run"
    # Signals that end the run as a crash does (SIGTRAP is what the engine's out-of-memory exit
    # raises) or as a request to end. Not SIGINT or SIGQUIT: a background job of a script starts
    # with them ignored.
    for signal in TERM HUP SEGV ABRT TRAP; do
        start_looping || continue
        kill -"$signal" "$looping"
        wait "$looping"
        status=$?
        expected=$((128 + $(kill -l "$signal")))
        [ $status -eq $expected ] ||
            { echo "FAIL SIG$signal: status $status (expected $expected)"; failed=1; }
        store_untouched "after SIG$signal"
    done
    # SIGKILL leaves the folder; the next run with a store value removes it, and only folders of
    # runs that are gone: one that still runs keeps its own.
    start_looping
    kill -KILL "$looping"
    wait "$looping" 2>/dev/null
    killed=$(compgen -G "$TMPDIR/orris-host-settings.*")
    [ -n "$killed" ] || { echo "FAIL SIGKILL left no folder to find"; failed=1; }
    start_looping
    running=$(compgen -G "$TMPDIR/orris-host-settings.*" | grep -vxF "$killed")
    expect "a run after a killed one" 0 '' '' -- --settings-store-value false "$work/none.js"
    if [ -e "$killed" ] || [ -z "$running" ] || [ ! -d "$running" ]; then
        echo "FAIL the killed run's folder ($killed) is left, or the running one's" \
            "($running) is gone"
        failed=1
    else
        echo "ok   the killed run's folder is gone, the running one's is kept"
    fi
    kill -TERM "$looping"
    wait "$looping"
    store_untouched "after a killed run and the next"
    expect "without the option the user's store decides" 0 '' '' -- "$work/some.js"
}

part_oom() {
    set_up_store
    # The engine's own out-of-memory exit (about 1.5 GB for two seconds).
    printf 'const a = [];\nfor (;;) a.push(new Array(1e6).fill(1.5));\n' >"$work/oom.js"
    expect "a page that runs out of memory" 133 'Fatal javascript OOM' '' -- \
        --settings-store-value false "$work/oom.js"
    store_untouched "after the engine's out-of-memory exit"
}

"part_$part"
release_keys
exit $failed
