#!/usr/bin/env bash
# The built library, and orris-host (which compiles the values in for its --version), name nothing
# that leads to the deployment values: no symbol and no debug name of the pad or the masked values
# (nm, readelf), nothing of them exported, and no value in plain bytes.
# Usage: symbols_test.sh BUILD_DIR
# Not -e or pipefail: each check records its own failure and the script goes on, to report every
# failed check in one run.
set -u
build=$1
failed=0
fail() {
    echo "FAIL $*"
    failed=1
}

data_object=$(find "$build/CMakeFiles" -name 'deploymentvalues_data.cpp.o' | head -n 1)
[ -n "$data_object" ] || fail "the deployment values' object file is not in $build/CMakeFiles"
binaries=()
for f in "$build/lib/liborrisauth.so" "$build/liborriscore.a" "$data_object"; do
    if [ -f "$f" ]; then binaries+=("$f"); else fail "$f is not built"; fi
done
# orris-host compiles the values' source in its own folder, whose source properties are its own.
if [ -d "$build/host" ]; then
    host_object=$(find "$build/host/CMakeFiles" -name 'deploymentvalues_data.cpp.o' | head -n 1)
    for f in "$build/bin/orris-host" "$host_object"; do
        if [ -n "$f" ] && [ -f "$f" ]; then
            binaries+=("$f")
        else
            fail "orris-host's ${f:-object file of the values} is not built"
        fi
    done
fi

names='kPad|kSettingsRegionValue|kSyncRegionValue|kKeyPairRegionName|kKeyPairCipherKey|kKeyPassphrase'
for f in "${binaries[@]}"; do
    short=${f#"$build"/}
    # Every symbol, local ones included (nm reads .symtab, which an unstripped library keeps).
    hits=$(nm -C "$f" 2>/dev/null | grep -E "$names|deployment::[a-zA-Z_]+$")
    [ -z "$hits" ] || fail "$short names them: $hits"
    # Debug information: the generated file has none, so no compile unit, variable or type of it.
    # (readelf heads each member of an archive with "File: lib.a(member.o)", which is no name.)
    if readelf --debug-dump=info "$f" 2>/dev/null | grep -v '^File: ' |
        grep -qE "$names|deploymentvalues_data\.cpp"; then
        fail "$short: its debug information names them"
    fi
done

# Of the generated object's symbols, only its code may have a name (local .L labels are the
# assembler's and do not reach the library).
data_symbols=$(nm "$data_object" | awk '$2 ~ /^[bBdDgGrRsSvV]$/ && $3 !~ /^\.L/ {print $3}')
[ -z "$data_symbols" ] || fail "the generated object has data symbols: $data_symbols"

# The shared library exports nothing of them.
if nm -D -C --defined-only "$build/lib/liborrisauth.so" | grep -qiE "deployment|unmask|$names"; then
    fail "liborrisauth.so exports a deployment symbol"
fi

# The check looks where it should: the library has debug information, naming the accessors' file.
if ! readelf --debug-dump=info "$build/lib/liborrisauth.so" | grep -q 'deploymentvalues\.cpp'; then
    fail "liborrisauth.so has no debug information to look through (build with debug information)"
fi

# No value in plain bytes in any of them (the values come from the tree's private values file when
# configure kept one; nothing is printed but counts).
if [ -f "$build/deployment/values.cmake" ]; then
    python3 - "$build/deployment/values.cmake" "${binaries[@]}" <<'PY' || failed=1
import re, sys
text = open(sys.argv[1], encoding="latin-1").read()
values = []
# set(ORRIS_NAME "value"), with backslash, quote and $ escaped by a backslash.
for m in re.finditer(r'set\(ORRIS_\w+ "((?:[^"\\]|\\.)*)"\)', text):
    values.append(re.sub(r"\\(.)", r"\1", m.group(1)))
if len(values) != 5:
    print("FAIL values.cmake holds %d values, not 5" % len(values))
    sys.exit(1)
bad = 0
for path in sys.argv[2:]:
    data = open(path, "rb").read()
    if b"CreateJsAccountObject" not in data and path.endswith(".so"):
        print("FAIL the plain-text search finds nothing it should in", path)
        bad = 1
    found = sum(data.count(v.encode("latin-1")) for v in values)
    if found:
        print("FAIL %d plain deployment values in %s" % (found, path))
        bad = 1
sys.exit(bad)
PY
fi

[ $failed -eq 0 ] && echo "no symbol, debug name or plain bytes of the deployment values"
exit $failed
