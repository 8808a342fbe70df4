# Real-time safety: its own binary, because it replaces the global allocation functions.
add_executable(tessik-rt-tests
  ${CMAKE_CURRENT_LIST_DIR}/rt/RtAllocTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../common/TestMain.cpp)
target_include_directories(tessik-rt-tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/rt)
target_link_libraries(tessik-rt-tests PRIVATE tessik_core GTest::gtest)
gtest_discover_tests(tessik-rt-tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
