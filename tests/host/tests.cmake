# The tool tests start orris-region as a separate process.
add_dependencies(host_tests orris-region)
