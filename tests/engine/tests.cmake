# Real-time safety: its own binary, because it replaces the global allocation functions.
add_executable(tessik-rt-tests
  ${CMAKE_CURRENT_LIST_DIR}/rt/RtAllocTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../common/TestMain.cpp)
target_include_directories(tessik-rt-tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/rt)
target_link_libraries(tessik-rt-tests PRIVATE tessik_core GTest::gtest tessik_runs_message_loop)
gtest_discover_tests(tessik-rt-tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)

# The threading tests alone, for scripts/tsan-tests: instrumenting the whole
# test binary costs minutes. Not registered with ctest; tessik-tests runs them.
add_executable(tessik-threading-tests EXCLUDE_FROM_ALL
  ${CMAKE_CURRENT_LIST_DIR}/ThreadingTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../common/TestMain.cpp)
target_include_directories(tessik-threading-tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(tessik-threading-tests PRIVATE tessik_core GTest::gtest tessik_runs_message_loop)

# A plugin binary that crashes or hangs when loaded, for the scanner tests.
add_library(tessik-broken-lv2 MODULE ${CMAKE_CURRENT_LIST_DIR}/plugins/BrokenLv2.c)
set_target_properties(tessik-broken-lv2 PROPERTIES PREFIX "" C_VISIBILITY_PRESET hidden)
add_dependencies(tessik-tests tessik-broken-lv2 tessik-plugin-scan)
target_compile_definitions(tessik-tests PRIVATE
  TESSIK_BROKEN_LV2="$<TARGET_FILE:tessik-broken-lv2>"
  TESSIK_PLUGIN_SCANNER="$<TARGET_FILE:tessik-plugin-scan>")
