# The 32-bit Windows cross build (MinGW-w64): the library's code as the static orriscore and as
# orrisauth.dll, the host tool orris-region and the test programs, run under Wine by ctest.
set(ORRIS_WIN32_CROSS ON)
message(STATUS "win32: builds orrisauth.dll (delay-loading our layer's libcef.dll), orriscore, "
               "orris-region and the test programs; they run under Wine. The DLL the suite ships "
               "links the host's CEF and is built with the host's toolchain (MSVC, ORRIS_CEF_DIR).")

find_program(ORRIS_WINE wine REQUIRED)
find_program(ORRIS_WINESERVER wineserver REQUIRED)
# Everything runs in private prefixes of this build tree (each created on first use, about 590 MB),
# never the user's ~/.wine. The tests that use the deployment's fixed region names or the settings
# store each take a prefix to themselves (see wine-run.sh.in), so as many of them run at once as
# there are prefixes.
set(ORRIS_WINE_ROOT "${CMAKE_BINARY_DIR}/wine")
set(ORRIS_WINE_PREFIXES 4 CACHE STRING "Wine prefixes of the win32 tests (as many tests that use the deployment's region names run at once)")
if(NOT ORRIS_WINE_PREFIXES MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "ORRIS_WINE_PREFIXES must be a positive whole number, not '${ORRIS_WINE_PREFIXES}'")
endif()
# What such a test asks of ctest: one prefix of the resource file below (the win32 test preset
# names it), and wine-run.sh refuses to run it where ctest was given no such file.
set(ORRIS_WINE_OWN_PREFIX RESOURCE_GROUPS wineprefix:1 ENVIRONMENT ORRIS_WINE_OWN_PREFIX=1)
set(_ids "")
foreach(_id RANGE 1 ${ORRIS_WINE_PREFIXES})
    list(APPEND _ids "{\"id\": \"${_id}\", \"slots\": 1}")
endforeach()
list(JOIN _ids ", " _ids)
set(ORRIS_WINE_RESOURCES ${CMAKE_BINARY_DIR}/wine-prefixes.json)
file(WRITE ${ORRIS_WINE_RESOURCES}
     "{\"version\": {\"major\": 1, \"minor\": 0}, \"local\": [{\"wineprefix\": [${_ids}]}]}\n")
# The MinGW runtime DLLs (libstdc++, libgcc, winpthread), Qt's and OpenSSL's DLLs and our layer's
# libcef.dll (a folder of its own, which a test takes off the path), as Windows paths on Wine's Z:
# drive (the Unix root).
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
                OUTPUT_VARIABLE _libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(_gcc_runtime_dir "${_libstdcxx}" DIRECTORY)
set(_wine_dirs "${_gcc_runtime_dir}" /usr/i686-w64-mingw32/lib
               "${ORRIS_WIN32_DEPS}/qt-5.15.8/bin" "${OPENSSL_ROOT_DIR}/bin"
               "${CMAKE_BINARY_DIR}/cef")
set(ORRIS_WINEPATH "")
foreach(_dir IN LISTS _wine_dirs)
    string(REPLACE "/" "\\" _windir "Z:${_dir}")
    list(APPEND ORRIS_WINEPATH "${_windir}")
endforeach()
list(JOIN ORRIS_WINEPATH ";" ORRIS_WINEPATH)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh
               @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
               GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)
