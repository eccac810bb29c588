# Sourced by the set-up scripts: Debian packages installed when missing, as root or through sudo.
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
