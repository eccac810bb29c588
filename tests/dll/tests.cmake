# The loader probe makes its page through the same delay-import library as orrisauth.dll, so that
# nothing but the DLL's own first script-API call can load libcef.dll before the probe looks.
target_sources(dll_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/peimage.cpp)
target_include_directories(loader_probe PRIVATE ${CMAKE_SOURCE_DIR}/platform/page)
target_link_libraries(loader_probe PRIVATE "${ORRIS_CEF_DELAYLIB}" delayimp)
add_dependencies(loader_probe orris_cef_delaylib)
add_dependencies(dll_tests loader_probe orrisauth)
