# Hardening as Debian builds its packages (dpkg-buildflags' defaults with hardening=+all): a stack
# protector, fortified libc calls, and the relocations read-only after start-up with every symbol
# bound at load (full RELRO). Position-independent code comes from CMAKE_POSITION_INDEPENDENT_CODE
# and the compiler's default PIE. Added to the flags of this build, as dpkg-buildflags adds them to
# CXXFLAGS and LDFLAGS, rather than as directory options: those reach the installed kit's consumer
# (tests/kit), whose own CMAKE_CXX_FLAGS would then drop the toolchain file's (-m32).
function(orris_append_flags variables flags)
    foreach(variable IN LISTS variables)
        set(${variable} "${${variable}} ${flags}" PARENT_SCOPE)
    endforeach()
endfunction()

set(_orris_linker_flags CMAKE_EXE_LINKER_FLAGS CMAKE_SHARED_LINKER_FLAGS CMAKE_MODULE_LINKER_FLAGS)
if(ORRIS_WIN32_CROSS)
    # MinGW-w64's counterparts: ASLR and DEP for every program and DLL (binutils sets both by
    # default today; said here so that no toolchain change drops them). 32-bit Windows has no
    # high-entropy address space.
    orris_append_flags("${_orris_linker_flags}" "-Wl,--dynamicbase -Wl,--nxcompat")
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    orris_append_flags("CMAKE_C_FLAGS;CMAKE_CXX_FLAGS" "-fstack-protector-strong")
    orris_append_flags("${_orris_linker_flags}" "-Wl,-z,relro,-z,now")
    # _FORTIFY_SOURCE needs an optimising build, and the sanitizers check the same calls by their
    # own interceptors, which the fortified variants would bypass.
    string(TOUPPER "${CMAKE_BUILD_TYPE}" _build_type)
    if(ORRIS_SANITIZE STREQUAL "" AND _build_type MATCHES "^(RELEASE|RELWITHDEBINFO|MINSIZEREL)$")
        set(ORRIS_FORTIFY ON)
        orris_append_flags("CMAKE_C_FLAGS;CMAKE_CXX_FLAGS" "-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2")
    else()
        set(ORRIS_FORTIFY OFF)
    endif()
endif()
