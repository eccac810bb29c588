#!/usr/bin/env bash
# Sourced by the set-up scripts, never run: it sets no shell options, as they are the sourcing
# script's own (each sets -euo pipefail).
# What every script that fetches or builds shares; first, Debian packages installed when missing,
# as root or through sudo:
#   install_missing LABEL PACKAGE...
# A PACKAGE may carry :ARCH; a name without it counts as installed when the native (or the "all")
# instance is, since with a foreign architecture added dpkg-query answers one line per instance.

# The running script's opening comment, up to its `set` line, without the "# " marks: the usage
# text that every script's --help prints.
#   usage_text
usage_text() { sed -n 's/^# \{0,1\}//; 2,/^set /{/^set /!p}' "$0"; }

# A script that takes no arguments: --help prints its usage text and exits 0, anything else exits
# 2, before the script does any work.
#   takes_no_arguments "$@"
takes_no_arguments() {
    [ $# -eq 0 ] && return 0
    case $1 in
        -h | --help) usage_text; exit 0 ;;
        *) echo "$(basename "$0"): takes no arguments (see --help)" >&2; exit 2 ;;
    esac
}

# The set-up scripts' shared settings: the dependency folder (ORRIS_DEPS_DIR, else .deps of the
# tree at root_dir) and the parallelism of a one-time build (ORRIS_JOBS, else every core). Sets
# deps_dir and jobs.
#   deps_settings
deps_settings() {
    # shellcheck disable=SC2034  # the sourcing script's own variables
    deps_dir=${ORRIS_DEPS_DIR:-$root_dir/.deps}
    # shellcheck disable=SC2034
    jobs=${ORRIS_JOBS:-$(nproc)}
}

# One builder at a time of a part of a dependency folder, which several work trees may share: takes
# the lock file DIR/.NAME.lock on descriptor 9 and holds it until the shell ends (or closes 9).
#   hold_deps_lock DIR NAME
hold_deps_lock() {
    exec 9>"$1/.$2.lock"
    flock 9
}

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# apt and dpkg may be busy with another install on a shared machine: wait for them.
apt_retry() {
    local try
    for try in 1 2 3 4 5 6 7 8 9 10; do
        if as_root env DEBIAN_FRONTEND=noninteractive "$@"; then return 0; fi
        echo "apt busy or failing, retrying ($try)" >&2
        sleep 15
    done
    return 1
}

install_missing() {
    local label=$1 p want status native
    shift
    local missing=()
    native=$(dpkg --print-architecture)
    for p in "$@"; do
        want=$native
        [[ $p != *:* ]] || want=${p##*:}
        status=$(dpkg-query -W -f='${Status} ${Architecture}\n' "$p" 2>/dev/null || true)
        grep -qE "^install ok installed ($want|all)\$" <<<"$status" || missing+=("$p")
    done
    [ ${#missing[@]} -gt 0 ] || return 0
    echo "$label: installing ${missing[*]}" >&2
    apt_retry apt-get update -qq >&2 &&
        apt_retry apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

# The set-up scripts run as root in CI: what they download and unpack must come from folders no
# other user can write or swap. Fails (and says why) unless DIR is a folder of the running user's
# that neither group nor others may write, no folder on the way lets another user rename what it
# holds (each is writable by its owner alone, or sticky), and every link on the way is the user's
# own or root's: another user's link, as one planted in /tmp, is refused, never followed. Folders
# missing on the way are made, each only after the one above it passed.
#   require_private_folder DIR
require_private_folder() {
    local dir=$1 me cur next part target owner mode links=0
    local -a rest more
    me=$(id -u)
    [[ $dir == /* ]] || dir=$PWD/$dir
    IFS=/ read -r -a rest <<<"${dir#/}"
    cur=/
    # The path resolved one name at a time, as the kernel does: cur is always a real folder.
    while [ ${#rest[@]} -gt 0 ]; do
        part=${rest[0]}
        rest=("${rest[@]:1}")
        case $part in
            '' | .) continue ;;
            ..) cur=$(dirname "$cur"); continue ;;
        esac
        read -r owner mode < <(stat -c '%u %a' "$cur") || return 1
        # Whoever owns a folder may rename what it holds, sticky or not.
        if [ "$owner" != "$me" ] && [ "$owner" != 0 ]; then
            echo "$cur, on the way to $dir, belongs to another user (uid $owner): refusing to" \
                 "fetch or unpack below it" >&2
            return 1
        fi
        if (( 8#$mode & 8#022 && !(8#$mode & 8#1000) )); then
            echo "$cur, on the way to $dir, may be written by others and is not sticky" \
                 "(mode $mode): refusing to fetch or unpack below it" >&2
            return 1
        fi
        next=${cur%/}/$part
        if [ -L "$next" ]; then
            owner=$(stat -c %u "$next") || return 1
            if [ "$owner" != "$me" ] && [ "$owner" != 0 ]; then
                echo "$next, on the way to $dir, is a link of another user (uid $owner):" \
                     "refusing to follow it" >&2
                return 1
            fi
            if (( ++links > 40 )); then
                echo "$dir: too many links on the way" >&2
                return 1
            fi
            target=$(readlink "$next") || return 1
            [[ $target != /* ]] || cur=/
            IFS=/ read -r -a more <<<"${target#/}"
            rest=("${more[@]}" "${rest[@]}")
            continue
        fi
        [ -e "$next" ] || mkdir "$next" || return 1
        if [ ! -d "$next" ]; then
            echo "$next, on the way to $dir, is not a folder" >&2
            return 1
        fi
        cur=$next
    done
    read -r owner mode < <(stat -c '%u %a' "$cur") || return 1
    if [ "$owner" != "$me" ] || (( 8#$mode & 8#022 )); then
        echo "$dir is not a folder of user $(id -un) that only its owner can write" \
             "(owner uid $owner, mode $mode): refusing to fetch or unpack into it" >&2
        return 1
    fi
}

# Runs a long step with its output in LOG, showing every 30 s that it is still going; on failure the
# log's last lines follow. The status is the step's.
#   logged_step LABEL LOG COMMAND...
logged_step() {
    local label=$1 log=$2 start ticker rc=0
    shift 2
    start=$(date +%s)
    echo "$label (log: $log)" >&2
    : >"$log"
    (
        while sleep 30 && kill -0 $$ 2>/dev/null; do
            echo "$label: $(( $(date +%s) - start )) s, $(wc -l <"$log") lines of log so far" >&2
        done
    ) &
    ticker=$!
    "$@" >>"$log" 2>&1 || rc=$?
    kill "$ticker" 2>/dev/null || true
    wait "$ticker" 2>/dev/null || true
    if [ "$rc" -ne 0 ]; then
        tail -n 40 "$log" >&2
        echo "$label: FAILED after $(( $(date +%s) - start )) s (status $rc)" >&2
    else
        echo "$label: done in $(( $(date +%s) - start )) s" >&2
    fi
    return "$rc"
}

# The OpenSSL 1.1.1w source, Debian 11's package, unpacked once into DEPS_DIR/src/openssl-1.1.1: the
# openssl11 and the win32 builds both start from it (scripts/debsource.sh locks the folder).
#   openssl11_source DEPS_DIR   Prints the source folder.
openssl11_source() {
    local src
    src=$("$(dirname "${BASH_SOURCE[0]}")/debsource.sh" bullseye openssl "$1/src/openssl-1.1.1" |
          tail -n 1) || return 1
    if [ "$(basename "$src")" != openssl-1.1.1w ]; then
        echo "Debian's bullseye source of openssl is $(basename "$src"), not openssl-1.1.1w" >&2
        return 1
    fi
    echo "$src"
}

# apt downloads as its sandbox user _apt, who cannot write a folder only we may: as root, downloads
# into such a folder run as root instead (apt still checks every file against the signed index).
# shellcheck disable=SC2034 # read by the scripts that source this file
apt_download_options=()
# shellcheck disable=SC2034
[ "$(id -u)" -ne 0 ] || apt_download_options=(-o APT::Sandbox::User=root)
