# The entry tests start the probe and read the shared library's symbol table.
if(TARGET entrypoint_probe)
    add_dependencies(entry_tests entrypoint_probe orrisauth)
endif()
