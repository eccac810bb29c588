#!/usr/bin/env bash
# What the 32-bit Windows build needs, idempotently: MinGW-w64 and Wine from Debian (the i386
# architecture added first, as Wine's 32-bit half needs it), then OpenSSL 1.1.1 libcrypto, Qt 5
# Core, GoogleTest and QuickJS (scripts/deps-quickjs.sh) built for i686-w64-mingw32 from Debian's
# own sources into .deps/win32. Each build runs once; a marker file says it is complete, and later
# runs reuse it. The four builds run side by side: Qt's takes longest and its configure steps use one
# core, which the other three fill. Each build's output goes to a log, with a line every 30 s while
# it runs. ORRIS_JOBS sets the build parallelism.
# Usage: scripts/deps-win32.sh   (scripts/deps.sh --win32 calls it). Prints the prefix folder
# (.deps/win32) on its last line.
set -euo pipefail
root_dir=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/packages.sh
. "$root_dir/scripts/packages.sh"
takes_no_arguments "$@"

deps_settings
win_dir=$deps_dir/win32
# With its x86 assembly, as a production libcrypto is built (the prefix of the earlier no-asm build,
# openssl-1.1.1w, is left for build trees configured against it).
openssl_prefix=$win_dir/openssl-1.1.1w-asm
qt_prefix=$win_dir/qt-5.15.8
gtest_prefix=$win_dir/googletest
cross=i686-w64-mingw32


packages=(g++-mingw-w64-i686-posix wine wine32:i386 googletest cmake ninja-build file patch)
dpkg --print-foreign-architectures | grep -qx i386 || as_root dpkg --add-architecture i386
require_private_folder "$deps_dir"
require_private_folder "$win_dir"
install_missing deps-win32 "${packages[@]}"

# One builder at a time per .deps (the folder may be shared by several work trees).
hold_deps_lock "$deps_dir" win32

ensure_openssl() {
    [ ! -f "$openssl_prefix/.complete" ] || return 0
    local src work
    src=$(openssl11_source "$deps_dir") || return 1
    # The unpacked source is shared: build in a copy of our own.
    work=$win_dir/build-openssl
    rm -rf "$work" "$openssl_prefix"
    cp -a "$src" "$work"
    # Debian's pic.patch makes the 32-bit perlasm modules reach their globals through the ELF GOT
    # (GOTPC relocations), which COFF cannot represent: take it back out, so the assembly is
    # upstream's, as a Windows build of OpenSSL's own source has it.
    build_openssl() {
        (cd "$work" &&
            patch -R -p1 --quiet <debian/patches/pic.patch &&
            ./Configure mingw --cross-compile-prefix="$cross-" --prefix="$openssl_prefix" --libdir=lib \
                shared no-tests &&
            make -j"$jobs" build_libs && make install_dev install_runtime_libs)
    }
    logged_step "deps-win32: building OpenSSL $(basename "$src") for $cross" "$win_dir/openssl.log" \
        build_openssl || return 1
    rm -rf "$work" "$win_dir/openssl.log"
    touch "$openssl_prefix/.complete"
}

ensure_qt() {
    [ ! -f "$qt_prefix/.complete" ] || return 0
    local src work
    src=$("$root_dir/scripts/debsource.sh" bookworm qtbase-opensource-src "$deps_dir/src/qtbase" |
          tail -n 1) || return 1
    # Out of tree: the shared source stays untouched.
    work=$win_dir/build-qtbase
    rm -rf "$work" "$qt_prefix"
    mkdir -p "$work"
    build_qt() {
        (
            cd "$work" &&
            MAKEFLAGS=-j$jobs "$src/configure" -xplatform win32-g++ -device-option CROSS_COMPILE="$cross-" \
                -prefix "$qt_prefix" -opensource -confirm-license -release -shared -no-gui -no-widgets \
                -no-opengl -no-dbus -no-icu -no-openssl -no-sql-sqlite -no-sql-odbc -no-sql-psql \
                -no-sql-mysql -qt-zlib -qt-pcre -qt-doubleconversion -nomake examples -nomake tests \
                -no-pch -no-feature-testlib -no-feature-network -no-feature-sql -no-feature-xml \
                -no-feature-concurrent &&
            make -j"$jobs" sub-src-qmake_all &&
            make -j"$jobs" -C src sub-corelib sub-rcc sub-winmain &&
            for d in src/corelib src/tools/moc src/tools/rcc src/tools/tracegen src/winmain; do
                make -C "$d" install || exit 1
            done &&
            # CMake's Qt5 package files insist on qmake and the mkspecs being there.
            make sub-qmake-qmake-aux-pro-install_subtargets install_mkspecs
        )
    }
    logged_step "deps-win32: building Qt 5 Core from $(basename "$src") for $cross" \
        "$win_dir/qtbase.log" build_qt || return 1
    rm -rf "$work" "$win_dir/qtbase.log"
    touch "$qt_prefix/.complete"
}

ensure_gtest() {
    [ ! -f "$gtest_prefix/.complete" ] || return 0
    # Debian's GoogleTest sources (the googletest package), built with the project's toolchain file.
    local work=$win_dir/build-googletest
    rm -rf "$work" "$gtest_prefix"
    build_gtest() {
        cmake -S /usr/src/googletest -B "$work" -G Ninja \
            -DCMAKE_TOOLCHAIN_FILE="$root_dir/cmake/i686-w64-mingw32.cmake" -DORRIS_WIN32_DEPS="$win_dir" \
            -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$gtest_prefix" \
            -Dgtest_disable_pthreads=OFF &&
        cmake --build "$work" -j "$jobs" &&
        cmake --install "$work"
    }
    logged_step "deps-win32: building GoogleTest for $cross" "$win_dir/googletest.log" build_gtest ||
        return 1
    rm -rf "$work" "$win_dir/googletest.log"
    touch "$gtest_prefix/.complete"
}

# The script engine of our layer's libcef.dll (under this script's lock).
ensure_quickjs() { "$root_dir/scripts/deps-quickjs.sh" >/dev/null; }

pids=() failed=""
for build in qt openssl gtest quickjs; do
    "ensure_$build" &
    pids+=("$!:$build")
done
for entry in "${pids[@]}"; do
    wait "${entry%%:*}" || failed="$failed ${entry#*:}"
done
if [ -n "$failed" ]; then
    echo "deps-win32: failed:$failed" >&2
    exit 1
fi

echo "$win_dir"
