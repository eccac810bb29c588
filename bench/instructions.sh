#!/usr/bin/env bash
# Instructions per page call of signLoginData and signPopToken and of their native floors, counted
# by callgrind: the figure a loaded machine does not move (time medians on a shared machine swing by
# several per cent between benchmarks of one run). Run by `scripts/bench.sh --instructions`, which
# builds the default preset (RelWithDebInfo) first.
#   bench/instructions.sh ORRIS_BENCH [ORRIS_BENCH OPTION...]
#
# The method: one benchmark per process (--benchmark_filter), collecting only inside the page's
# batch function (--toggle-collect), so neither V8's start-up nor Google Benchmark's own work is
# counted; the batches the set-up runs are taken off by a run that matches no benchmark; the rest
# is divided by the page calls the run made, the calls of the account handler's Execute (or of the
# native floor's). Goals: each signing call within 1.05x the instructions of its floor. A missed
# goal is reported, not a failure; a run that fails (an output that does not verify) is.
set -euo pipefail

if [ $# -lt 1 ] || [ ! -x "$1" ]; then
    echo "usage: bench/instructions.sh ORRIS_BENCH [OPTION...]" >&2
    exit 2
fi
bin=$1
shift

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

toggle='orrisbench::BenchPage::batch(char const*, int)'

library='KJSAccountBaseV8Handler::Execute('
native='NativeSigner::Execute('

# Runs one benchmark (a regular expression of its whole name; "^$" for none) under callgrind;
# prints "INSTRUCTIONS LIBRARY_CALLS NATIVE_CALLS": what ran inside the page's batches, and how
# often the account handler's and the native floor's Execute were called there.
count() {
    local filter=$1 file
    file="$out/$(printf '%s' "$filter" | tr -c 'A-Za-z0-9_' _).callgrind"
    if ! valgrind --tool=callgrind --toggle-collect="$toggle" --callgrind-out-file="$file" \
        "$bin" --benchmark_filter="$filter" --benchmark_repetitions=1 --benchmark_min_time=1 \
        --orris-memory-calls=0 "${options[@]}" >"$file.log" 2>&1; then
        echo "bench: the run of $filter failed:" >&2
        tail -n 20 "$file.log" >&2
        return 1
    fi
    # Callgrind names each function once, "(id) name", and by its id alone after that; a
    # "calls=N ..." line counts the calls of the function the "cfn=" line before it named.
    awk -v library="$library" -v native="$native" '
        function remember(text,   id) {
            id = text
            sub(/\).*/, "", id)
            sub(/^\(/, "", id)
            if (sub(/^\([0-9]+\) /, "", text)) names[id] = text
            return id
        }
        /^fn=/ { remember(substr($0, 4)) }
        /^cfn=/ { target = remember(substr($0, 5)) }
        /^calls=/ { split(substr($0, 7), field, " "); calls[target] += field[1] }
        /^(summary|totals):/ { total = $2 }
        END {
            lib = 0
            nat = 0
            for (id in calls) {
                if (index(names[id], library) > 0) lib += calls[id]
                if (index(names[id], native) > 0) nat += calls[id]
            }
            printf "%d %d %d\n", total, lib, nat
        }' "$file"
}

options=("$@")
result=$(count '^$')
read -r base_ir base_library base_native <<<"$result"

declare -A per_call
for row in page/signLoginData:library floor/native_signLoginData:native page/signPopToken:library \
    floor/native_signPopToken:native; do
    name=${row%%:*}
    result=$(count "^${name}(/real_time)?\$")
    read -r ir library_calls native_calls <<<"$result"
    if [ "${row#*:}" = library ]; then
        calls=$((library_calls - base_library))
    else
        calls=$((native_calls - base_native))
    fi
    if [ "$calls" -le 0 ]; then
        echo "bench: $name made no page calls" >&2
        exit 1
    fi
    per_call[$name]=$(((ir - base_ir) / calls))
    printf '%-28s %10d instructions per call (%d calls)\n' "$name" "${per_call[$name]}" "$calls"
done

echo
printf '| figure | per call | floor | result | goal | |\n|---|---|---|---|---|---|\n'
for call in signLoginData signPopToken; do
    measured=${per_call[page/$call]}
    floor=${per_call[floor/native_$call]}
    awk -v what="$call / its native floor, instructions" -v m="$measured" -v f="$floor" 'BEGIN {
        ratio = m / f
        printf "| %s | %d | %d | %.3fx | <= 1.05x | %s |\n", what, m, f, ratio,
            ratio <= 1.05 ? "met" : "MISSED"
    }'
done
