#!/usr/bin/env bash
# The set-up scripts unpack only what they asked for, from folders no other user can write. They run
# against a scratch ORRIS_DEPS_DIR with stand-ins for apt, dpkg-source and npm on PATH that hand
# over what the archive would, plus whatever a test plants beside it: a planted or mismatched file
# must be refused before anything is unpacked. Usage: setup_scripts_test.sh SOURCE_DIR
# Not -e or pipefail: each check records its own failure and the script goes on, to report every
# failed check in one run.
set -u
root=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/orris-setup-scripts.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
    echo "FAIL $1"
    sed 's/^/  | /' "$work/out"
    failed=1
}

# The stand-ins: one script, dispatched on its name. FAKE_PLANT names what the download also gets.
mkdir -p "$work/fake" "$work/archive"
cat >"$work/fake/fake" <<'FAKE'
#!/usr/bin/env bash
set -eu
case $(basename "$0") in
    apt-cache)
        # policy NAME:ARCH
        echo "${2%%:*}:"; echo "  Candidate: 1.0-1" ;;
    apt-get)
        verb=""
        for a in "$@"; do case $a in download|source|update|install) verb=$a; break ;; esac; done
        case $verb in
            download)
                for wanted in "$@"; do
                    # NAME:ARCH=VERSION, not an option's value (-o Group::Name=value)
                    [[ $wanted == *:*=* && $wanted != *::* ]] || continue
                    name=${wanted%%:*} rest=${wanted#*:} arch=${rest%%=*} version=${rest#*=}
                    [ "${FAKE_PLANT:-}" != version ] || version=0.9-1
                    pkg=$(mktemp -d)
                    mkdir -p "$pkg/DEBIAN" "$pkg/usr/lib/$name"
                    printf 'Package: %s\nVersion: %s\nArchitecture: %s\nMaintainer: t <t@t>\nDescription: t\n' \
                        "$name" "$version" "$arch" >"$pkg/DEBIAN/control"
                    echo "$name" >"$pkg/usr/lib/$name/file"
                    dpkg-deb --build "$pkg" "${name}_${version}_$arch.deb" >/dev/null
                    rm -rf "$pkg"
                done
                if [ "${FAKE_PLANT:-}" = deb ]; then
                    pkg=$(mktemp -d)
                    mkdir -p "$pkg/DEBIAN" "$pkg/usr/lib/x86_64-linux-gnu"
                    printf 'Package: libnode108\nVersion: 9.9\nArchitecture: amd64\nMaintainer: t <t@t>\nDescription: t\n' \
                        >"$pkg/DEBIAN/control"
                    echo planted >"$pkg/usr/lib/x86_64-linux-gnu/libnode.so.108"
                    dpkg-deb --build "$pkg" planted.deb >/dev/null
                    rm -rf "$pkg"
                fi ;;
            source)
                cp "$FAKE_ARCHIVE"/* .
                case ${FAKE_PLANT:-} in
                    file) echo planted >planted.tar.xz ;;
                    checksum) echo changed >>demo_1.0.orig.tar.gz ;;
                    dsc) cp demo_1.0-1.dsc demo_0.9-1.dsc ;;
                esac ;;
        esac ;;
    dpkg-source)
        # --no-check -x DSC DEST
        echo "$*" >>"$FAKE_LOG"
        mkdir -p "${@: -1}" ;;
    npm)
        mkdir -p node_modules ;;
esac
FAKE
chmod +x "$work/fake/fake"
for tool in apt-cache apt-get dpkg-source npm; do ln -s fake "$work/fake/$tool"; done
export PATH=$work/fake:$PATH FAKE_ARCHIVE=$work/archive FAKE_LOG=$work/unpacked.log

# A source package as the archive has it: the .dsc and the two files it lists by SHA-256.
echo orig >"$work/archive/demo_1.0.orig.tar.gz"
echo debian >"$work/archive/demo_1.0-1.debian.tar.xz"
{
    printf 'Format: 3.0 (quilt)\nSource: demo\nVersion: 1.0-1\nChecksums-Sha256:\n'
    for f in demo_1.0.orig.tar.gz demo_1.0-1.debian.tar.xz; do
        echo " $(sha256sum "$work/archive/$f" | cut -d' ' -f1) $(stat -c %s "$work/archive/$f") $f"
    done
} >"$work/archive/demo_1.0-1.dsc"

# expect NAME STATUS PATTERN -- COMMAND...: status and a pattern (grep -E) in stdout+stderr.
expect() {
    local name=$1 status=$2 pattern=$3
    shift 4
    "$@" >"$work/out" 2>&1
    local got=$?
    if [ $got -ne "$status" ] || ! grep -qE -- "$pattern" "$work/out"; then
        echo "  (status $got, expected $status; pattern $pattern)" >>"$work/out"
        fail "$name"
    else
        echo "ok   $name"
    fi
}
# A fresh scratch .deps, as a first run has it.
fresh_deps() {
    rm -rf "$work/deps" && mkdir -m 0755 "$work/deps"
    mkdir -m 0755 "$work/deps/apt-src-bookworm" "$work/deps/apt-src-bookworm/lists"
    touch "$work/deps/apt-src-bookworm/lists/fake_Sources"
    rm -f "$FAKE_LOG"
}

# deps.sh: libnode's packages.
fresh_deps
FAKE_PLANT=deb ORRIS_DEPS_DIR=$work/deps expect "deps.sh refuses a package planted beside the download" 1 \
    'planted.deb in the download folder is not one of' -- "$root/scripts/deps.sh"
[ ! -e "$work/deps/libnode-amd64" ] || { echo "FAIL a refused download was unpacked"; failed=1; }
fresh_deps
FAKE_PLANT=version ORRIS_DEPS_DIR=$work/deps expect "deps.sh refuses a package of another version" 1 \
    'is not one of libnode108:amd64=1.0-1' -- "$root/scripts/deps.sh"
[ ! -e "$work/deps/libnode-amd64" ] || { echo "FAIL a refused download was unpacked"; failed=1; }
fresh_deps
ORRIS_DEPS_DIR=$work/deps expect "deps.sh unpacks the packages it asked for" 0 'libnode-amd64$' -- \
    "$root/scripts/deps.sh"
# Run again, with everything in place: libnode's prefix on stdout, and nothing else anywhere.
ORRIS_DEPS_DIR=$work/deps "$root/scripts/deps.sh" >"$work/stdout" 2>"$work/stderr"
if [ "$(cat "$work/stdout")" != "$work/deps/libnode-amd64" ] || [ -s "$work/stderr" ]; then
    echo "FAIL deps.sh with everything in place printed more than libnode's prefix:"
    sed 's/^/  | stdout: /' "$work/stdout"
    sed 's/^/  | stderr: /' "$work/stderr"
    failed=1
else
    echo "ok   deps.sh with everything in place prints libnode's prefix alone"
fi
for name in libnode108 libnode-dev; do
    [ "$(cat "$work/deps/libnode-amd64/usr/lib/$name/file" 2>/dev/null)" = "$name" ] ||
        { echo "FAIL $name was not unpacked"; failed=1; }
done
fresh_deps
chmod 0777 "$work/deps"
ORRIS_DEPS_DIR=$work/deps expect "deps.sh refuses a .deps others may write" 1 \
    'that only its owner can write' -- "$root/scripts/deps.sh"

# debsource.sh: a source package.
for plant in file checksum dsc; do
    fresh_deps
    case $plant in
        file) pattern='holds more than demo_1.0-1.dsc and its files: planted.tar.xz' ;;
        checksum) pattern='the files of demo_1.0-1.dsc do not match it' ;;
        dsc) pattern='did not download one demo_\*.dsc' ;;
    esac
    FAKE_PLANT=$plant ORRIS_DEPS_DIR=$work/deps expect "debsource.sh refuses a planted $plant" 1 "$pattern" -- \
        "$root/scripts/debsource.sh" bookworm demo "$work/deps/src/demo"
    [ ! -e "$FAKE_LOG" ] || { echo "FAIL debsource.sh unpacked after a planted $plant"; failed=1; }
done
fresh_deps
ORRIS_DEPS_DIR=$work/deps expect "debsource.sh refuses another version than the one asked for" 1 \
    'is demo 1.0-1, not demo=2.0-1' -- "$root/scripts/debsource.sh" bookworm demo=2.0-1 "$work/deps/src/demo"
fresh_deps
ORRIS_DEPS_DIR=$work/deps expect "debsource.sh unpacks the package asked for" 0 "$work/deps/src/demo/demo-1.0\$" -- \
    "$root/scripts/debsource.sh" bookworm demo=1.0-1 "$work/deps/src/demo"
grep -q -- "--no-check -x .*/demo_1.0-1.dsc $work/deps/src/demo/demo-1.0\$" "$FAKE_LOG" 2>/dev/null ||
    { echo "FAIL dpkg-source was not given the checked .dsc"; failed=1; }
[ -z "$(find "$work/deps/src/demo" -maxdepth 1 -name 'download.*')" ] ||
    { echo "FAIL the download folder was left behind"; failed=1; }

# What another user plants where the scripts run as root: files and links in a shared temporary
# folder, a link to a folder of root's in a sticky one, a folder of theirs, a folder anyone may
# write. Making another user's files takes root, as the scripts' run in CI has.
# bench.sh --win32 builds Google Benchmark into .deps/win32 under deps-win32's lock, as another work
# tree's deps-win32.sh may be building there: a copy of the scripts whose deps.sh does nothing and
# whose debsource.sh, where the build starts, reports whether the lock is held.
mkdir -p "$work/tree/scripts"
cp "$root/scripts/bench.sh" "$root/scripts/packages.sh" "$work/tree/scripts/"
printf '#!/usr/bin/env bash\nexit 0\n' >"$work/tree/scripts/deps.sh"
cat >"$work/tree/scripts/debsource.sh" <<'STUB'
#!/usr/bin/env bash
if flock -n "$ORRIS_DEPS_DIR/.win32.lock" true; then echo "lock free" >&2; else echo "lock held" >&2; fi
exit 1
STUB
chmod +x "$work/tree/scripts/"*.sh
fresh_deps
ORRIS_DEPS_DIR=$work/deps expect "bench.sh --win32 builds Google Benchmark under deps-win32's lock" 1 \
    '^lock held$' -- "$work/tree/scripts/bench.sh" --win32

if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP the planted files and links of another user: making them needs root"
else
    stranger=65534
    shared=$work/shared
    mkdir -m 1777 "$shared"
    # includegraph.sh (run as root by the test suite) with a link of the stranger's for every pid
    # it may get: it must neither fail on this clean tree nor touch what the links point to.
    echo "root's own" >"$work/victim-file"
    python3 -c 'import os, sys
first, folder, target, uid = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
for pid in range(first, first + 20001):
    name = os.path.join(folder, "includegraph.%d" % pid)
    os.symlink(target, name)
    os.lchown(name, uid, uid)' $(( $$ + 1 )) "$shared" "$work/victim-file" "$stranger"
    TMPDIR=$shared expect "includegraph.sh passes on a clean tree whatever is planted in TMPDIR" 0 \
        'ok    entry -> ' -- "$root/scripts/includegraph.sh"
    if [ "$(cat "$work/victim-file")" != "root's own" ] ||
       [ "$(find "$shared" -maxdepth 1 -name 'includegraph.*' | wc -l)" -ne 20001 ]; then
        echo "FAIL includegraph.sh wrote to or removed what another user planted"
        failed=1
    fi
    rm -f "$shared"/includegraph.*

    # npm-tools.sh (through deps.sh, as root) replaces TARGET's npm folder: .deps reached through
    # the stranger's link must be refused before root's npm folder behind it goes.
    mkdir -p "$work/roots/npm"
    echo keep >"$work/roots/npm/keep"
    ln -s "$work/roots" "$shared/deps-link"
    chown -h "$stranger" "$shared/deps-link"
    ORRIS_DEPS_DIR=$shared/deps-link expect "npm-tools.sh refuses a .deps that is another user's link" 1 \
        'deps-link, on the way to .*, is a link of another user \(uid 65534\): refusing to follow it' -- \
        "$root/scripts/npm-tools.sh"
    [ -f "$work/roots/npm/keep" ] || { echo "FAIL npm-tools.sh replaced the folder behind the link"; failed=1; }
    mkdir "$shared/theirs"
    chown "$stranger" "$shared/theirs"
    ORRIS_DEPS_DIR=$shared/theirs expect "npm-tools.sh refuses a .deps another user owns" 1 \
        'not a folder of user root that only its owner can write \(owner uid 65534' -- \
        "$root/scripts/npm-tools.sh"
    # A folder of theirs on the way, even one only they may write: they may rename what it holds.
    mkdir -m 0755 "$shared/theirs-above"
    chown "$stranger" "$shared/theirs-above"
    ORRIS_DEPS_DIR=$shared/theirs-above/deps expect "npm-tools.sh refuses a .deps below a folder another user owns" 1 \
        'theirs-above, on the way to .*, belongs to another user \(uid 65534\)' -- "$root/scripts/npm-tools.sh"
    [ ! -e "$shared/theirs-above/deps" ] || { echo "FAIL npm-tools.sh made .deps below another user's folder"; failed=1; }
    mkdir -m 0777 "$work/open"
    ORRIS_DEPS_DIR=$work/open/deps expect "npm-tools.sh refuses a .deps in a folder anyone may write" 1 \
        'open, on the way to .*, may be written by others and is not sticky' -- "$root/scripts/npm-tools.sh"
    [ ! -e "$work/open/deps" ] || { echo "FAIL npm-tools.sh made .deps in a folder anyone may write"; failed=1; }
    # A link of root's own, as a work tree's .deps pointing to a shared one, is followed.
    mkdir "$work/own-deps"
    ln -s "$work/own-deps" "$shared/own-link"
    ORRIS_DEPS_DIR=$shared/own-link expect "npm-tools.sh follows root's own link to a private .deps" 0 \
        'own-link/npm$' -- "$root/scripts/npm-tools.sh"
    [ -d "$work/own-deps/npm/node_modules" ] || { echo "FAIL npm-tools.sh did not install through root's link"; failed=1; }
fi

[ $failed -eq 0 ] && echo "== PASSED: the set-up scripts unpack only what they asked for"
exit $failed
