#!/usr/bin/env bash
# The whole test suite on a fresh Debian 12 machine: installs what is missing, builds and runs every
# stage. ORRIS_STAGES narrows or reorders it (e.g. ORRIS_STAGES=default), ORRIS_JOBS sets the build and
# test parallelism (unset: every core builds, 4 tests run at once), ORRIS_FUZZ_SECONDS the time each
# fuzzer runs; ORRIS_REQUIRE_ALL=1 turns a skipped stage into a failure.
#   default  release build, whole suite
#   asan     ASan + UBSan + LeakSanitizer, whole suite; any report fails the test
#   tsan     ThreadSanitizer, the test programs of the concurrent code (ctest label filter, see presets)
#   i386     32-bit build, whole suite (multiarch; a machine that cannot install it gets a loud SKIPPED)
#   openssl11 against a static OpenSSL 1.1.1w (the production's), every test program without the
#            script engine (a machine that cannot build 1.1.1w gets a loud SKIPPED)
#   fuzz     libFuzzer targets (clang), each run for a bounded time from its committed corpus
#   win32    32-bit Windows build (MinGW-w64), the whole suite under Wine, the page tests on our
#            QuickJS-backed libcef.dll (a machine that cannot install MinGW-w64 or Wine gets a loud
#            SKIPPED)
# The run stops at the first failing stage and always ends with a table of the stages.
# Not -e: a failing stage must not end the run; each stage's status is checked, and the closing
# table shows every one.
set -uo pipefail
cd "$(dirname "$0")" || exit 2
root=$PWD

# The comment above is the usage text.
case "${1:-}" in
    "") ;;
    -h|--help)
        echo "Usage: ./run-tests.sh (no arguments; the environment variables below choose)"
        awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"
        echo "Exit status: 0 when every stage run passed, 1 when one failed (or was skipped under"
        echo "ORRIS_REQUIRE_ALL=1), 2 for arguments. Build trees go to build/<stage>/."
        exit 0 ;;
    *) echo "run-tests.sh: takes no arguments (see ./run-tests.sh --help)" >&2; exit 2 ;;
esac

stages=${ORRIS_STAGES:-"default asan tsan i386 openssl11 fuzz win32"}
jobs=${ORRIS_JOBS:-4}
build_jobs=${ORRIS_JOBS:-$(nproc)}
fuzz_seconds=${ORRIS_FUZZ_SECONDS:-60}

declare -a summary=()
skipped=""
failed=""

banner() {
    echo
    echo "################################################################################"
    echo "##  $*"
    echo "################################################################################"
    echo
}

configure_build() {
    local preset=$1
    mkdir -p build
    cmake --preset "$preset" >"build/$preset.configure.log" 2>&1 || {
        cat "build/$preset.configure.log"
        return 1
    }
    cmake --build --preset "$preset" -j "$build_jobs"
}

# Runs scripts/deps.sh OPTION with its messages shown as they come (a first Windows build takes
# minutes) and kept in build/NAME.deps.log; its last line (a prefix) goes to build/NAME.deps.out.
#   stage_deps NAME OPTION   Returns the script's status.
stage_deps() {
    mkdir -p build
    scripts/deps.sh "$2" 2>&1 >"build/$1.deps.out" | tee "build/$1.deps.log" | sed 's/^/  | /'
    return "${PIPESTATUS[0]}"
}

# The last lines of what scripts/deps.sh printed for stage NAME, on one line, for a SKIPPED banner.
deps_failure() { grep -vE '^[* ]*$' "build/$1.deps.log" | tail -n 3 | tr '\n' ' '; }

stage_default() { configure_build default && ctest --preset default -j "$jobs"; }
stage_asan() { configure_build asan && ctest --preset asan -j "$jobs"; }
stage_tsan() { configure_build tsan && ctest --preset tsan -j "$jobs"; }

stage_i386() {
    local reason=""
    if ! stage_deps i386 --i386; then
        reason="scripts/deps.sh --i386 failed: $(deps_failure i386)"
    elif ! echo 'int main(){return sizeof(void*)==4?0:1;}' | g++ -m32 -x c++ - -o "$root/.deps/m32check" ||
         ! "$root/.deps/m32check"; then
        reason="g++ -m32 cannot build or run a 32-bit program here"
    else
        reason=""
    fi
    rm -f "$root/.deps/m32check"
    if [ -n "$reason" ]; then
        banner "SKIPPED i386: $reason"
        skipped="$skipped i386"
        return 2
    fi
    configure_build i386 || return 1
    # Guard against a toolchain change that quietly builds 64-bit programs.
    local wrong
    wrong=$(file -L build/i386/bin/* build/i386/lib/*.so 2>/dev/null | grep -v 'ELF 32-bit' | grep ELF)
    if [ -n "$wrong" ]; then
        echo "i386: not 32-bit: $wrong"
        return 1
    fi
    ctest --preset i386 -j "$jobs"
}

stage_win32() {
    local reason="" exe=$root/.deps/win32check.exe
    if ! stage_deps win32 --win32; then
        reason="scripts/deps.sh --win32 failed: $(deps_failure win32)"
    elif ! echo 'int main(){return sizeof(void*)==4?0:1;}' |
         i686-w64-mingw32-g++-posix -x c++ - -o "$exe" 2>/dev/null; then
        reason="i686-w64-mingw32-g++-posix cannot build a 32-bit Windows program here"
    else
        reason=""
    fi
    rm -f "$exe"
    if [ -z "$reason" ]; then
        configure_build win32 || return 1
        # Wine creates its prefixes on first use (seconds, about 590 MB each), before any test runs.
        build/win32/wine-run.sh --init-only || reason="Wine cannot create its prefixes here"
    fi
    if [ -n "$reason" ]; then
        banner "SKIPPED win32: $reason"
        skipped="$skipped win32"
        return 2
    fi
    # Guard against a toolchain change that quietly builds something else.
    local wrong
    wrong=$(file -L build/win32/bin/*.exe build/win32/bin/*.dll build/win32/cef/*.dll | grep -v 'PE32 executable.*Intel 80386')
    if [ -n "$wrong" ]; then
        echo "win32: not 32-bit Windows programs: $wrong"
        return 1
    fi
    # ASLR and DEP in every program of ours (cmake/Hardening.cmake): objdump names both flags of
    # the PE header's DllCharacteristics.
    local program header unhardened=""
    for program in build/win32/bin/*.exe; do
        header=$(i686-w64-mingw32-objdump -p "$program")
        grep -qw DYNAMIC_BASE <<<"$header" && grep -qw NX_COMPAT <<<"$header" ||
            unhardened="$unhardened $program"
    done
    if [ -n "$unhardened" ]; then
        echo "win32: without ASLR or DEP:$unhardened"
        return 1
    fi
    # One wineserver per prefix for the whole run: otherwise it and Wine's services start again
    # whenever no test program has run there for a few seconds. Nothing of the run may go on in a
    # prefix afterwards.
    build/win32/wine-run.sh --start-server || return 1
    ctest --preset win32 -j "$jobs"
    local rc=$?
    build/win32/wine-run.sh --stop-server
    return $rc
}

# The library's code and every test program that does not load the script engine, against a static
# OpenSSL 1.1.1w, the version the production build ships (libnode brings OpenSSL 3, so the programs
# with the engine stay out). Each test process checks that it runs on 1.1.1 (tests/support/testmain.cpp).
stage_openssl11() {
    if ! stage_deps openssl11 --openssl11; then
        banner "SKIPPED openssl11: OpenSSL 1.1.1w cannot be built here: $(deps_failure openssl11)"
        skipped="$skipped openssl11"
        return 2
    fi
    local prefix
    prefix=$(tail -n 1 build/openssl11.deps.out)
    cmake --preset openssl11 -DOPENSSL_ROOT_DIR="$prefix" >build/openssl11.configure.log 2>&1 || {
        cat build/openssl11.configure.log
        return 1
    }
    # The preset turns warnings into errors: the code must compile against 1.1.1's headers as
    # cleanly as against 3.0's.
    cmake --build --preset openssl11 -j "$build_jobs" || return 1
    local program libs count=0
    for program in crypto_tests sharedstate_tests host_tests stress_tests; do
        if [ ! -x "build/openssl11/bin/$program" ]; then
            echo "openssl11: build/openssl11/bin/$program was not built"
            return 1
        fi
    done
    # No program of this build may load OpenSSL 3 or the engine, directly or through another library.
    for program in build/openssl11/bin/*; do
        libs=$(ldd "$program") || { echo "openssl11: ldd $program failed"; return 1; }
        if grep -E 'libcrypto\.so|libssl\.so|libnode|liborriscef|not found' <<<"$libs"; then
            echo "openssl11: $program must run on the static OpenSSL 1.1.1 alone"
            return 1
        fi
        count=$((count + 1))
    done
    # The production's OpenSSL, and the build hardened as in the other stages.
    tests/deployment/hardening_test.sh build/openssl11 ON --no-install || return 1
    echo "openssl11: $count programs, none loads a shared OpenSSL or the engine;" \
         "$(grep -ho 'OpenSSL 1[.0-9a-z]*' "$prefix/include/openssl/opensslv.h" | head -n 1) linked statically"
    ctest --preset openssl11 -j "$jobs"
}

# A fuzzer that stops on a finding exits without its clean-up, leaving its System V segment and
# semaphore behind; remove those the given (finished) process created or last used.
release_ipc_of() {
    local pid=$1 id
    for id in $(ipcs -m -p 2>/dev/null | awk -v p="$pid" '$3 == p {print $1}'); do
        ipcrm -m "$id" 2>/dev/null
    done
    for id in $(ipcs -s 2>/dev/null | awk '$1 ~ /^0x/ {print $2}'); do
        if ipcs -s -i "$id" 2>/dev/null | awk -v p="$pid" '$1 ~ /^[0-9]+$/ && $5 == p {f = 1} END {exit !f}'; then
            ipcrm -s "$id" 2>/dev/null
        fi
    done
}

stage_fuzz() {
    configure_build fuzz || return 1
    local out=build/fuzz/run
    rm -rf "$out" && mkdir -p "$out"
    local pids=() names=()
    for fuzzer in build/fuzz/bin/fuzz_*; do
        [ -x "$fuzzer" ] || continue
        local name
        name=$(basename "$fuzzer")
        local seeds=tests/fuzz/corpus/$name
        # New inputs go to a scratch corpus; the committed seeds stay as they are.
        mkdir -p "$out/$name/corpus" "$out/$name/artifacts"
        local asan=detect_leaks=1:abort_on_error=1
        # Region reads reach Qt's JSON parser, whose known leak is suppressed by function name; Qt has
        # no frame pointers, so only the slow unwinder sees that frame in an allocation's stack.
        [ "$name" = fuzz_region ] && asan=$asan:fast_unwind_on_malloc=0
        (
            cd "$out/$name" &&
            ASAN_OPTIONS=$asan UBSAN_OPTIONS=print_stacktrace=1 \
            LSAN_OPTIONS=suppressions="$root/tests/sanitizers/lsan.supp":print_suppressions=0 \
            TMPDIR="$root/$out/$name" \
            exec "$root/$fuzzer" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
                -detect_leaks=1 -print_final_stats=1 -artifact_prefix=artifacts/ \
                corpus "$root/$seeds"
        ) >"$out/$name.log" 2>&1 &
        pids+=($!)
        names+=("$name")
    done
    if [ ${#pids[@]} -eq 0 ]; then
        echo "fuzz: no fuzzers were built"
        return 1
    fi
    echo "fuzz: running ${names[*]} at once, ${fuzz_seconds} s each (ORRIS_FUZZ_SECONDS);" \
         "logs in $out/"
    local rc=0 i
    for i in "${!pids[@]}"; do
        wait "${pids[$i]}"
        local status=$?
        release_ipc_of "${pids[$i]}"
        if [ $status -eq 0 ]; then
            echo "fuzz: ${names[$i]}: $(grep -E '^stat::number_of_executed_units' "$out/${names[$i]}.log" |
                awk '{print $2}') runs, no finding"
        else
            rc=1
            echo "fuzz: ${names[$i]} FAILED (log: $out/${names[$i]}.log, input in $out/${names[$i]}/artifacts/)"
            tail -n 60 "$out/${names[$i]}.log"
        fi
    done
    return $rc
}

print_summary() {
    echo
    echo "== stages"
    local line
    for line in "${summary[@]}"; do echo "   $line"; done
    if [ -n "$skipped" ]; then
        banner "SKIPPED stages:$skipped (see the banners above): this run did NOT test them"
    fi
}

# Before anything is installed: a typo in ORRIS_STAGES costs nothing.
for stage in $stages; do
    if ! declare -F "stage_$stage" >/dev/null; then
        echo "unknown stage: $stage (known: default asan tsan i386 openssl11 fuzz win32)"
        exit 1
    fi
done

if ! scripts/deps.sh >/dev/null; then
    echo "scripts/deps.sh failed"
    exit 1
fi


total_start=$SECONDS
for stage in $stages; do
    echo "== stage: $stage"
    start=$SECONDS
    "stage_$stage"
    rc=$?
    took=$((SECONDS - start))
    case $rc in
        0) summary+=("$(printf '%-9s passed   %4ds' "$stage" "$took")") ;;
        2) summary+=("$(printf '%-9s SKIPPED  %4ds' "$stage" "$took")") ;;
        *) summary+=("$(printf '%-9s FAILED   %4ds' "$stage" "$took")")
           failed=$stage
           break ;;
    esac
done
summary+=("$(printf '%-9s          %4ds' total $((SECONDS - total_start)))")
print_summary
if [ -n "$failed" ]; then
    echo "== stage $failed FAILED"
    exit 1
fi
if [ -n "$skipped" ]; then
    echo "== passed, but skipped:$skipped"
    if [ "${ORRIS_REQUIRE_ALL:-0}" = 1 ]; then
        exit 1
    fi
else
    echo "== all stages passed: $stages"
fi
