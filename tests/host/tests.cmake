# The tool tests start orris-region as a separate process.
add_dependencies(host_tests orris-region)
# The host programs' command line, and on POSIX systems orris-host's channel to the region tool,
# tested directly.
target_sources(host_tests PRIVATE ${PROJECT_SOURCE_DIR}/host/commandline.cpp)
if(WIN32)
    target_link_libraries(host_tests PRIVATE shell32)
else()
    target_sources(host_tests PRIVATE ${PROJECT_SOURCE_DIR}/host/regiontoolchannel.cpp)
endif()
