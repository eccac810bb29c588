# Sourced by the set-up scripts: Debian packages installed when missing, as root or through sudo,
# and what every script that fetches or builds shares.
#   install_missing LABEL PACKAGE...
# A PACKAGE may carry :ARCH; a name without it counts as installed when the native (or the "all")
# instance is, since with a foreign architecture added dpkg-query answers one line per instance.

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
# other user can write. Fails (and says why) unless DIR is a folder of the running user's, reached
# through links or not, that neither group nor others may write; makes it when it is missing.
#   require_private_folder DIR
require_private_folder() {
    local dir=$1 owner mode
    mkdir -p "$dir" || return 1
    read -r owner mode < <(stat -L -c '%u %a' "$dir") || return 1
    if [ "$owner" != "$(id -u)" ] || (( 8#$mode & 8#022 )); then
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
apt_download_options=()
[ "$(id -u)" -ne 0 ] || apt_download_options=(-o APT::Sandbox::User=root)
