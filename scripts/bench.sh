#!/usr/bin/env bash
# Builds the default preset and runs the benchmarks: page calls of the account object beside the raw
# OpenSSL signature and a minimal native function of the same page (their floors), and beside this
# machine's Node (crypto.sign, WebCrypto, jose's SignJWT, pinned in bench/peers), ending in a table
# of ratios and goals. About a minute and a half.
#   scripts/bench.sh            the benchmark run (15 repetitions, interleaved at random)
#   scripts/bench.sh --leaks    a short run of every kind of call under valgrind's leak check
#   scripts/bench.sh --instructions
#                               instructions per call of signLoginData and signPopToken and of
#                               their native floors (callgrind), beside their goals: a figure
#                               that the machine's load does not move
#   scripts/bench.sh --win32    the same run for the shipped target: the 32-bit Windows build
#                               (build/win32-bench, our QuickJS-backed libcef.dll, libcrypto with
#                               its assembly) under Wine, without the Node peers (about 4 min)
#   scripts/bench.sh --i386     the same run for the i386 Linux build (build/i386-bench), without
#                               the Node peers
# Extra arguments go to orris_bench (e.g. --benchmark_filter=page/sign, --orris-markdown=FILE).
# The run fails when a measured output does not verify (or the build does); a missed goal is only
# reported. Node and npm are installed when missing; without them or the npm registry the peers
# are left out, loudly.
# Usage: scripts/bench.sh [--leaks | --instructions | --win32 | --i386] [ORRIS_BENCH OPTION...]
#        scripts/bench.sh --help     this text (orris_bench --help lists Google Benchmark's options)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

# shellcheck source=scripts/packages.sh
. scripts/packages.sh

mode=bench
case "${1:-}" in
    -h | --help)
        usage_text
        exit 0
        ;;
    --leaks)
        mode=leaks
        shift
        ;;
    --instructions)
        mode=instructions
        shift
        ;;
    --win32 | --i386)
        mode=${1#--}
        shift
        ;;
esac
# Many short repetitions rather than a few long ones, in the same time: interleaved at random, they
# sample a shared machine's changing load more finely, and the median of each benchmark is less
# moved by a burst that happens to fall on a few of its repetitions.
run_options=(--benchmark_repetitions=15 --benchmark_enable_random_interleaving=true
             --benchmark_min_time=0.1 --benchmark_report_aggregates_only=true)

# The rest goes to orris_bench: a typo is refused here, before anything is installed or built.
for arg in "$@"; do
    case $arg in
        --benchmark_* | --orris-*) ;;
        *) echo "bench.sh: $arg is neither a mode (--leaks, --instructions, --win32, --i386) nor" \
                "an option of orris_bench (--benchmark_... or --orris-...; see --help)" >&2
           exit 2 ;;
    esac
done

if [ "$mode" = i386 ]; then
    scripts/deps.sh --i386 >/dev/null
    cmake --preset i386 -B build/i386-bench -DORRIS_BUILD_BENCH=ON -DORRIS_BUILD_TESTS=OFF >/dev/null
    cmake --build build/i386-bench --target orris_bench -- -j"${ORRIS_JOBS:-4}"
    exec build/i386-bench/bin/orris_bench "${run_options[@]}" "$@"
fi

# Google Benchmark for MinGW, once, from Debian's source package (as scripts/deps-win32.sh builds
# the other Windows libraries) into .deps/win32/benchmark, under deps-win32's lock: another work
# tree may be building in the same .deps/win32. A subshell, so the lock goes when it ends.
win32_benchmark() (
    local root_dir=$root prefix work src
    deps_settings
    prefix=$deps_dir/win32/benchmark work=$deps_dir/win32/build-benchmark
    [ ! -f "$prefix/.complete" ] || return 0
    require_private_folder "$deps_dir/win32"
    hold_deps_lock "$deps_dir" win32
    [ ! -f "$prefix/.complete" ] || return 0
    src=$(scripts/debsource.sh bookworm benchmark "$deps_dir/src/benchmark" | tail -n 1) || return 1
    rm -rf "$work" "$prefix"
    echo "bench: building Google Benchmark $(basename "$src") for i686-w64-mingw32 (log: $work.log)"
    # Debian's source takes its version from the command line (debian/rules), not from git.
    if ! { cmake -S "$src" -B "$work" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/i686-w64-mingw32.cmake" \
               -DORRIS_WIN32_DEPS="$deps_dir/win32" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
               -DGIT_VERSION="${src##*-}" -DBUILD_SHARED_LIBS=OFF -DBENCHMARK_ENABLE_TESTING=OFF \
               -DBENCHMARK_ENABLE_WERROR=OFF &&
           cmake --build "$work" -j "${ORRIS_JOBS:-4}" && cmake --install "$work"; } >"$work.log" 2>&1; then
        tail -n 20 "$work.log" >&2
        return 1
    fi
    rm -rf "$work" "$work.log"
    touch "$prefix/.complete"
)

if [ "$mode" = win32 ]; then
    scripts/deps.sh --win32 >/dev/null
    win32_benchmark
    cmake --preset win32 -B build/win32-bench -DORRIS_BUILD_BENCH=ON -DORRIS_BUILD_TESTS=OFF \
        -DORRIS_WINE_PREFIXES=1 >/dev/null
    cmake --build build/win32-bench --target orris_bench -- -j"${ORRIS_JOBS:-4}"
    # One wineserver for the whole run, so that none starts in the middle of a measurement.
    build/win32-bench/wine-run.sh --start-server
    status=0
    build/win32-bench/wine-run.sh build/win32-bench/bin/orris_bench.exe "${run_options[@]}" "$@" ||
        status=$?
    build/win32-bench/wine-run.sh --stop-server
    exit $status
fi

scripts/deps.sh >/dev/null
if [ "$mode" != bench ] && ! command -v valgrind >/dev/null; then
    install_missing bench valgrind
fi
cmake --preset default >/dev/null
cmake --build --preset default --target orris_bench -- -j"${ORRIS_JOBS:-4}"
bin=build/default/bin/orris_bench

if [ "$mode" = leaks ]; then
    # V8's own start-up allocations (its platform lives for the whole process) are kept out by the
    # suppression file, which names only frames inside libnode.
    exec valgrind --leak-check=full --errors-for-leak-kinds=definite,possible \
        --show-leak-kinds=definite,possible --error-exitcode=1 \
        --suppressions=bench/valgrind-libnode.supp --num-callers=40 \
        "$bin" --orris-leak-check "$@"
fi

if [ "$mode" = instructions ]; then
    exec bench/instructions.sh "$bin" "$@"
fi

# The peers' npm packages, exactly as bench/peers/package-lock.json pins them.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    install_missing bench nodejs npm || true
fi
peers=()
if node=$(command -v node); then
    if npm_dir=$(scripts/npm-tools.sh bench/peers "${ORRIS_DEPS_DIR:-$root/.deps}/npm-bench-peers" |
                 tail -n 1); then
        peers=(--orris-node="$node" --orris-jose="$npm_dir")
    else
        echo "bench: npm ci failed: THE NODE PEERS ARE NOT RUN" >&2
    fi
else
    echo "bench: no node on PATH: THE NODE PEERS ARE NOT RUN" >&2
fi

# Debian's libbenchmark is built without NDEBUG, so Google Benchmark warns that it "was built as
# DEBUG". That is the harness alone: the code measured is the default preset's optimised build.
echo "bench: Google Benchmark's \"Library was built as DEBUG\" warning below is about Debian's" \
     "libbenchmark package itself; the code measured is the default preset's optimised build"
exec "$bin" "${run_options[@]}" "${peers[@]}" "$@"
