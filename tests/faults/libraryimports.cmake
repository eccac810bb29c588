# Writes what the built library calls, read with nm at build time so that a new call is covered
# without an edit:
# - OUT_INC and OUT_RSP: the OpenSSL functions, the undefined symbols of its archives that
#   libcrypto defines (one ORRIS_OPENSSL_WRAP(name) each, for opensslwraps.cpp; the linker's --wrap
#   options for them);
# - OUT_IPC: the System V IPC functions (ftok, sem*, shm*) that its archives and Qt Core (QTCORE,
#   which makes the regions' segments and locks) import, one ORRIS_IPC_IMPORT(name) each.
#   cmake -DNM=... -DARCHIVES="a;b" -DCRYPTO=libcrypto.{so,a} -DQTCORE=libQt5Core.so
#         -DOUT_INC=... -DOUT_RSP=... -DOUT_IPC=... -P this
cmake_policy(VERSION 3.25)
foreach(var NM ARCHIVES CRYPTO QTCORE OUT_INC OUT_RSP OUT_IPC)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "libraryimports.cmake: ${var} is not set")
    endif()
endforeach()

function(symbols out)
    execute_process(COMMAND ${NM} ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE rc ERROR_QUIET)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${NM} ${ARGN} failed (${rc})")
    endif()
    string(REGEX MATCHALL "[^\n]+" lines "${text}")
    set(names "")
    foreach(line IN LISTS lines)
        # posix format: NAME TYPE [VALUE SIZE]; archive member headers end in ":" or "]:".
        if(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)(@[^ ]*)? ([A-Za-z])( |$)")
            list(APPEND names "${CMAKE_MATCH_1}")
        endif()
    endforeach()
    list(REMOVE_DUPLICATES names)
    set(${out} "${names}" PARENT_SCOPE)
endfunction()

symbols(undefined --format=posix --undefined-only ${ARCHIVES})
if(CRYPTO MATCHES "\\.a$")
    symbols(defined --format=posix --defined-only --extern-only ${CRYPTO})
else()
    symbols(defined --format=posix --defined-only --dynamic ${CRYPTO})
endif()

set(imports "")
foreach(name IN LISTS undefined)
    if(name IN_LIST defined)
        list(APPEND imports ${name})
    endif()
endforeach()
list(SORT imports)
list(LENGTH imports count)
if(count EQUAL 0)
    message(FATAL_ERROR "libraryimports.cmake: no OpenSSL function found in ${ARCHIVES}")
endif()

symbols(qtUndefined --format=posix --undefined-only --dynamic ${QTCORE})
set(ipc "")
foreach(name IN LISTS undefined qtUndefined)
    if(name MATCHES "^(ftok|sem[a-z]+|shm[a-z]+)$")
        list(APPEND ipc ${name})
    endif()
endforeach()
list(REMOVE_DUPLICATES ipc)
list(SORT ipc)
set(ipcText "")
foreach(name IN LISTS ipc)
    string(APPEND ipcText "ORRIS_IPC_IMPORT(${name})\n")
endforeach()

set(inc "// Written by tests/faults/libraryimports.cmake from the built library's imports.\n")
set(rsp "")
foreach(name IN LISTS imports)
    string(APPEND inc "ORRIS_OPENSSL_WRAP(${name})\n")
    string(APPEND rsp "-Wl,--wrap=${name}\n")
endforeach()
# Only rewritten when the list changed, so an unchanged library relinks nothing.
foreach(pair "OUT_INC;inc" "OUT_RSP;rsp" "OUT_IPC;ipcText")
    list(GET pair 0 file_var)
    list(GET pair 1 text_var)
    set(old "")
    if(EXISTS "${${file_var}}")
        file(READ "${${file_var}}" old)
    endif()
    if(NOT old STREQUAL "${${text_var}}")
        file(WRITE "${${file_var}}" "${${text_var}}")
    endif()
endforeach()
