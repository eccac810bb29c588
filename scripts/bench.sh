#!/usr/bin/env bash
# Builds the default preset and runs the benchmarks: page calls of the account object beside the raw
# OpenSSL signature under them, ending in a table of ratios and goals. About two minutes.
#   scripts/bench.sh            the benchmark run (5 repetitions, interleaved at random)
#   scripts/bench.sh --leaks    a short run of every kind of call under valgrind's leak check
# Extra arguments go to orris_bench (e.g. --benchmark_filter=page/sign).
set -euo pipefail
cd "$(dirname "$0")/.."

mode=bench
if [ "${1:-}" = "--leaks" ]; then
    mode=leaks
    shift
fi

scripts/deps.sh >/dev/null
cmake --preset default >/dev/null
cmake --build --preset default --target orris_bench
bin=build/default/bin/orris_bench

if [ "$mode" = leaks ]; then
    # V8's own start-up allocations (its platform lives for the whole process) are kept out by the
    # suppression file, which names only frames inside libnode.
    exec valgrind --leak-check=full --errors-for-leak-kinds=definite,possible \
        --show-leak-kinds=definite,possible --error-exitcode=1 \
        --suppressions=bench/valgrind-libnode.supp --num-callers=40 \
        "$bin" --orris-leak-check "$@"
fi

exec "$bin" --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
    --benchmark_min_time=0.25 --benchmark_report_aggregates_only=true "$@"
