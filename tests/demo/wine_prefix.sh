#!/usr/bin/env bash
# Under Wine a test's prefix stays its own and is found clean. Two faults made tests fail now and
# then: a caller with a TMPDIR of its own started a second wineserver for the prefix, with its own
# copy of the registry loaded from whatever the first had last saved; and a settings store value an
# earlier process left in the prefix's registry decided a later scenario's switch.
#   wine_prefix.sh BUILD_DIR   (the win32 tree; run by ctest, which hands out the prefix)
# Not -e: each check records its own failure and the script goes on, to report every failed check
# in one run.
set -uo pipefail
build=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
run=$build/wine-run.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/orris-wine-prefix.XXXXXX")
probe='HKCU\Software\OrrisWinePrefixProbe'
store='HKCU\Software\Veltrano\Atelier\6.0\plugins\orrisauth'
cleanup() {
    "$run" reg delete "$probe" /f >/dev/null 2>&1
    "$run" reg delete "$store" /v isSecureLogin_v2_Enable /f >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT
failed=0

# A value one program writes, a program started with another TMPDIR reads at once.
value=written-$$-$RANDOM
"$run" reg add "$probe" /v value /d "$value" /f >/dev/null 2>&1 || { echo "FAIL reg add"; failed=1; }
mkdir "$work/tmp"
if TMPDIR=$work/tmp "$run" reg query "$probe" /v value 2>&1 | grep -q "$value"; then
    echo "ok   a program with another TMPDIR sees the registry of the prefix's one server"
else
    echo "FAIL a program with another TMPDIR does not see what another program just wrote"
    failed=1
fi

# isSecureLogin_v2_Enable left "true" in the prefix: the scenario with no switch anywhere still
# gives no account object.
if ! "$run" reg add "$store" /v isSecureLogin_v2_Enable /d true /f >/dev/null 2>&1 ||
   ! "$run" reg query "$store" /v isSecureLogin_v2_Enable 2>&1 | grep -q true; then
    echo "FAIL the store value could not be planted"
    failed=1
fi
if "$root/scripts/demo-flow.sh" --win32 --switch absent --script "$root/tests/demo/no_account.js" \
       "$build" >"$work/out" 2>&1; then
    echo "ok   a store value left in the prefix does not decide the scenario's switch"
else
    echo "FAIL a store value left in the prefix decided the scenario's switch:"
    sed 's/^/  | /' "$work/out"
    failed=1
fi

# The tests that take no prefix of their own run in none that such a test is given: the regions
# they make under names of their own would be another deployment's to it. A value written in each
# prefix ctest hands out is not found where those tests run.
own=$(sed -n 's/^prefixes=//p' "$run")
marker=shared-$$-$RANDOM
for id in $(seq 1 "$own"); do
    CTEST_RESOURCE_GROUP_0_WINEPREFIX=id:$id,slots:1 "$run" reg add "$probe" /v "prefix$id" \
        /d "$marker" /f >/dev/null 2>&1 || { echo "FAIL reg add in prefix $id"; failed=1; }
done
if env -u CTEST_RESOURCE_GROUP_0_WINEPREFIX -u ORRIS_WINE_OWN_PREFIX "$run" reg query "$probe" \
       2>&1 | grep -q "$marker"; then
    echo "FAIL the tests without a prefix of their own run in one that ctest hands out"
    failed=1
else
    echo "ok   the tests without a prefix of their own run apart from the $own that ctest hands out"
fi
for id in $(seq 1 "$own"); do
    CTEST_RESOURCE_GROUP_0_WINEPREFIX=id:$id,slots:1 "$run" reg delete "$probe" /f >/dev/null 2>&1
done

[ $failed -eq 0 ] && echo "== PASSED: the prefix is the test's own and found clean"
exit $failed
