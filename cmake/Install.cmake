# cmake --install: the library the renderer loads, the host kit (liborrishost.a with its headers
# in include/orrisauth/, and the orris-region tool) with a CMake package (find_package(orrisauth)),
# the account object's TypeScript declarations, and the reference pages (docs/*.md) in
# share/doc/orrisauth/, which the tools' help texts point to.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ORRIS_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/orrisauth)
set(ORRIS_INSTALL_TYPESDIR ${CMAKE_INSTALL_DATADIR}/orrisauth/types)

# Installed binaries are stripped whatever the build type, also without cmake --install --strip:
# the deployment values are compiled in masked, and symbol names would point at them. Symbols and
# debug information stay in the build tree. A static library keeps what a link needs.
function(orris_strip_on_install path option)
    if(NOT CMAKE_STRIP)
        return()
    endif()
    install(CODE "
        set(_file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${path}\")
        execute_process(COMMAND \"${CMAKE_STRIP}\" ${option} \"\${_file}\" RESULT_VARIABLE _rc)
        if(NOT _rc EQUAL 0)
            message(FATAL_ERROR \"orrisauth: cannot strip \${_file}\")
        endif()")
endfunction()

# The library and program that are installed get one RUNPATH, the same in the build tree and the
# install: the folder of the CEF layer's library relative to their own ($ORIGIN, which the loader
# resolves to the file's folder, never to the current one). CMake's own way, a build RUNPATH
# rewritten at install, pads the build tree's RUNPATH with a trailing ':', an empty entry the
# loader reads as the current folder.
#   orris_runpath_as_installed(TARGET FOLDER_OF_LIBS_RELATIVE_TO_TARGET)
function(orris_runpath_as_installed target relative)
    if(TARGET ${target} AND NOT WIN32)
        set(_runpath "$ORIGIN")
        if(relative)
            string(APPEND _runpath "/${relative}")
        endif()
        set_target_properties(${target} PROPERTIES
            BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "${_runpath}")
    endif()
endfunction()

install(TARGETS orrisauth EXPORT orrisauthTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
if(WIN32)
    orris_strip_on_install(${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:orrisauth> --strip-all)
else()
    orris_strip_on_install(${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:orrisauth> --strip-all)
endif()
orris_runpath_as_installed(orrisauth "")

if(TARGET orrishost)
    install(TARGETS orrishost EXPORT orrisauthTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
    orris_strip_on_install(${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:orrishost> --strip-unneeded)
    install(FILES ${ORRIS_HOST_KIT_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orrisauth)
    install(TARGETS orris-region EXPORT orrisauthTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    orris_strip_on_install(${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:orris-region> --strip-all)
    orris_runpath_as_installed(orris-region ../lib)
    install(TARGETS orris-inspect EXPORT orrisauthTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    orris_strip_on_install(${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:orris-inspect> --strip-all)
    orris_runpath_as_installed(orris-inspect ../lib)
endif()

# Optional, off by default (cmake --install BUILD --component pagehost): the demo's renderer
# orris-host with our page layer (liborriscef.so) and the V8 behind it (Debian's libnode), and the
# example pages in share/orrisauth/examples/, so a host team can run examples/signin.js against the
# installed library and its own regions. Copied as built, then given RUNPATHs that name only the
# prefix's lib/: CMake's own rewrite would pad the build tree's RUNPATH with an empty entry.
if(TARGET orris-host AND NOT WIN32)
    install(PROGRAMS $<TARGET_FILE:orris-host> DESTINATION ${CMAKE_INSTALL_BINDIR}
            COMPONENT pagehost EXCLUDE_FROM_ALL)
    install(FILES $<TARGET_FILE:orris_cef> $<TARGET_FILE:orris_v8> DESTINATION ${CMAKE_INSTALL_LIBDIR}
            COMPONENT pagehost EXCLUDE_FROM_ALL)
    install(CODE "
        foreach(_pair \"${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:orris-host>|\$ORIGIN/../lib\"
                      \"${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:orris_cef>|\$ORIGIN\")
            string(REPLACE \"|\" \";\" _pair \"\${_pair}\")
            list(GET _pair 0 _file)
            list(GET _pair 1 _runpath)
            file(RPATH_SET FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${_file}\" NEW_RPATH \"\${_runpath}\")
        endforeach()" COMPONENT pagehost EXCLUDE_FROM_ALL)
    install(FILES ${PROJECT_SOURCE_DIR}/examples/signin.js ${PROJECT_SOURCE_DIR}/examples/minimal_page.js
            DESTINATION ${CMAKE_INSTALL_DATADIR}/orrisauth/examples COMPONENT pagehost EXCLUDE_FROM_ALL)
endif()

# The declarations and the tsconfig.json a page project extends (docs/pages.md), also on their
# own: cmake --install BUILD --component types.
install(FILES ${PROJECT_SOURCE_DIR}/types/orrisauth.d.ts ${PROJECT_SOURCE_DIR}/types/tsconfig.json
        DESTINATION ${ORRIS_INSTALL_TYPESDIR} COMPONENT types)

# CMAKE_INSTALL_DOCDIR is share/doc/orrisauth (GNUInstallDirs, after the project's name).
file(GLOB _orris_reference_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${_orris_reference_pages} DESTINATION ${CMAKE_INSTALL_DOCDIR})

install(EXPORT orrisauthTargets NAMESPACE orrisauth:: DESTINATION ${ORRIS_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/orrisauthConfig.cmake.in
    ${PROJECT_BINARY_DIR}/package/orrisauthConfig.cmake
    INSTALL_DESTINATION ${ORRIS_INSTALL_CMAKEDIR}
    PATH_VARS ORRIS_INSTALL_TYPESDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/orrisauthConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/orrisauthConfig.cmake
              ${PROJECT_BINARY_DIR}/package/orrisauthConfigVersion.cmake
        DESTINATION ${ORRIS_INSTALL_CMAKEDIR})
