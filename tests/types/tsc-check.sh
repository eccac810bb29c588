#!/usr/bin/env bash
# Type-checks a set of page scripts against the account object's declarations.
#   tsc-check.sh TSC TSCONFIG              passes when tsc reports nothing
#   tsc-check.sh --misuse PAGE TSC TSCONFIG
#       passes when tsc reports an error on every line of PAGE marked "// misuse" and on no other
#       line of any file: the check is known to refuse each of those mistakes
# TSC is the pinned compiler's bin/tsc (scripts/npm-tools.sh installs it into .deps/npm).
# Not -e: tsc's status is a result to read, not a reason to stop; every status is checked by hand.
set -uo pipefail

misuse=""
if [ "${1:-}" = --misuse ]; then
    misuse=$2
    shift 2
fi
if [ $# -ne 2 ]; then
    echo "usage: tsc-check.sh [--misuse PAGE] TSC TSCONFIG" >&2
    exit 2
fi
tsc=$1
config=$2
if [ ! -f "$tsc" ]; then
    echo "tsc-check: no TypeScript compiler at $tsc: run scripts/deps.sh (it runs scripts/npm-tools.sh)" >&2
    exit 1
fi
if ! command -v node >/dev/null; then
    echo "tsc-check: no node: run scripts/deps.sh" >&2
    exit 1
fi

out=$(node "$tsc" -p "$config" --pretty false 2>&1)
status=$?
if [ -z "$misuse" ]; then
    [ -n "$out" ] && echo "$out"
    exit $status
fi

# "file(line,col): error TSnnnn: ..." -> "name:line" for each line an error is reported on (the
# files of one set have distinct names).
reported=$(grep -oE '^[^(]+\([0-9]+,[0-9]+\): error TS[0-9]+' <<<"$out" |
           sed -E 's|^([^(]*/)?([^/(]+)\(([0-9]+),.*|\2:\3|' | sort -u)
name=$(basename "$misuse")
expected=$(grep -n '// misuse' "$misuse" | cut -d: -f1 | sed "s|^|$name:|" | sort -u)
if [ -z "$expected" ]; then
    echo "tsc-check: $misuse marks no line with // misuse" >&2
    exit 1
fi
fail=0
while IFS= read -r where; do
    line=${where##*:}
    echo "tsc-check: not refused: $name line $line: $(sed -n "${line}p" "$misuse" | sed 's/^ *//')"
    fail=1
done < <(comm -23 <(echo "$expected") <(echo "$reported"))
while IFS= read -r where; do
    echo "tsc-check: an error where none was expected: $where"
    fail=1
done < <(comm -13 <(echo "$expected") <(echo "$reported") | grep .)
if [ $fail -ne 0 ] || [ $status -eq 0 ]; then
    echo "--- tsc said:"
    echo "$out"
    exit 1
fi
echo "tsc refused each of the $(wc -l <<<"$expected") misuses marked in $name, and nothing else"
