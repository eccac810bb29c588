# 32-bit Windows (i686) with Debian's MinGW-w64 (posix threads), against the Qt 5 Core, OpenSSL 1.1
# libcrypto (with its x86 assembly) and GoogleTest that scripts/deps-win32.sh builds into
# .deps/win32. Programs run under Wine (see cmake/Win32Wine.cmake).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)

if(NOT ORRIS_WIN32_DEPS)
    get_filename_component(ORRIS_WIN32_DEPS "${CMAKE_CURRENT_LIST_DIR}/../.deps/win32" ABSOLUTE)
endif()
set(CMAKE_FIND_ROOT_PATH
    /usr/i686-w64-mingw32
    ${ORRIS_WIN32_DEPS}/qt-5.15.8
    ${ORRIS_WIN32_DEPS}/openssl-1.1.1w-asm
    ${ORRIS_WIN32_DEPS}/googletest
    ${ORRIS_WIN32_DEPS}/benchmark)
# Host programs (moc, rcc, python) from the build machine; libraries and headers only from the
# Windows prefixes.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(OPENSSL_ROOT_DIR ${ORRIS_WIN32_DEPS}/openssl-1.1.1w-asm)
