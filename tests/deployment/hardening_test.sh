#!/usr/bin/env bash
# Every ELF file the build makes, and every one it installs, is hardened as Debian builds its
# packages: position-independent, full RELRO (a GNU_RELRO segment and BIND_NOW), a stack protector in the library and
# programs that ship, fortified libc calls where the build is fortified, and no RUNPATH entry that is
# empty or relative (either names the folder the loader is started from: a library planted there
# would be loaded). $ORIGIN entries are absolute in effect and allowed.
# Usage: hardening_test.sh BUILD_DIR FORTIFY(ON|OFF) [--no-install]
#   --no-install  only the build tree, which need not hold the library (the openssl11 stage's)
# Not -e or pipefail: each check records its own failure and the script goes on, to report every
# failed check in one run.
set -u
build=$1
fortify=$2
install=1
[ "${3:-}" != --no-install ] || install=0
failed=0
fail() {
    echo "FAIL $*"
    failed=1
}

# check FILE SHIPPED(0|1)
check() {
    local file=$1 shipped=$2 name=${1#"$build"/} dynamic runpath entry
    dynamic=$(readelf -d "$file" 2>/dev/null)
    # A position-dependent program (ET_EXEC) would load at a fixed address.
    readelf -h "$file" 2>/dev/null | grep -qE 'Type: +EXEC' && fail "$name: not position-independent"
    readelf -lW "$file" 2>/dev/null | grep -q GNU_RELRO || fail "$name: no GNU_RELRO segment"
    grep -qE '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).* NOW' <<<"$dynamic" || fail "$name: not linked with -z now"
    runpath=$(sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]$/\2/p' <<<"$dynamic")
    if [ -n "$runpath" ] || grep -qE '\(R(UN)?PATH\)' <<<"$dynamic"; then
        # A leading, trailing or doubled ':' is an empty entry.
        [[ $runpath != :* && $runpath != *: && $runpath != *::* && -n $runpath ]] ||
            fail "$name: RUNPATH [$runpath] has an empty entry"
        local IFS=:
        for entry in $runpath; do
            [[ -z $entry || $entry == /* || $entry == '$ORIGIN' || $entry == '$ORIGIN/'* ]] ||
                fail "$name: RUNPATH entry '$entry' is relative"
        done
    fi
    [ "$shipped" = 1 ] || return 0
    local imports
    imports=$(nm -D --undefined-only "$file" 2>/dev/null | awk '{print $NF}')
    grep -qx '__stack_chk_fail\(@.*\)\{0,1\}' <<<"$imports" || fail "$name: no stack protector"
    if [ "$fortify" = ON ]; then
        grep -qE '^__[a-z0-9_]+_chk(@|$)' <<<"$(grep -v '^__stack_chk_fail' <<<"$imports")" ||
            fail "$name: calls no fortified libc function"
    fi
}

is_elf() { [ "$(head -c 4 "$1" 2>/dev/null | od -An -c | tr -d ' ')" = '177ELF' ]; }

# What the build tree makes: every program and shared library; the library and tools that ship are
# also checked for the compiler's protections.
shipped_names='liborrisauth.so|orris-region|orris-host'
count=0
for file in "$build"/bin/* "$build"/lib/*.so*; do
    if [ ! -f "$file" ] || [ -L "$file" ] || ! is_elf "$file"; then continue; fi
    shipped=0
    [[ $(basename "$file") =~ ^($shipped_names)$ ]] && shipped=1
    check "$file" "$shipped"
    count=$((count + 1))
done
[ "$count" -gt 0 ] || fail "no ELF file in $build/bin or $build/lib"

if [ "$install" = 1 ]; then
    for name in liborrisauth.so orris-region; do
        [ -n "$(find "$build/bin" "$build/lib" -maxdepth 1 -name "$name" 2>/dev/null)" ] ||
            fail "$name is not built in $build"
    done
    prefix=$(mktemp -d "${TMPDIR:-/tmp}/orris-hardening.XXXXXX")
    trap 'rm -rf "$prefix"' EXIT
    if ! cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1; then
        cat "$prefix.log"
        fail "cmake --install"
    fi
    rm -f "$prefix.log"
    installed=0
    while IFS= read -r -d '' file; do
        is_elf "$file" || continue
        check "$file" 1
        installed=$((installed + 1))
    done < <(find "$prefix" -type f \( -perm -u+x -o -name '*.so*' \) -print0)
    [ "$installed" -ge 2 ] || fail "the install holds $installed ELF programs or libraries, not the library and orris-region"
    echo "checked $count built and $installed installed ELF files"
else
    echo "checked $count built ELF files"
fi
[ $failed -eq 0 ] && echo "== PASSED: hardened as Debian builds"
exit $failed
