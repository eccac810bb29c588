# The value conversion once more with all text through UTF-8 (ORRIS_TEXT_THROUGH_UTF8), the path a
# CefString whose units are not 16-bit takes: the same tests must hold on it. The program's own copy
# of the conversion defines every symbol of orriscore's, so the linker takes that one.
add_executable(valueconversion_utf8_tests ${CMAKE_CURRENT_LIST_DIR}/valueconversion_test.cpp
                                          ${CMAKE_SOURCE_DIR}/src/bridge/valueconversion.cpp)
target_compile_definitions(valueconversion_utf8_tests PRIVATE ORRIS_TEXT_THROUGH_UTF8)
target_link_libraries(valueconversion_utf8_tests PRIVATE orris_testsupport orris_build_flags)
orris_discover_tests(valueconversion_utf8_tests bridge TEST_PREFIX Utf8Only.)
