# The stress tests start the writer probe as another process.
add_dependencies(stress_tests stresswriter_probe)
target_include_directories(stresswriter_probe PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_include_directories(stress_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
