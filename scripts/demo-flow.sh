#!/usr/bin/env bash
# The sign-in demo against a build tree, run the way the suite runs the library: orris-region plays the
# host process and writes the three encrypted regions, orris-host plays the renderer (dlopen of
# liborrisauth.so, the entry point's object bound as `account`) and runs page scripts, and an
# independent check (Python cryptography + jwcrypto) verifies what the page got.
# Not -e: every step's status is checked where it runs, so that a failure reaches the clean-up and
# says which step failed.
set -uo pipefail

usage() {
    cat <<'EOF'
Usage: scripts/demo-flow.sh [OPTION...] BUILD_DIR

Runs examples/signin.js (or the scripts given with --script) through BUILD_DIR/bin/orris-host while
BUILD_DIR/bin/orris-region holds the host's regions, then checks the page's results independently.
Everything runs in a private temporary folder (TMPDIR and XDG_CONFIG_HOME point into it), which is
removed at the end; the region tool is shut down and no shared memory is left behind, also when a
step fails or on Ctrl-C.

Scenario (the host's side):
  --switch on|off|absent     settings region {"SecureLogin":true}, {"SecureLogin":false}, or no
                             settings region (default on)
  --settings-store true|false|none
                             the host settings store value isSecureLogin_v2_Enable, written by
                             orris-host before it loads the library (default none: not set;
                             with --win32 removed for the run, as the prefix's registry keeps
                             what earlier runs left)
  --kwtid ID                 kwtId of the account sync region (default: a fresh one)
  --challenge CV             its challengeValue (default: a fresh one)
  --no-sync                  no account sync region
  --keypair generated|absent|other-passphrase|damaged
                             key-pair region: a fresh pair under the deployment's passphrase, none,
                             one under another passphrase, or one with a damaged private key
                             (default generated)

The page's side:
  --page-kwtid ID            the kwtid the page presents, as the global KWTID (default: the host's)
  --script FILE              run FILE instead of examples/signin.js; repeatable, run in order in one
                             page. A script that needs another first names it in a line
                             /// <reference path="OTHER.js" /> (relative to its own folder); OTHER
                             then runs before it, once. The independent check runs when a script
                             prints a RESULT line.

Page scripts may rewrite regions while they run: orris-host gets --region-tool-in/--region-tool-out
on the region tool's FIFOs, so a script can call host.regionCommand("write sync {...}").
HOST_KWTID and HOST_CHALLENGE hold the host's values (empty with --no-sync).

With examples/signin.js (no --script), a scenario in which the library must refuse the sign-in
(switch off, no sync region or another kwtid, no usable key pair) ends with "== REFUSED AS
EXPECTED: ..." when the page was refused in just that way; tests/demo/*.js check those scenarios in
full.

Other:
  --win32                    BUILD_DIR is the win32 preset's tree: orris-region.exe and
                             orris-host.exe run under Wine in its own prefix (BUILD_DIR/wine-run.sh),
                             orris-host.exe loads orrisauth.dll and the page runs on our
                             QuickJS-backed libcef.dll; the independent check runs here as always.
                             orris-host.exe opens the region tool's FIFOs by their Z: paths
  --check-options            only check the command line (BUILD_DIR need not be built yet): exit 0
                             silently when it is good, 2 with the reason when not
  -h, --help                 show this text and exit

Exit status: 0 when the scripts ran and every check passed (or the sign-in was refused as
expected), 1 when anything failed, 2 for a bad command line (also a script that cannot be read) or
a BUILD_DIR without the programs. The temporary folder is removed in every case.
EOF
}

switch=on
settings_store=none
kwtid=""
challenge=""
sync=1
keypair=generated
page_kwtid=""
page_kwtid_set=0
scripts=()
build_dir=""
check_only=0
win32=0

need_value() { [ $# -ge 2 ] || { echo "demo-flow: $1 needs a value" >&2; exit 2; }; }
while [ $# -gt 0 ]; do
    case "$1" in
        --switch) need_value "$@"; switch=$2; shift ;;
        --settings-store) need_value "$@"; settings_store=$2; shift ;;
        --kwtid) need_value "$@"; kwtid=$2; shift ;;
        --challenge) need_value "$@"; challenge=$2; shift ;;
        --no-sync) sync=0 ;;
        --keypair) need_value "$@"; keypair=$2; shift ;;
        --page-kwtid) need_value "$@"; page_kwtid=$2; page_kwtid_set=1; shift ;;
        --script) need_value "$@"; scripts+=("$2"); shift ;;
        --check-options) check_only=1 ;;
        --win32) win32=1 ;;
        -h|--help) usage; exit 0 ;;
        -*) echo "demo-flow: unknown option $1 (see --help)" >&2; exit 2 ;;
        *) [ -z "$build_dir" ] || { echo "demo-flow: one BUILD_DIR only" >&2; exit 2; }
           build_dir=$1 ;;
    esac
    shift
done
case "$switch" in on|off|absent) ;; *) echo "demo-flow: --switch takes on, off or absent" >&2; exit 2 ;; esac
case "$settings_store" in true|false|none) ;; *) echo "demo-flow: --settings-store takes true, false or none" >&2; exit 2 ;; esac
case "$keypair" in generated|absent|other-passphrase|damaged) ;;
    *) echo "demo-flow: --keypair takes generated, absent, other-passphrase or damaged" >&2; exit 2 ;; esac
[ -n "$build_dir" ] || { echo "demo-flow: no BUILD_DIR given (see --help)" >&2; exit 2; }

root_dir=$(cd "$(dirname "$0")/.." && pwd)
python=/usr/bin/python3
signin_mode=0
if [ ${#scripts[@]} -eq 0 ]; then
    scripts=("$root_dir/examples/signin.js")
    signin_mode=1
fi

# Each script after the scripts it names in /// <reference path="..." /> lines, each script once.
run_order=()
adding=()
add_script() {
    local script=$1 from=$2 path reference seen
    if [ ! -f "$script" ] || [ ! -r "$script" ]; then
        echo "demo-flow: cannot read the script $script${from:+ (referenced by $from)}" >&2
        exit 2
    fi
    path=$(realpath "$script")
    for seen in "${run_order[@]}" "${adding[@]}"; do
        [ "$seen" != "$path" ] || return 0
    done
    adding+=("$path")
    while IFS= read -r reference; do
        add_script "$(dirname "$path")/$reference" "$script"
    done < <(sed -n 's|^/// *<reference  *path="\([^"]*\)" */>.*|\1|p' "$path")
    run_order+=("$path")
}
for script in "${scripts[@]}"; do
    add_script "$script" ""
done
scripts=("${run_order[@]}")

verifier_py=$root_dir/tests/python/verify_es256.py
# The host's account sync record as JSON text: the values may hold quotes, backslashes, anything.
json_sync_record() {
    "$python" "$verifier_py" sync-record "--challenge-value=$1" "--kwtid=$2" 2>/dev/null
}
if [ "$sync" = 1 ] && ! json_sync_record "$challenge" "$kwtid" >/dev/null; then
    echo "demo-flow: --kwtid and --challenge must be UTF-8 text" >&2
    exit 2
fi
[ "$check_only" = 0 ] || exit 0

if [ ! -d "$build_dir" ]; then
    echo "demo-flow: the build tree $build_dir does not exist (cmake --preset default &&" \
         "cmake --build --preset default make build/default)" >&2
    exit 2
fi
bin=$(cd "$build_dir" && pwd)/bin
# How the two programs start: directly, or as Windows programs under the tree's Wine prefix.
region_tool=("$bin/orris-region")
renderer=("$bin/orris-host")
if [ "$win32" = 1 ]; then
    region_tool=("$bin/../wine-run.sh" "$bin/orris-region.exe")
    renderer=("$bin/../wine-run.sh" "$bin/orris-host.exe")
fi
for program in "${region_tool[@]}" "${renderer[@]}"; do
    [ -x "$program" ] || { echo "demo-flow: $build_dir/${program#"$bin/"} is not built" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/orris-demo.XXXXXX")
export TMPDIR=$work/tmp XDG_CONFIG_HOME=$work/config
mkdir -p "$TMPDIR" "$XDG_CONFIG_HOME"
# The test suite hands over its helper that reserves the regions' System V keys for this run, so
# that no other program's key file can meet them (tests/support/ipckeys.h).
if [ -n "${ORRIS_TEST_IPCKEYS:-}" ] && ! "$ORRIS_TEST_IPCKEYS" reserve $$; then
    rm -rf "$work"
    exit 1
fi
tool_wrapper=""
host_pid=""
tool_in=""
tool_out=""
page_shown=1
stopped_by=""

# What the page printed, then what orris-host reported (a script's error comes after its output).
show_page() {
    [ "$page_shown" = 0 ] || return 0
    page_shown=1
    sed 's/^/  page: /' "$work/page.out" 2>/dev/null
    sed 's/^/  /' "$work/page.err" >&2 2>/dev/null
}

# Closing the tool's stdin lets it detach its regions and exit; SIGTERM does the same if it hangs.
# Its exit status comes from the file its wrapper writes.
stop_tool() {
    [ -n "$tool_wrapper" ] || return 0
    [ -z "$tool_in" ] || exec {tool_in}>&-
    [ -z "$tool_out" ] || exec {tool_out}<&-
    tool_in=""
    tool_out=""
    for _ in $(seq 50); do
        [ ! -e "$work/tool.status" ] || break
        sleep 0.1
    done
    if [ ! -e "$work/tool.status" ]; then
        echo "demo-flow: the region tool did not exit at end of input; sending SIGTERM" >&2
        kill -TERM "$(cat "$work/tool.pid" 2>/dev/null || echo "$tool_wrapper")" 2>/dev/null
    fi
    wait "$tool_wrapper" 2>/dev/null
    tool_wrapper=""
    local status
    status=$(cat "$work/tool.status" 2>/dev/null)
    return "${status:-1}"
}

# The clean-up itself cannot be interrupted: a second Ctrl-C (or a signal to the process group)
# while it runs would otherwise end the script before it removed its folder. The programs it starts
# inherit the ignored signals too; every step of it is bounded.
cleanup() {
    local status=$?
    trap '' INT TERM HUP
    trap - EXIT
    if [ -n "$host_pid" ]; then
        kill -TERM "$host_pid" 2>/dev/null
        wait "$host_pid" 2>/dev/null
    fi
    show_page
    [ -z "$stopped_by" ] || echo "demo-flow: $stopped_by" >&2
    if ! stop_tool; then
        echo "demo-flow: the region tool did not shut down cleanly:" >&2
        sed 's/^/  /' "$work/region.err" >&2 2>/dev/null
        status=1
    fi
    # Qt keeps a key file in TMPDIR per live region and lock; any left means a region was left.
    # (Reserved key files are folders that stay; the helper checks their keys instead.)
    local left
    left=$(find "$TMPDIR" -maxdepth 1 -name 'qipc_*' -type f -printf '%f ')
    if [ -n "$left" ]; then
        echo "demo-flow: shared memory left behind: $left" >&2
        status=1
    fi
    if [ -n "${ORRIS_TEST_IPCKEYS:-}" ] && ! "$ORRIS_TEST_IPCKEYS" release $$; then
        status=1
    fi
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
trap "trap '' INT TERM HUP; stopped_by=interrupted; exit 130" INT
trap "trap '' INT TERM HUP; stopped_by=terminated; exit 143" TERM
trap "trap '' INT TERM HUP; stopped_by='hung up'; exit 129" HUP

fresh() { od -An -N8 -tx1 /dev/urandom | tr -d ' \n'; }
if [ "$sync" = 1 ]; then
    [ -n "$kwtid" ] || kwtid="kwt-$(fresh)"
    [ -n "$challenge" ] || challenge="cv-$(fresh)"
else
    kwtid=""
    challenge=""
fi
[ "$page_kwtid_set" = 1 ] || page_kwtid=$kwtid
[ -n "$page_kwtid" ] || page_kwtid="kwt-page-$(fresh)"

region_args=()
case "$switch" in
    on) region_args+=(--settings --json '{"SecureLogin":true}') ;;
    off) region_args+=(--settings --json '{"SecureLogin":false}') ;;
esac
if [ "$sync" = 1 ]; then
    region_args+=(--sync --json "$(json_sync_record "$challenge" "$kwtid")")
fi
case "$keypair" in
    generated) region_args+=(--keypair --generate-keypair) ;;
    other-passphrase) region_args+=(--keypair --generate-keypair --passphrase "other-passphrase-$(fresh)") ;;
    damaged) region_args+=(--keypair --generate-keypair --damage-private) ;;
esac
if [ ${#region_args[@]} -eq 0 ]; then
    # The tool needs one region at least; an empty one of its own keeps the scenario "no regions".
    region_args+=(--region orris-demo-placeholder --key "$(fresh)$(fresh)$(fresh)" --empty)
fi

echo "== host: orris-region ${region_args[*]}"
# The tool's stdin and stdout are FIFOs in the private folder: this script and orris-host talk to
# it; the page reaches it only through host.regionCommand.
mkfifo "$work/tool.in" "$work/tool.out"
# A wrapper waits for the tool and writes its exit status: after a signal (Ctrl-C reaches the tool
# too), bash's own wait sometimes answered -1 for a tool that had exited with 0.
(
    "${region_tool[@]}" "${region_args[@]}" <"$work/tool.in" >"$work/tool.out" 2>"$work/region.err" &
    echo $! >"$work/tool.pid"
    wait $!
    echo $? >"$work/tool.status"
) &
tool_wrapper=$!
exec {tool_in}>"$work/tool.in"
exec {tool_out}<"$work/tool.out"
if ! read -r -t 30 line <&"$tool_out" || [ "$line" != ready ]; then
    echo "demo-flow: the region tool did not get ready:" >&2
    sed 's/^/  /' "$work/region.err" >&2
    exit 1
fi

host_args=(--define "KWTID=$page_kwtid" --define "HOST_KWTID=$kwtid" --define "HOST_CHALLENGE=$challenge")
if [ "$win32" = 1 ]; then
    # Wine's Z: drive is the Linux root.
    win_work="Z:${work//\//\\}"
    host_args+=(--region-tool-in "$win_work\\tool.in" --region-tool-out "$win_work\\tool.out")
else
    host_args+=(--region-tool-in "$work/tool.in" --region-tool-out "$work/tool.out")
fi
if [ "$win32" = 1 ]; then
    # Under Wine the store is the prefix's registry, which outlives every run: a value an earlier
    # process left there (one ended before it put the store back) would decide this scenario's
    # switch. So the renderer sets the scenario's value for its run, "none" included (the value is
    # removed), and puts back what it found at its end.
    host_args+=(--settings-store-value "$settings_store")
elif [ "$settings_store" != none ]; then
    host_args+=(--settings-store-value "$settings_store")
fi
echo "== renderer: orris-host --define KWTID=$page_kwtid ... ${scripts[*]##*/}"
# In the background, so a signal to this script is handled at once, even while a page script loops.
page_shown=0
"${renderer[@]}" "${host_args[@]}" "${scripts[@]}" >"$work/page.out" 2>"$work/page.err" &
host_pid=$!
wait "$host_pid"
host_status=$?
host_pid=""
show_page

# With examples/signin.js, the refusal the scenario calls for (none when the sign-in must pass),
# as the page reports it: the first matching row of scripts/demo-refusals.txt.
refusal=""
why=""
if [ "$signin_mode" = 1 ]; then
    scenario=("$switch" "$settings_store" "$([ "$sync" = 1 ] && echo yes || echo no)"
              "$([ "$page_kwtid" = "$kwtid" ] && [ "$sync" = 1 ] && echo host || echo other)" "$keypair")
    while IFS='|' read -r pattern row_refusal row_why; do
        [[ $pattern =~ ^[[:space:]]*(#|$) ]] && continue
        read -r -a columns <<<"$pattern"
        matched=1
        for i in 0 1 2 3 4; do
            [ "${columns[$i]}" = "*" ] || [ "${columns[$i]}" = "${scenario[$i]}" ] || matched=0
        done
        if [ "$matched" = 1 ]; then
            refusal=$(sed 's/^ *//; s/ *$//' <<<"$row_refusal")
            # The scenario in the words of the options that make it, so the line explains itself.
            why="$(sed 's/^ *//; s/ *$//' <<<"$row_why") (the scenario: --switch ${scenario[0]},"
            sync_words="no sync region (--no-sync)"
            [ "${scenario[2]}" = no ] || sync_words="a sync region"
            why+=" --settings-store ${scenario[1]}, $sync_words, the page's kwtid"
            why+=" $([ "${scenario[3]}" = host ] && echo "the host's" || echo "not the host's"),"
            why+=" --keypair ${scenario[4]}; scripts/demo-refusals.txt lists every refusal)"
            break
        fi
    done <"$root_dir/scripts/demo-refusals.txt"
fi
if [ -n "$refusal" ]; then
    if [ $host_status -eq 1 ] && grep -qF "Uncaught Error: $refusal" "$work/page.err"; then
        echo "== REFUSED AS EXPECTED: $why; the page got \"$refusal\""
        exit 0
    fi
    echo "demo-flow: FAILED: expected the refusal \"$refusal\" ($why), but orris-host exited" \
         "with $host_status" >&2
    exit 1
fi
if [ $host_status -ne 0 ]; then
    echo "demo-flow: FAILED: orris-host exited with $host_status" >&2
    exit 1
fi

result=$(grep '^RESULT ' "$work/page.out" | tail -n 1)
if [ -z "$result" ]; then
    if [ "$signin_mode" = 1 ]; then
        echo "demo-flow: FAILED: the sign-in page printed no RESULT line" >&2
        exit 1
    fi
    echo "== PASSED (page scripts ran; no results to check independently)"
    exit 0
fi

field() { tr ' ' '\n' <<<"$result" | sed -n "s/^$1=//p"; }
jwk=$(field jwk)
token=$(field token)
signature=$(field signature)
data_hex=$(field data_hex)
verifier=$(field verifier)
code_challenge=$(field challenge)

echo "== independent check ($python: cryptography, jwcrypto)"
failed=0
check() {
    local name=$1
    shift
    local out
    if out=$("$@" 2>&1); then
        echo "  ok    $name"
    else
        echo "  FAIL  $name"
        sed 's/^/        /' <<<"$out"
        failed=1
    fi
}
check "signature over the login data verifies under the JWK" \
    "$python" "$verifier_py" "--jwk-text=$jwk" "--data-hex=$data_hex" "--signature=$signature"
check "proof-of-possession token verifies under the JWK" \
    "$python" "$verifier_py" "--jwk-text=$jwk" "--token=$token"
check "PKCE code_challenge is S256 of the code_verifier" \
    "$python" "$verifier_py" pkce "--verifier=$verifier" "--challenge=$code_challenge"
check "token claims: cv is the host's challenge value, htm/htu the request, iat now" \
    "$python" "$verifier_py" claims "--token=$token" "--challenge-value=$challenge"

if [ $failed -ne 0 ]; then
    echo "== FAILED: the independent check refused the page's results" >&2
    exit 1
fi
echo "== PASSED: every result verified independently"
exit 0
