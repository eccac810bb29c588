#!/usr/bin/env bash
# The include graph between the folders of src/: prints each folder-to-folder arrow with the files
# that make it, then fails when an arrow points up or sideways. Folders run one way:
#   entry -> bridge -> operations -> crypto, sharedstate -> common
# (crypto and sharedstate side by side, neither including the other). It also fails when a .cpp in
# one folder defines members of a class whose header lives in another folder. It writes no file:
# the test suite runs it as root, so a file in a shared temporary folder could be one another user
# planted.
# Usage: scripts/includegraph.sh    Exit status 0 when every arrow runs one way, 1 when one does
#                                   not, 2 for a bad command line.
set -euo pipefail
# shellcheck source=scripts/packages.sh
. "$(dirname "$0")/packages.sh"
takes_no_arguments "$@"
cd "$(dirname "$0")/../src"

rank() {
    case "$1" in
        entry) echo 4 ;;
        bridge) echo 3 ;;
        operations) echo 2 ;;
        crypto | sharedstate) echo 1 ;;
        common) echo 0 ;;
        *) echo "unknown folder src/$1" >&2; exit 2 ;;
    esac
}

edges=$(grep -rHo '^#include "[a-z]*/' --include='*.h' --include='*.cpp' . |
    sed 's|^\./\([a-z]*\)/\([^:]*\):#include "\([a-z]*\)/|\1 \3 \1/\2|' |
    while read -r from to file; do
        # Only src/ folders count; "include/" is the CEF API surface.
        if [ "$from" != "$to" ] && [ -d "$to" ]; then echo "$from $to $file"; fi
    done)

arrows() {
    echo "$edges" | awk '{print $1, $2}' | sort -u | while read -r from to; do
        files=$(echo "$edges" | awk -v f="$from" -v t="$to" '$1 == f && $2 == t {print $3}' |
                sort -u | tr '\n' ' ')
        if [ "$(rank "$from")" -gt "$(rank "$to")" ]; then
            echo "ok    $from -> $to   ( $files)"
        else
            echo "WRONG $from -> $to   ( $files)"
        fi
    done
}

# Members defined in a .cpp whose class is declared in a header of another folder (classes that
# src/ does not declare, Qt's and OpenSSL's, are not looked at).
members() {
    for cpp in */*.cpp; do
        folder=${cpp%%/*}
        for cls in $(grep -o '^\([A-Za-z_][^(=;]*[ *&]\)\{0,1\}[A-Z][A-Za-z0-9_]*::' "$cpp" |
                sed 's/.*[^A-Za-z0-9_]\([A-Z][A-Za-z0-9_]*\)::$/\1/; s/^\([A-Z][A-Za-z0-9_]*\)::$/\1/' |
                sort -u); do
            header=$(grep -l "^class $cls\b[^;]*$" */*.h || true)
            case "$header" in
                "" | "$folder"/*) ;;
                *) echo "WRONG $cpp defines members of $cls, declared in $header" ;;
            esac
        done
    done
}

# The loops run in pipes (subshells), so the verdict is read from what they print.
report=$(arrows && members)
echo "$report"
case $report in *WRONG*) exit 1 ;; esac
exit 0
