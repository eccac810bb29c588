#!/usr/bin/env bash
# QuickJS, the script engine behind our layer's libcef.dll in the 32-bit Windows build: Debian's
# quickjs source package (trixie), its five engine files built for i686-w64-mingw32 as a static
# library into .deps/win32/quickjs, once (a .complete marker; later runs reuse it). quickjs-libc.c,
# the engine's operating-system bindings, is left out: a page has no file or process access.
# ORRIS_JOBS sets the build parallelism.
# Usage: scripts/deps-quickjs.sh   (scripts/deps-win32.sh calls it, holding its lock). Prints the
# prefix on its last line.
set -euo pipefail
root_dir=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/packages.sh
. "$root_dir/scripts/packages.sh"
takes_no_arguments "$@"

deps_settings
prefix=$deps_dir/win32/quickjs
cross=i686-w64-mingw32


if [ ! -f "$prefix/.complete" ]; then
    src=$("$root_dir/scripts/debsource.sh" trixie quickjs "$deps_dir/src/quickjs" | tail -n 1)
    case $(basename "$src") in
        quickjs-*) ;;
        *) echo "deps-quickjs: expected QuickJS sources, got $src" >&2; exit 1 ;;
    esac
    work=$deps_dir/win32/build-quickjs
    rm -rf "$work" "$prefix"
    mkdir -p "$work" "$prefix/include" "$prefix/lib"
    build_quickjs() {
        (
            cd "$work" &&
            printf '%s\n' quickjs libregexp libunicode cutils dtoa |
                xargs -P "$jobs" -I{} $cross-gcc-posix -O2 -g -D_GNU_SOURCE -D__USE_MINGW_ANSI_STDIO \
                    -DCONFIG_VERSION="\"$(cat "$src/VERSION")\"" -c "$src/{}.c" -o {}.o &&
            $cross-ar rcs "$prefix/lib/libquickjs.a" quickjs.o libregexp.o libunicode.o cutils.o dtoa.o
        )
    }
    logged_step "deps-quickjs: building QuickJS $(cat "$src/VERSION") for $cross" "$work.log" \
        build_quickjs || exit 1
    cp "$src/quickjs.h" "$prefix/include/"
    cp "$src/VERSION" "$src/LICENSE" "$prefix/"
    rm -rf "$work" "$work.log"
    touch "$prefix/.complete"
fi
echo "$prefix"
