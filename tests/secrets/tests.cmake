# The secret set and its scanner, and the page survey the page tests and the silence probe run.
target_sources(secrets_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/secretscan.cpp)
target_sources(secrets_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/pagesurvey.cpp)
# Windows builds the page survey only (the memory scan and the silence check need Linux).
if(ORRIS_WIN32_CROSS)
    return()
endif()
# The silence and residue probes load the shared library with orris-host's loader.
target_sources(silence_probe PRIVATE ${PROJECT_SOURCE_DIR}/host/libraryloader.cpp)
target_link_libraries(silence_probe PRIVATE ${CMAKE_DL_LIBS})
# The residue test reads another process's memory; its renderer loads the library itself.
target_sources(secrets_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/processmemory.cpp)
target_sources(residue_probe PRIVATE ${CMAKE_CURRENT_LIST_DIR}/residue_freewatch.cpp
                                     ${PROJECT_SOURCE_DIR}/host/libraryloader.cpp)
target_link_libraries(residue_probe PRIVATE ${CMAKE_DL_LIBS})
# Bound at start, as a browser's renderer is: a lazy binding saves the vector registers on the stack
# (the dynamic linker's resolver does), and they may still hold the last AES key that was set up.
target_link_options(residue_probe PRIVATE -Wl,-z,now)
