# orrisauth.dll in the 32-bit Windows cross build (MinGW-w64), linked as the suite links it: against
# Qt5Core.dll and libcrypto-1_1.dll, and against libcef.dll only through a delay-import library, so
# loading the DLL loads no libcef.dll and the activation gate runs before, and without, it. MinGW's
# linker has no /DELAYLOAD: dlltool makes the delay-import library from the layer's export list
# (platform/quickjs/libcef.def), and libdelayimp.a brings the loader helper.
set(ORRIS_CEF_EXPORTS "${PROJECT_SOURCE_DIR}/platform/quickjs/libcef.def")
string(REGEX REPLACE "g\\+\\+(-posix)?$" "dlltool" _dlltool "${CMAKE_CXX_COMPILER}")
find_program(ORRIS_DLLTOOL NAMES "${_dlltool}" i686-w64-mingw32-dlltool REQUIRED)
set(ORRIS_CEF_DELAYLIB "${CMAKE_BINARY_DIR}/lib/libcef-delay.a")
# Made in its folder under a plain name: dlltool names the library's descriptor after the output
# path, and the entry point finds the descriptor by that name (src/entry/entrypoint_win.cpp).
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/lib")
add_custom_command(
    OUTPUT "${ORRIS_CEF_DELAYLIB}"
    COMMAND "${ORRIS_DLLTOOL}" --def "${ORRIS_CEF_EXPORTS}" --dllname libcef.dll
            --output-delaylib libcef-delay.a
    WORKING_DIRECTORY "${CMAKE_BINARY_DIR}/lib"
    DEPENDS "${ORRIS_CEF_EXPORTS}"
    COMMENT "Delay-import library of libcef.dll"
    VERBATIM)
target_compile_definitions(orriscore_objects PRIVATE
    ORRIS_CEF_DELAY_DESCRIPTOR="__DELAY_IMPORT_DESCRIPTOR_libcef_delay_a")
add_custom_target(orris_cef_delaylib DEPENDS "${ORRIS_CEF_DELAYLIB}")
add_dependencies(orrisauth orris_cef_delaylib)
target_link_libraries(orrisauth PRIVATE "${ORRIS_CEF_DELAYLIB}" delayimp)
# The MinGW runtime (libgcc, libstdc++, winpthread) linked in, so that the DLL needs no runtime DLL
# of the toolchain beside it: -static makes every -l the driver adds take the static archive. Qt,
# OpenSSL and libcef.dll are named by their import libraries' paths, which it leaves alone.
# The DLL's DllMain then registers its unwind tables with that unwinder too (entrypoint_win.h).
target_link_options(orrisauth PRIVATE -static)
target_compile_definitions(orriscore_objects PRIVATE ORRIS_STATIC_MINGW_RUNTIME)

# Programs that link the library's code statically (the tests) get the layer's libcef.dll the way
# the renderer has it, linked; only orrisauth.dll delay-loads it.
target_link_libraries(orriscore INTERFACE orris_cef_runtime)
