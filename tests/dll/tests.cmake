# The PE reader of the table tests.
target_sources(dll_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/peimage.cpp)
# The loader probe links no test support (which brings the library's code and the layer's
# libcef.dll): it makes its page through the same delay-import library as orrisauth.dll, so that
# nothing but the DLL's own first script-API call can load libcef.dll before the probe looks.
add_executable(loader_probe ${CMAKE_CURRENT_LIST_DIR}/loader.cpp)
target_include_directories(loader_probe PRIVATE ${CMAKE_SOURCE_DIR}/platform/cef
                                                ${CMAKE_SOURCE_DIR}/platform/page)
target_link_libraries(loader_probe PRIVATE "${ORRIS_CEF_DELAYLIB}" delayimp orris_build_flags)
target_compile_definitions(loader_probe PRIVATE ${ORRIS_CEF_DEFINITIONS})
add_dependencies(loader_probe orris_cef_delaylib)
add_dependencies(dll_tests loader_probe orrisauth orris_cef_runtime)

# A libcef.dll in a folder of its own that exports every name of the layer's list but one, which
# orrisauth.dll delay-imports (the test checks it does): the entry point must answer null there.
set(ORRIS_CEF_DROPPED _ZN10CefV8Value12CreateStringERK14CefStringUTF16)
file(STRINGS "${ORRIS_CEF_EXPORTS}" _cef_names REGEX "^[ \t]+_Z")
set(_lacking_def "LIBRARY libcef.dll\nEXPORTS\n")
set(_kept 0)
foreach(_name IN LISTS _cef_names)
    string(STRIP "${_name}" _name)
    if(NOT _name STREQUAL ORRIS_CEF_DROPPED)
        string(APPEND _lacking_def "    ${_name}=orris_cef_stub\n")
        math(EXPR _kept "${_kept} + 1")
    endif()
endforeach()
# The stand-in lacks that one function and has every other: a list read wrong, or without that
# name, would leave it lacking all or none, and the test would not show one missing name is found.
list(LENGTH _cef_names _listed)
math(EXPR _dropped "${_listed} - ${_kept}")
if(NOT _dropped EQUAL 1 OR _kept EQUAL 0)
    message(FATAL_ERROR "tests/dll: ${ORRIS_CEF_EXPORTS} must list ${ORRIS_CEF_DROPPED} once among "
                        "other names (${_listed} names read, ${_kept} kept)")
endif()
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/cef-lacking/libcef-lacking.def" CONTENT "${_lacking_def}")
add_library(cef_lacking SHARED ${CMAKE_CURRENT_LIST_DIR}/cefstub.c
                               "${CMAKE_BINARY_DIR}/cef-lacking/libcef-lacking.def")
set_target_properties(cef_lacking PROPERTIES
    OUTPUT_NAME cef PREFIX lib
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/cef-lacking
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/cef-lacking)
add_dependencies(dll_tests cef_lacking)
target_compile_definitions(dll_tests PRIVATE ORRIS_CEF_DROPPED="${ORRIS_CEF_DROPPED}")
