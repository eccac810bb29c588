# The fault-injection harness: the program interposes the allocators (faultinjection.cpp) and the
# regions' system calls (systemcalls.cpp), and wraps every OpenSSL function the built library calls
# (opensslwraps.cpp), listed at build time from the library's archives by nm
# (libraryimports.cmake). The layer marks its own work through
# platform/src/faulthook.h, whose hook this program exports. Without the harness
# (ORRIS_FAULT_HARNESS, tests/CMakeLists.txt) the program needs nothing of this.
if(NOT ORRIS_FAULT_HARNESS)
    return()
endif()
set(_faults_inc ${CMAKE_CURRENT_BINARY_DIR}/faults/opensslwraps.inc)
set(_faults_rsp ${CMAKE_CURRENT_BINARY_DIR}/faults/opensslwraps.rsp)
set(_faults_ipc ${CMAKE_CURRENT_BINARY_DIR}/faults/ipcimports.inc)
get_target_property(_faults_qtcore Qt5::Core LOCATION)
set(_faults_archives $<TARGET_FILE:orriscore> $<TARGET_FILE:orris_hostlib>)
add_custom_command(
    OUTPUT ${_faults_inc} ${_faults_rsp} ${_faults_ipc}
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} "-DARCHIVES=${_faults_archives}"
            -DCRYPTO=${OPENSSL_CRYPTO_LIBRARY} -DQTCORE=${_faults_qtcore}
            -DOUT_INC=${_faults_inc} -DOUT_RSP=${_faults_rsp} -DOUT_IPC=${_faults_ipc}
            -P ${CMAKE_CURRENT_LIST_DIR}/libraryimports.cmake
    DEPENDS orriscore orris_hostlib ${CMAKE_CURRENT_LIST_DIR}/libraryimports.cmake
    COMMENT "Listing the OpenSSL and System V functions the library calls"
    VERBATIM)
add_custom_target(faults_openssl_imports DEPENDS ${_faults_inc} ${_faults_rsp} ${_faults_ipc})
target_sources(faults_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/faultinjection.cpp
                                    ${CMAKE_CURRENT_LIST_DIR}/opensslwraps.cpp
                                    ${CMAKE_CURRENT_LIST_DIR}/openssltable.cpp
                                    ${CMAKE_CURRENT_LIST_DIR}/systemcalls.cpp
                                    ${CMAKE_SOURCE_DIR}/tests/crypto/cryptotestsupport.cpp)
add_dependencies(faults_tests faults_openssl_imports)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/opensslwraps.cpp PROPERTIES
    OBJECT_DEPENDS ${_faults_inc})
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/systemcalls.cpp PROPERTIES
    OBJECT_DEPENDS ${_faults_ipc})
target_include_directories(faults_tests PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/faults)
target_link_options(faults_tests PRIVATE "@${_faults_rsp}")
set_target_properties(faults_tests PROPERTIES ENABLE_EXPORTS ON LINK_DEPENDS ${_faults_rsp})
target_link_libraries(faults_tests PRIVATE ${CMAKE_DL_LIBS})
if(NOT ORRIS_ENGINE_FREE_TESTS_ONLY)
    target_compile_definitions(faults_tests PRIVATE ORRIS_FAULTS_PAGES=1)
endif()
