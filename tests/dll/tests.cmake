# The PE reader of the table tests.
target_sources(dll_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/peimage.cpp)
# The loader probe links no test support (which brings the library's code and the layer's
# libcef.dll): it makes its page through the same delay-import library as orrisauth.dll, so that
# nothing but the DLL's own first script-API call can load libcef.dll before the probe looks.
add_executable(loader_probe ${CMAKE_CURRENT_LIST_DIR}/loader.cpp)
target_include_directories(loader_probe PRIVATE ${CMAKE_SOURCE_DIR}/platform/cef
                                                ${CMAKE_SOURCE_DIR}/platform/page)
target_link_libraries(loader_probe PRIVATE "${ORRIS_CEF_DELAYLIB}" delayimp orris_build_flags)
target_compile_definitions(loader_probe PRIVATE ${ORRIS_CEF_DEFINITIONS})
add_dependencies(loader_probe orris_cef_delaylib)
add_dependencies(dll_tests loader_probe orrisauth orris_cef_runtime)
