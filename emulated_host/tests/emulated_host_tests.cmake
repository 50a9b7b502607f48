# The emulated host's own tests, with a small plain filter DLL to load, patch and end processes with,
# and the sample body alone under it.
# Included at the end of the top level (after GoogleTest is set up), so every path is absolute.
set(emulated_host_tests_dir ${CMAKE_CURRENT_LIST_DIR})
get_filename_component(emulated_host_root ${CMAKE_CURRENT_LIST_DIR}/../.. ABSOLUTE)

add_library(emuhost_test_filter SHARED
  ${emulated_host_tests_dir}/test_filter.cpp
  ${emulated_host_tests_dir}/test_filter.def
)
target_include_directories(emuhost_test_filter PRIVATE ${emulated_host_root})
set_target_properties(emuhost_test_filter PROPERTIES PREFIX ""
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/emulated_host/tests)
tandrel_warnings(emuhost_test_filter)

add_executable(emulated_host_tests
  ${emulated_host_tests_dir}/emulated_host_test.cpp
  ${emulated_host_tests_dir}/body_alone_test.cpp
)
target_link_libraries(emulated_host_tests PRIVATE emulated_host gtest_main)
target_compile_definitions(emulated_host_tests PRIVATE TEST_FILTER_PATH="$<TARGET_FILE:emuhost_test_filter>"
  KORVANE_PATH="$<TARGET_FILE:korvane>" KORVANE_TRACE_PATH="$<TARGET_FILE:korvane_trace>"
  KORVANE_CONST_TABLE_PATH="$<TARGET_FILE:gain_const_table>")
set_target_properties(emulated_host_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/emulated_host/tests)
tandrel_warnings(emulated_host_tests)
add_dependencies(emulated_host_tests emuhost emuhost_test_filter korvane korvane_trace gain_const_table)
add_test(NAME emulated_host_tests COMMAND emulated_host_tests)
set_tests_properties(emulated_host_tests PROPERTIES TIMEOUT 60 FAIL_REGULAR_EXPRESSION "wine: Unhandled")
