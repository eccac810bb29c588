#!/usr/bin/env bash
# The type-check recipe of docs/pages.md, as a page developer follows it on an installed kit: the
# declarations component is installed into a prefix of its own, a page project's tsconfig.json is
# the one docs/pages.md shows (its /opt/orrisauth replaced by that prefix), and tsc -p checks
#   - the README's page snippet, and a page that uses the browser's globals: no error;
#   - tests/types/misused_page.js: an error on each line marked "// misuse", and on no other.
#   installed_recipe.sh BUILD_DIR SOURCE_DIR TSC
set -uo pipefail

if [ $# -ne 3 ]; then
    echo "usage: installed_recipe.sh BUILD_DIR SOURCE_DIR TSC" >&2
    exit 2
fi
build=$1
src=$2
tsc=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/orris-types.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL  $*" >&2
    exit 1
}

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" --component types >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "cmake --install --component types"; }
for file in share/orrisauth/types/tsconfig.json share/orrisauth/types/orrisauth.d.ts; do
    [ -f "$prefix/$file" ] || fail "the prefix lacks $file"
done

# first_block FILE HEADING LANG: the first ```LANG block after the line HEADING.
first_block() {
    awk -v heading="$2" -v open="\`\`\`$3" '
        $0 == heading { seen = 1; next }
        seen && !inside && $0 == open { inside = 1; next }
        inside && $0 == "```" { exit }
        inside { print }' "$1"
}

# project NAME PAGE...: a page project with the documented tsconfig.json and these pages.
project() {
    local dir=$work/$1
    shift
    mkdir -p "$dir"
    first_block "$src/docs/pages.md" "## Type-checking a page" json |
        sed "s|/opt/orrisauth|$prefix|g" >"$dir/tsconfig.json"
    grep -q '"extends"' "$dir/tsconfig.json" || fail "docs/pages.md shows no tsconfig.json to extend"
    cp "$@" "$dir/"
    echo "$dir/tsconfig.json"
}

first_block "$src/README.md" "## Quick start for page developers" js >"$work/readme_snippet.js"
[ -s "$work/readme_snippet.js" ] || fail "the README shows no page snippet"
cat >"$work/browser_page.js" <<'EOF'
// What a page in the suite's browser uses besides the account object.
document.title = typeof account === 'undefined' ? 'secure login is off' : 'sign in';
window.addEventListener('load', () => console.info(document.title));
EOF

config=$(project good "$work/readme_snippet.js" "$work/browser_page.js") || exit 1
"$here/tsc-check.sh" "$tsc" "$config" || fail "the README's snippet or a browser page is refused"
echo "ok    the README's snippet and a browser page pass the installed recipe"

config=$(project misused "$here/misused_page.js") || exit 1
"$here/tsc-check.sh" --misuse "$work/misused/misused_page.js" "$tsc" "$config" ||
    fail "the installed recipe does not refuse each misuse"
echo "== PASSED: the installed recipe checks pages"
