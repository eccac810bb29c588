#!/usr/bin/env bash
# The demo's own command line and reporting, as a newcomer meets them: bad options stop
# ./run-demo.sh before it installs or builds anything, ./run-tests.sh --help runs nothing, a missing
# build tree is named as given, a page's lines come before the error that ended it, and Ctrl-C still
# shows what the page printed and leaves nothing behind, also when it comes during the clean-up.
# Usage: flow_options.sh BUILD_DIR
# Not -e or pipefail: each check records its own failure and the script goes on, to report every
# failed check in one run.
set -u
build=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/orris-flow-options.XXXXXX")
trap 'rm -rf "$work"' EXIT
export TMPDIR=$work/tmp XDG_CONFIG_HOME=$work/config
mkdir -p "$TMPDIR" "$XDG_CONFIG_HOME" "$work/fake"
# Stand-ins that record being called: the two top-level commands must not get that far.
for tool in cmake ctest apt-get sudo; do
    printf '#!/bin/sh\necho "%s $*" >>"%s/called"\nexit 1\n' "$tool" "$work" >"$work/fake/$tool"
    chmod +x "$work/fake/$tool"
done
printf 'console.log("first line");\nthrow new Error("boom");\n' >"$work/throws.js"
printf 'console.log("before the loop");\nfor (;;) {}\n' >"$work/loops.js"
printf '/// <reference path="missing.js" />\nconsole.log("x");\n' >"$work/refers.js"

failed=0
fail() {
    echo "FAIL $1"
    sed 's/^/  | /' "$work/out"
    failed=1
}
# verdict NAME OK NOTE: the line of a check whose outcome the caller worked out (OK 1 or 0); NOTE
# goes with the output shown on failure.
verdict() {
    if [ "$2" = 1 ]; then
        echo "ok   $1"
    else
        echo "$3" >>"$work/out"
        fail "$1"
    fi
}
# nothing_left WHAT: the flow's private folder and Qt's key files are gone after WHAT.
nothing_left() {
    if compgen -G "$TMPDIR/orris-demo.*" >/dev/null || compgen -G "$TMPDIR/qipc_*" >/dev/null; then
        echo "FAIL $1 left files behind: $(ls "$TMPDIR" | tr '\n' ' ')"
        failed=1
    fi
}
# expect NAME STATUS PATTERN -- COMMAND...: status and a pattern (grep -E) in stdout+stderr; the
# pattern "" wants no output at all.
expect() {
    local name=$1 status=$2 pattern=$3
    shift 4
    "$@" >"$work/out" 2>&1
    local got=$?
    if [ $got -ne "$status" ] || { [ -n "$pattern" ] && ! grep -qE -- "$pattern" "$work/out"; } ||
        { [ -z "$pattern" ] && [ -s "$work/out" ]; }; then
        echo "  (status $got, expected $status; pattern $pattern)" >>"$work/out"
        fail "$name"
    else
        echo "ok   $name"
    fi
}

PATH=$work/fake:$PATH expect "run-demo.sh checks its options before building" 2 \
    'demo-flow: --switch takes on, off or absent' -- "$root/run-demo.sh" -- --switch bogus
# The build tree run-demo.sh adds goes first: an option at the end still lacks its value.
PATH=$work/fake:$PATH expect "run-demo.sh -- --kwtid says it needs a value" 2 \
    '^demo-flow: --kwtid needs a value$' -- "$root/run-demo.sh" -- --kwtid
PATH=$work/fake:$PATH expect "run-demo.sh -- --help prints the flow's usage" 0 \
    'Usage: scripts/demo-flow.sh' -- "$root/run-demo.sh" -- --help
PATH=$work/fake:$PATH expect "run-tests.sh --help prints its usage" 0 \
    'Usage: ./run-tests.sh' -- "$root/run-tests.sh" --help
if [ -e "$work/called" ]; then
    echo "FAIL a command that should only have checked or explained went on to run:"
    sed 's/^/  | /' "$work/called"
    failed=1
fi

expect "a missing build tree is named as given" 2 \
    'the build tree /nonexistent/orris-build does not exist' -- \
    "$root/scripts/demo-flow.sh" /nonexistent/orris-build
expect "a missing BUILD_DIR is named" 2 '^demo-flow: no BUILD_DIR given \(see --help\)$' -- \
    "$root/scripts/demo-flow.sh" --switch off
expect "--check-options needs no build" 0 '' -- \
    "$root/scripts/demo-flow.sh" --check-options --switch off /nonexistent/orris-build
expect "a script's missing reference is named" 2 'cannot read the script .*missing.js \(referenced by' -- \
    "$root/scripts/demo-flow.sh" --script "$work/refers.js" "$build"

# The page's line first, then the error that stopped it, then the verdict.
expect "a failing page" 1 'FAILED: orris-host exited with 1' -- \
    "$root/scripts/demo-flow.sh" --script "$work/throws.js" "$build"
first=$(grep -n 'page: first line' "$work/out" | cut -d: -f1)
error=$(grep -n 'Uncaught Error: boom' "$work/out" | cut -d: -f1)
verdict=$(grep -n 'FAILED: orris-host' "$work/out" | cut -d: -f1)
if [ -z "$first" ] || [ -z "$error" ] || [ -z "$verdict" ] || [ "$first" -gt "$error" ] ||
    [ "$error" -gt "$verdict" ]; then
    fail "page line, error and verdict in that order"
else
    echo "ok   page line, error and verdict in that order"
fi

# Ctrl-C while the page runs: SIGINT to the flow's whole process group, as a terminal sends it.
set -m
"$root/scripts/demo-flow.sh" --script "$work/loops.js" "$build" >"$work/out" 2>&1 &
flow=$!
set +m
for _ in $(seq 600); do
    grep -qs 'before the loop' "$TMPDIR"/orris-demo.*/page.out && break
    sleep 0.1
done
kill -INT -- "-$flow"
wait "$flow"
status=$?
ok=0
[ $status -ne 130 ] || ! grep -q 'page: before the loop' "$work/out" ||
    ! grep -q 'demo-flow: interrupted' "$work/out" || ok=1
verdict "Ctrl-C shows the page's output" $ok "  (status $status, expected 130)"
nothing_left "Ctrl-C"

# Ctrl-C during the clean-up, as just after "PASSED": the clean-up goes on and removes its folder.
# The key helper the clean-up calls sends the signal to the flow's process group, so that it lands
# inside the clean-up.
printf 'console.log("page ran");\n' >"$work/quiet.js"
cat >"$work/ipckeys-interrupts" <<EOF
#!/bin/sh
if [ "\$1" = release ]; then
    touch "$work/interrupt-sent"
    kill -INT 0
    sleep 0.3
fi
[ -z "${ORRIS_TEST_IPCKEYS:-}" ] || exec "${ORRIS_TEST_IPCKEYS:-}" "\$@"
EOF
chmod +x "$work/ipckeys-interrupts"
set -m
ORRIS_TEST_IPCKEYS=$work/ipckeys-interrupts "$root/scripts/demo-flow.sh" --script "$work/quiet.js" \
    "$build" >"$work/out" 2>&1 &
flow=$!
set +m
wait "$flow"
status=$?
ok=0
[ ! -e "$work/interrupt-sent" ] || [ $status -ne 0 ] || ! grep -q '== PASSED' "$work/out" || ok=1
verdict "Ctrl-C during the clean-up lets it finish" $ok \
    "  (status $status, expected 0; signal sent: $([ -e "$work/interrupt-sent" ] && echo yes || echo no))"
nothing_left "Ctrl-C during the clean-up"
exit $failed
