# Deployment values shared with the host process: the four region values and the key passphrase.
# They come from a deployment file (ORRIS_DEPLOYMENT_FILE, a CMake script that sets the ORRIS_* variables
# below) or from the cache variables themselves, which are taken out of the cache and kept in the build
# tree's private values file. When none is given, fresh random values are generated once into that file.
# Configure says which source it used; values are never printed.

set(_orris_deploy_vars
    ORRIS_SETTINGS_REGION_VALUE
    ORRIS_SYNC_REGION_VALUE
    ORRIS_KEYPAIR_REGION_NAME
    ORRIS_KEYPAIR_CIPHER_KEY
    ORRIS_KEY_PASSPHRASE)

set(ORRIS_DEPLOYMENT_FILE "" CACHE FILEPATH "CMake script that sets the ORRIS_* deployment values")

# 36 characters from a 64-letter alphabet, drawn from the system's random source.
function(_orris_random_value out)
    set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_")
    set(value "")
    if(EXISTS /dev/urandom)
        file(READ /dev/urandom hex LIMIT 36 HEX)
        foreach(i RANGE 0 35)
            math(EXPR at "${i} * 2")
            string(SUBSTRING "${hex}" ${at} 2 byte)
            math(EXPR idx "0x${byte} % 64")
            string(SUBSTRING "${alphabet}" ${idx} 1 ch)
            string(APPEND value "${ch}")
        endforeach()
    else()
        string(RANDOM LENGTH 36 ALPHABET "${alphabet}" value)
    endif()
    set(${out} "${value}" PARENT_SCOPE)
endfunction()

# How a value is written in a deployment file (docs/security.md, "The deployment file's form"),
# named by every refusal of one.
string(CONCAT _orris_file_rule
    "In the deployment file write each value as one quoted argument, set(NAME \"...\"), with \\\" "
    "for \", \\\\ for \\ and \\$ for $ (an unescaped $ before { reads a variable, and \\; stays "
    "two bytes, \\ and ;), or as a bracket argument, set(NAME [==[...]==]) with more = than any ]=] "
    "in the value, which takes every character as it stands; see docs/security.md.")
set(_orris_value_rule "")

function(_orris_check_value name value)
    string(LENGTH "${value}" len)
    if(NOT len EQUAL 36 OR NOT "${value}" MATCHES "^[ -~]+$")
        message(FATAL_ERROR
            "orrisauth: deployment value ${name} must be exactly 36 one-byte (printable ASCII) characters; "
            "the value given has ${len} bytes or other characters. ${_orris_value_rule}")
    endif()
endfunction()

# Everything below derives the values (the generated files, the object file and every program
# that links the library), so the build tree is its owner's alone, and so is its deployment folder
# should the tree be opened up later.
set(_orris_deploy_dir "${CMAKE_BINARY_DIR}/deployment")
file(MAKE_DIRECTORY "${_orris_deploy_dir}")
file(CHMOD "${CMAKE_BINARY_DIR}" "${_orris_deploy_dir}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

# Writes a file that only its owner may read, with no moment in which others could.
function(_orris_write_private path content)
    file(WRITE "${path}.tmp" "")
    file(CHMOD "${path}.tmp" PERMISSIONS OWNER_READ OWNER_WRITE)
    file(APPEND "${path}.tmp" "${content}")
    file(RENAME "${path}.tmp" "${path}")
endfunction()

# Values given with -D would stay in CMakeCache.txt (readable, and kept between runs): take them
# out of the cache at once and keep them in the private values file instead.
set(_orris_given "")
foreach(v IN LISTS _orris_deploy_vars)
    if(DEFINED CACHE{${v}})
        set(_orris_given_${v} "$CACHE{${v}}")
        if(NOT "$CACHE{${v}}" STREQUAL "")
            list(APPEND _orris_given ${v})
        endif()
        unset(${v} CACHE)
    endif()
endforeach()
list(LENGTH _orris_given _orris_given_count)
list(LENGTH _orris_deploy_vars _orris_count)

set(_orris_values_file "${_orris_deploy_dir}/values.cmake")
if(ORRIS_DEPLOYMENT_FILE)
    if(_orris_given_count GREATER 0)
        message(FATAL_ERROR "orrisauth: deployment values given both as cache variables and in "
                            "ORRIS_DEPLOYMENT_FILE; give them in the deployment file only")
    endif()
    if(NOT EXISTS "${ORRIS_DEPLOYMENT_FILE}")
        message(FATAL_ERROR "orrisauth: ORRIS_DEPLOYMENT_FILE ${ORRIS_DEPLOYMENT_FILE} does not exist")
    endif()
    set(_orris_value_rule "${_orris_file_rule}")
    # CMake reports a file it cannot read (an unescaped quote, an unknown escape such as \q) with
    # the text around the fault, which is a value: read it in a child first, its output kept back.
    # A file that does not read is refused before this configure includes it.
    execute_process(
        COMMAND "${CMAKE_COMMAND}" -Werror=dev -DORRIS_DEPLOYMENT_FILE=${ORRIS_DEPLOYMENT_FILE}
                -P "${CMAKE_CURRENT_LIST_DIR}/DeploymentFileCheck.cmake"
        RESULT_VARIABLE _orris_file_rc OUTPUT_VARIABLE _orris_file_out ERROR_VARIABLE _orris_file_out)
    # Arguments run together (set(NAME "a"b"c")) are only a warning to CMake, and so is an unknown
    # escape under old policies: any warning counts.
    if(NOT _orris_file_rc EQUAL 0 OR _orris_file_out MATCHES "CMake (Error|Warning)")
        # Only the line number of CMake's report is passed on.
        string(REGEX MATCH " at [^\n]*:([0-9]+)[: ]" _orris_line "${_orris_file_out}")
        set(_orris_where "")
        if(_orris_line)
            set(_orris_where " (line ${CMAKE_MATCH_1})")
        endif()
        message(FATAL_ERROR "orrisauth: the deployment file ${ORRIS_DEPLOYMENT_FILE} is not a well-formed "
                            "CMake script${_orris_where}; CMake's report is not shown, as it quotes the "
                            "file. ${_orris_file_rule}")
    endif()
    unset(_orris_file_out)
    include("${ORRIS_DEPLOYMENT_FILE}")
    # Values kept from an earlier configure of this tree must not outlive the switch to a file.
    file(REMOVE "${_orris_values_file}")
    message(STATUS "orrisauth: deployment values from the deployment file ${ORRIS_DEPLOYMENT_FILE}")
elseif(_orris_given_count GREATER 0)
    if(NOT _orris_given_count EQUAL _orris_count)
        message(FATAL_ERROR "orrisauth: give all five deployment values (${_orris_deploy_vars}) or "
                            "none; better, in a deployment file (ORRIS_DEPLOYMENT_FILE, see docs/security.md). "
                            "The values given were not kept.")
    endif()
    set(content "# Deployment values given as cache variables; kept here, not in CMakeCache.txt.\n")
    string(APPEND content "set(_orris_values_origin \"cache variables\")\n")
    foreach(v IN LISTS _orris_deploy_vars)
        _orris_check_value(${v} "${_orris_given_${v}}")
        set(${v} "${_orris_given_${v}}")
        # A quoted argument, as in a deployment file; backslash, quote and $ escaped so that any
        # printable character comes back as it was.
        string(REPLACE "\\" "\\\\" quoted "${${v}}")
        string(REPLACE "\"" "\\\"" quoted "${quoted}")
        string(REPLACE "$" "\\$" quoted "${quoted}")
        string(APPEND content "set(${v} \"${quoted}\")\n")
    endforeach()
    _orris_write_private("${_orris_values_file}" "${content}")
    message(STATUS "orrisauth: deployment values from cache variables (taken out of the cache, kept "
                   "in ${_orris_values_file})")
else()
    set(_orris_values_origin "generated")
    if(NOT EXISTS "${_orris_values_file}")
        set(content "# Generated deployment values for this build tree only. Keep private.\n")
        string(APPEND content "set(_orris_values_origin \"generated\")\n")
        foreach(v IN LISTS _orris_deploy_vars)
            _orris_random_value(r)
            string(APPEND content "set(${v} \"${r}\")\n")
        endforeach()
        _orris_write_private("${_orris_values_file}" "${content}")
        include("${_orris_values_file}")
        message(STATUS "orrisauth: no deployment values given; generated fresh random values into "
                       "${_orris_values_file}")
    else()
        # Kept by an earlier configure of this tree: generated, or given as cache variables then.
        file(CHMOD "${_orris_values_file}" PERMISSIONS OWNER_READ OWNER_WRITE)
        include("${_orris_values_file}")
        message(STATUS "orrisauth: deployment values (${_orris_values_origin}) kept earlier in "
                       "${_orris_values_file}")
    endif()
endif()

foreach(v IN LISTS _orris_deploy_vars)
    _orris_check_value(${v} "${${v}}")
endforeach()

# The values go into the binary masked with a random pad, so they do not show up as plain strings.
function(_orris_masked_bytes value pad out)
    set(bytes "")
    string(LENGTH "${value}" len)
    math(EXPR last "${len} - 1")
    foreach(i RANGE 0 ${last})
        string(SUBSTRING "${value}" ${i} 1 ch)
        string(HEX "${ch}" chhex)
        math(EXPR at "${i} * 2")
        string(SUBSTRING "${pad}" ${at} 2 padhex)
        math(EXPR m "0x${chhex} ^ 0x${padhex}" OUTPUT_FORMAT HEXADECIMAL)
        string(APPEND bytes "${m}, ")
    endforeach()
    set(${out} "${bytes}" PARENT_SCOPE)
endfunction()

set(_orris_pad_file "${_orris_deploy_dir}/pad.hex")
if(NOT EXISTS "${_orris_pad_file}")
    if(EXISTS /dev/urandom)
        file(READ /dev/urandom _pad LIMIT 36 HEX)
    else()
        string(RANDOM LENGTH 72 ALPHABET "0123456789abcdef" _pad)
    endif()
    _orris_write_private("${_orris_pad_file}" "${_pad}")
endif()
file(CHMOD "${_orris_pad_file}" PERMISSIONS OWNER_READ OWNER_WRITE)
file(READ "${_orris_pad_file}" ORRIS_PAD)
string(STRIP "${ORRIS_PAD}" ORRIS_PAD)
set(_pad_bytes "")
foreach(i RANGE 0 35)
    math(EXPR at "${i} * 2")
    string(SUBSTRING "${ORRIS_PAD}" ${at} 2 b)
    string(APPEND _pad_bytes "0x${b}, ")
endforeach()
set(ORRIS_PAD_BYTES "${_pad_bytes}")
_orris_masked_bytes("${ORRIS_SETTINGS_REGION_VALUE}" "${ORRIS_PAD}" ORRIS_SETTINGS_MASKED)
_orris_masked_bytes("${ORRIS_SYNC_REGION_VALUE}" "${ORRIS_PAD}" ORRIS_SYNC_MASKED)
_orris_masked_bytes("${ORRIS_KEYPAIR_REGION_NAME}" "${ORRIS_PAD}" ORRIS_KEYPAIR_NAME_MASKED)
_orris_masked_bytes("${ORRIS_KEYPAIR_CIPHER_KEY}" "${ORRIS_PAD}" ORRIS_KEYPAIR_KEY_MASKED)
_orris_masked_bytes("${ORRIS_KEY_PASSPHRASE}" "${ORRIS_PAD}" ORRIS_PASSPHRASE_MASKED)

set(ORRIS_DEPLOYMENT_SOURCE "${_orris_deploy_dir}/deploymentvalues_data.cpp")
# Made in place with the owner's permissions only; configure_file would copy the template's mode.
file(READ "${CMAKE_CURRENT_LIST_DIR}/deploymentvalues_data.cpp.in" _orris_template)
string(CONFIGURE "${_orris_template}" _orris_data @ONLY)
set(_orris_old_data "")
if(EXISTS "${ORRIS_DEPLOYMENT_SOURCE}")
    file(READ "${ORRIS_DEPLOYMENT_SOURCE}" _orris_old_data)
endif()
# Rewritten only when it changes, so a reconfigure does not rebuild the library.
if(NOT _orris_old_data STREQUAL _orris_data)
    _orris_write_private("${ORRIS_DEPLOYMENT_SOURCE}" "${_orris_data}")
endif()
file(CHMOD "${ORRIS_DEPLOYMENT_SOURCE}" PERMISSIONS OWNER_READ OWNER_WRITE)
# It is compiled without debug information (the top-level CMakeLists.txt says so for every folder
# that builds it): its DWARF would name the pad and the masked values.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${CMAKE_CURRENT_LIST_DIR}/deploymentvalues_data.cpp.in")
unset(_orris_template)
unset(_orris_data)
unset(_orris_old_data)
foreach(v IN LISTS _orris_deploy_vars)
    unset(${v})
endforeach()
