#!/usr/bin/env bash
# Runs built test presets' ctest many times in a row, optionally while other programs use System V IPC
# on the machine, and reports every failed run with its log. A tool for a developer hunting flaky
# tests; the suite itself never loops.
# Not -e: a failed run is counted and the next one goes on; every status is checked where it comes.
set -uo pipefail
# Job control: each background piece runs in a process group of its own, ended as one.
set -m

usage() {
    cat <<'EOF'
Usage: scripts/soak.sh [--runs N] [--jobs J] [--ipc-load [--held N] [--churn N]] [--out DIR]
                       PRESET...

Runs `ctest --preset PRESET -j J` (the test preset's own filter and sanitizer options) N times in a
row (default 100, J 4) for each PRESET, the presets side by side, and stops none of them on a
failure. Each preset must be built (./run-tests.sh with ORRIS_STAGES=PRESET builds and runs it
once). Each failed run's output is kept in DIR/PRESET.runK.log (default DIR: a new folder under
/tmp); the last lines give the counts.

  --ipc-load   while the runs last, other programs use System V IPC as unrelated software on a
               shared machine does: one holds segments and semaphores on random keys of the key
               space that Qt's key files in TMPDIR fall into (as another Qt program's regions or
               any ftok user's objects would), replacing some every second; and a Qt program (the
               first PRESET's orris-region) makes and removes regions of fresh names in a folder of
               its own every second. Everything they made is removed at the end, also on Ctrl-C.
  --held N     objects of each kind the first one holds (default 200)
  --churn N    of each replaced a second (default 10)

Exit status: 0 when every run of every tree passed, 1 when one failed, 2 for a bad command line.
EOF
}

runs=100 jobs=4 load=0 out='' held=200 churn=10
presets=()
while [ $# -gt 0 ]; do
    case $1 in
        --runs) runs=${2:?}; shift 2 ;;
        --jobs) jobs=${2:?}; shift 2 ;;
        --ipc-load) load=1; shift ;;
        --held) held=${2:?}; shift 2 ;;
        --churn) churn=${2:?}; shift 2 ;;
        --out) out=${2:?}; shift 2 ;;
        -h|--help) usage; exit 0 ;;
        -*) echo "soak.sh: error: unknown option $1" >&2; usage >&2; exit 2 ;;
        *) presets+=("$1"); shift ;;
    esac
done
if [ ${#presets[@]} -eq 0 ]; then
    echo "soak.sh: error: no PRESET given" >&2
    usage >&2
    exit 2
fi
[ -z "$out" ] || out=$(realpath -m -- "$out")
cd "$(dirname "$0")/.." || exit 2
for preset in "${presets[@]}"; do
    if ! ctest --preset "$preset" -N >/dev/null 2>&1; then
        echo "soak.sh: error: test preset $preset is unknown or not built" >&2
        exit 2
    fi
done
for number in "$runs" "$jobs" "$held" "$churn"; do
    case $number in '' | *[!0-9]*) echo "soak.sh: error: $number is not a number" >&2; exit 2 ;; esac
done
[ -n "$out" ] || out=$(mktemp -d /tmp/orris-soak-XXXXXX)
mkdir -p "$out"

load_pids=()
load_tmp=

# A stranger on the System V tables (scripts/soak_stranger.py); removes its objects on SIGTERM.
stranger() {
    python3 scripts/soak_stranger.py "$1" "$2" "$3"
}

start_load() {
    stranger "$held" "$churn" "${TMPDIR:-/tmp}" &
    load_pids+=($!)
    load_tmp=$(mktemp -d /tmp/orris-soak-qt-XXXXXX)
    local tool=build/${presets[0]}/bin/orris-region
    if [ -x "$tool" ]; then
        (
            export TMPDIR=$load_tmp
            while :; do
                { sleep 1; echo quit; } |
                    "$tool" --region "load-$RANDOM$RANDOM" --key "soak-load-key-of-thirty-two-bytes" \
                        --empty >/dev/null 2>&1
            done
        ) &
        load_pids+=($!)
    fi
    echo "soak: IPC load running: $held segments and $held semaphores on keys Qt's key files can" \
         "have, $churn of each replaced a second; a Qt program's regions in $load_tmp"
}

stop_load() {
    local pid
    for pid in "${load_pids[@]}"; do
        kill -TERM -- "-$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    load_pids=()
    [ -n "$load_tmp" ] && rm -rf "$load_tmp"
    load_tmp=
}

soak_preset() {
    local name=$1 run failed=0
    for run in $(seq "$runs"); do
        local log=$out/$name.run$run.log
        if ctest --preset "$name" -j "$jobs" >"$log" 2>&1; then
            echo "soak: $name run $run of $runs passed ($(grep -o 'tests failed out of [0-9]*' \
                "$log" | sed 's/.* out of //') tests)"
            rm -f "$log"
        else
            failed=$((failed + 1))
            echo "soak: $name run $run of $runs FAILED: $(awk '/tests FAILED:/ {f = 1; next} f && / - / {
                sub(/^[ \t]+/, ""); print}' "$log" | paste -sd ';') (log: $log)"
        fi
    done
    echo "soak: $name: $((runs - failed)) of $runs runs passed"
    [ "$failed" -eq 0 ]
}

preset_pids=()
cleanup() {
    local pid
    for pid in "${preset_pids[@]}"; do
        kill -TERM -- "-$pid" 2>/dev/null
    done
    stop_load
}
trap 'cleanup; exit 130' INT TERM
[ "$load" -eq 1 ] && start_load

for preset in "${presets[@]}"; do
    soak_preset "$preset" &
    preset_pids+=($!)
done
rc=0
for pid in "${preset_pids[@]}"; do
    wait "$pid" || rc=1
done
preset_pids=()
stop_load
echo "soak: logs of failed runs in $out"
exit $rc
