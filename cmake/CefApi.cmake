# What the CEF API surface asks of the build: the C++ standard, the header that declares the host's
# interceptor, the CEF API version and the shape of our layer's CefString. Included before any
# target is made, since targets take CMAKE_CXX_STANDARD when they are created.
#
# Sets ORRIS_CEF_DEFINITIONS: the compile definitions every user of the CEF API needs.

set(ORRIS_CXX_STANDARD "" CACHE STRING
    "C++ standard (17 or 20); empty: 17, or 20 where the host's CEF headers need it (branch 7632 on)")
set(ORRIS_CEF_INTERCEPTOR_HEADER "include/cef_v8_interceptor_ex.h" CACHE STRING
    "The header that declares the host's CefV8InterceptorEx, as the library includes it")
# The host's CEF build takes its version as -Dapi_version; a host that configures both in one
# tree passes it on by itself.
set(_api_version_default "")
if(DEFINED api_version)
    set(_api_version_default "${api_version}")
endif()
set(ORRIS_CEF_API_VERSION "${_api_version_default}" CACHE STRING
    "With ORRIS_CEF_DIR: the host's CEF API version (5 digits, CEF from branch 6943 on); empty: none")
option(ORRIS_CEF_LEGACY_STRING
       "Our layer's CefString in the shape of CEF up to branch 4430 (wchar_t or unsigned short units)" OFF)

set(ORRIS_CEF_DEFINITIONS "")

if(ORRIS_CEF_API_VERSION)
    if(NOT ORRIS_CEF_DIR)
        message(FATAL_ERROR "ORRIS_CEF_API_VERSION needs ORRIS_CEF_DIR: our own layer has no API versions")
    endif()
    if(NOT ORRIS_CEF_API_VERSION MATCHES "^[0-9][0-9][0-9][0-9][0-9]$")
        message(FATAL_ERROR "ORRIS_CEF_API_VERSION must be 5 digits, not \"${ORRIS_CEF_API_VERSION}\"")
    endif()
    set(_api_lines "")
    if(EXISTS "${ORRIS_CEF_DIR}/include/cef_api_hash.h")
        file(STRINGS "${ORRIS_CEF_DIR}/include/cef_api_hash.h" _api_lines REGEX "CEF_API_VERSION")
    endif()
    if(NOT _api_lines)
        message(FATAL_ERROR "ORRIS_CEF_API_VERSION is set, but the CEF in ${ORRIS_CEF_DIR} has no API "
                            "versions (they came with branch 6943)")
    endif()
    list(APPEND ORRIS_CEF_DEFINITIONS CEF_API_VERSION=${ORRIS_CEF_API_VERSION})
endif()

if(ORRIS_CEF_LEGACY_STRING)
    if(ORRIS_CEF_DIR)
        message(FATAL_ERROR "ORRIS_CEF_LEGACY_STRING shapes our own layer; the host's CEF brings its own CefString")
    endif()
    list(APPEND ORRIS_CEF_DEFINITIONS ORRISCEF_LEGACY_STRING)
endif()

if(NOT ORRIS_CEF_DIR AND NOT ORRIS_CEF_INTERCEPTOR_HEADER STREQUAL "include/cef_v8_interceptor_ex.h")
    message(FATAL_ERROR "ORRIS_CEF_INTERCEPTOR_HEADER names the host's header; our own layer declares "
                        "the interceptor in include/cef_v8_interceptor_ex.h")
endif()

if(ORRIS_CXX_STANDARD)
    if(NOT ORRIS_CXX_STANDARD MATCHES "^(17|20)$")
        message(FATAL_ERROR "ORRIS_CXX_STANDARD must be 17 or 20, not \"${ORRIS_CXX_STANDARD}\"")
    endif()
    set(CMAKE_CXX_STANDARD ${ORRIS_CXX_STANDARD})
elseif(ORRIS_CEF_DIR)
    # CEF's headers need C++20 from branch 7632 on (concepts), and the older ones do not build
    # under it: the standard is the first under which the headers the library includes compile.
    set(_check_source "#include \"include/cef_v8.h\"\n#include \"${ORRIS_CEF_INTERCEPTOR_HEADER}\"\n")
    set(_check_definitions "")
    foreach(_definition IN LISTS ORRIS_CEF_DEFINITIONS)
        list(APPEND _check_definitions "-D${_definition}")
    endforeach()
    set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
    set(_picked "")
    foreach(_standard 17 20)
        try_compile(_compiles SOURCE_FROM_CONTENT cefheaders.cpp "${_check_source}"
                    CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${ORRIS_CEF_DIR}"
                    COMPILE_DEFINITIONS ${_check_definitions}
                    CXX_STANDARD ${_standard} CXX_STANDARD_REQUIRED ON CXX_EXTENSIONS OFF
                    OUTPUT_VARIABLE _check_output)
        if(_compiles)
            set(_picked ${_standard})
            break()
        endif()
    endforeach()
    unset(CMAKE_TRY_COMPILE_TARGET_TYPE)
    if(NOT _picked)
        message(FATAL_ERROR "include/cef_v8.h and ${ORRIS_CEF_INTERCEPTOR_HEADER} under ORRIS_CEF_DIR "
                            "(${ORRIS_CEF_DIR}) compile neither as C++17 nor as C++20:\n${_check_output}")
    endif()
    set(CMAKE_CXX_STANDARD ${_picked})
endif()
message(STATUS "C++${CMAKE_CXX_STANDARD}; the interceptor from ${ORRIS_CEF_INTERCEPTOR_HEADER}")
