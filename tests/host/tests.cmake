# The tool tests start orris-region as a separate process.
add_dependencies(host_tests orris-region)
# The inspection tests start orris-inspect and scan its output with the secrets tests' scanner.
add_dependencies(host_tests orris-inspect)
target_sources(host_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/secrets/secretscan.cpp)
