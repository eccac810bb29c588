# The tool tests start orris-region as a separate process.
add_dependencies(host_tests orris-region)
# The inspection tests start orris-inspect and scan its output with the secrets tests' scanner.
add_dependencies(host_tests orris-inspect)
# Every host program's --version names the project's version. orris-host, the renderer side, is
# not built beside the engine-free programs (it would pair their OpenSSL with the engine's).
if(NOT ORRIS_ENGINE_FREE_TESTS_ONLY)
    add_dependencies(host_tests orris-host)
    target_compile_definitions(host_tests PRIVATE ORRIS_TEST_PAGE_HOST=1)
endif()
target_compile_definitions(host_tests PRIVATE ORRIS_TEST_VERSION="${PROJECT_VERSION}")
target_sources(host_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/secrets/secretscan.cpp)
# The host programs' command line, orris-host's channel to the region tool and orris-inspect's
# reports, tested directly.
target_sources(host_tests PRIVATE ${PROJECT_SOURCE_DIR}/host/commandline.cpp
                                  ${PROJECT_SOURCE_DIR}/host/regiontoolchannel.cpp
                                  ${PROJECT_SOURCE_DIR}/host/supportfindings.cpp)
if(WIN32)
    target_sources(host_tests PRIVATE ${PROJECT_SOURCE_DIR}/host/regiontoolchannel_win.cpp)
    target_link_libraries(host_tests PRIVATE shell32)
else()
    target_sources(host_tests PRIVATE ${PROJECT_SOURCE_DIR}/host/regiontoolchannel_posix.cpp)
endif()
