# Fuzz target for project loading. Only in a clang build configured with
# TESSIK_FUZZ=ON and -fsanitize=address,fuzzer-no-link for everything (so the
# JUCE library is instrumented too); scripts/fuzz-model sets that up.
if(TESSIK_FUZZ)
  add_executable(tessik-model-fuzz ${CMAKE_CURRENT_LIST_DIR}/fuzz/ProjectLoadFuzzer.cpp)
  target_include_directories(tessik-model-fuzz PRIVATE ${TESTS_DIR})
  target_link_libraries(tessik-model-fuzz PRIVATE tessik_core tessik_runs_message_loop)
  target_compile_options(tessik-model-fuzz PRIVATE -fsanitize=fuzzer,address)
  target_link_options(tessik-model-fuzz PRIVATE -fsanitize=fuzzer,address)
endif()
