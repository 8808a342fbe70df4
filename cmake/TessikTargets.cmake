# tessik_core: everything that runs without a display (base, engine, model and
# the services: assistant logic, melody and reference tools). It must never
# include juce_gui_basics; a test checks that.
# tessik_ui: the look, the views and windows: src/look, src/arrange, src/mixer,
# src/app and any src/<subsystem>/ui folder.
set(TESSIK_SRC ${PROJECT_SOURCE_DIR}/src)

# Rooms from the bottom up; a room includes only rooms before it in this list
# (tests/common/check_rooms.sh). The headless check reads the core part.
set(TESSIK_CORE_DIRS base engine model assistant melody reference)
set(TESSIK_ROOMS base engine model "assistant melody reference" look
    "arrange mixer assistant/ui melody/ui" app)
set(TESSIK_CORE_GLOBS)
foreach(dir IN LISTS TESSIK_CORE_DIRS)
  list(APPEND TESSIK_CORE_GLOBS ${TESSIK_SRC}/${dir}/*.cpp)
endforeach()
file(GLOB TESSIK_CORE_SOURCES CONFIGURE_DEPENDS ${TESSIK_CORE_GLOBS})

file(GLOB TESSIK_UI_SOURCES CONFIGURE_DEPENDS
  ${TESSIK_SRC}/look/*.cpp
  ${TESSIK_SRC}/app/*.cpp
  ${TESSIK_SRC}/arrange/*.cpp
  ${TESSIK_SRC}/mixer/*.cpp
  ${TESSIK_SRC}/*/ui/*.cpp)
list(REMOVE_ITEM TESSIK_UI_SOURCES ${TESSIK_SRC}/app/Main.cpp)

set(TESSIK_WARNINGS -Wall -Wextra -Wno-unused-parameter $<$<CXX_COMPILER_ID:GNU>:-Wno-dangling-pointer>)

add_library(tessik_core STATIC ${TESSIK_CORE_SOURCES})
target_include_directories(tessik_core PUBLIC ${TESSIK_SRC})
target_link_libraries(tessik_core PUBLIC tessik_juce PkgConfig::RUBBERBAND Threads::Threads
  PRIVATE tessik_no_modal_loops)
target_compile_options(tessik_core PRIVATE ${TESSIK_WARNINGS})

# A program run from this build tree uses this checkout's sidecar; installed
# copies find only their own. Real paths, as the program sees itself through
# /proc/self/exe. Only this one file carries them, so other files still share
# the compiler cache between checkouts.
file(REAL_PATH ${CMAKE_BINARY_DIR} TESSIK_BUILD_TREE_REAL)
file(REAL_PATH ${PROJECT_SOURCE_DIR} TESSIK_SOURCE_TREE_REAL)
set_source_files_properties(${TESSIK_SRC}/base/SidecarClient.cpp PROPERTIES COMPILE_DEFINITIONS
  "TESSIK_BUILD_TREE=\"${TESSIK_BUILD_TREE_REAL}\";TESSIK_SOURCE_TREE=\"${TESSIK_SOURCE_TREE_REAL}\"")

add_library(tessik_ui STATIC ${TESSIK_UI_SOURCES})
target_include_directories(tessik_ui PUBLIC ${TESSIK_SRC})
target_link_libraries(tessik_ui PUBLIC tessik_core PRIVATE tessik_no_modal_loops)
target_compile_options(tessik_ui PRIVATE ${TESSIK_WARNINGS})

if(TESSIK_BUILD_APP)
  add_executable(Tessik ${TESSIK_SRC}/app/Main.cpp)
  target_link_libraries(Tessik PRIVATE tessik_ui tessik_no_modal_loops)
  target_compile_options(Tessik PRIVATE ${TESSIK_WARNINGS})
endif()

file(GLOB TESSIK_CLI_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/*.cpp)
add_executable(tessik-cli ${TESSIK_CLI_SOURCES})
target_link_libraries(tessik-cli PRIVATE tessik_core tessik_runs_message_loop)
target_compile_options(tessik-cli PRIVATE ${TESSIK_WARNINGS})

# Installed tree: bin/Tessik and bin/tessik-cli, the sidecar in share/tessik/sidecar
# (where SidecarClient looks for it beside bin/), and the desktop integration: a
# .desktop entry, the icon (the splash logo, rendered at build time) and a MIME
# type for project files.
if(TARGET Tessik)
  add_executable(tessik-icon ${PROJECT_SOURCE_DIR}/packaging/IconMain.cpp)
  target_link_libraries(tessik-icon PRIVATE tessik_ui)
  set(TESSIK_ICON_PNG ${CMAKE_BINARY_DIR}/packaging/tessik.png)
  add_custom_command(OUTPUT ${TESSIK_ICON_PNG}
    COMMAND tessik-icon ${TESSIK_ICON_PNG} 256
    DEPENDS tessik-icon
    COMMENT "Rendering the application icon")
  add_custom_target(tessik-icon-png DEPENDS ${TESSIK_ICON_PNG})
  add_dependencies(Tessik tessik-icon-png)

  install(TARGETS Tessik RUNTIME DESTINATION bin)
  install(FILES ${TESSIK_ICON_PNG} DESTINATION share/icons/hicolor/256x256/apps)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/tessik.desktop DESTINATION share/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/tessik-mime.xml DESTINATION share/mime/packages RENAME tessik.xml)
endif()
install(TARGETS tessik-cli RUNTIME DESTINATION bin)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/sidecar/ DESTINATION share/tessik/sidecar
  PATTERN "__pycache__" EXCLUDE PATTERN "tests" EXCLUDE)

# The plugin scanner: loads plugins in a process of its own, so a plugin that
# crashes or hangs takes only the scanner down (see PluginCatalog).
add_executable(tessik-plugin-scan ${PROJECT_SOURCE_DIR}/tools/scan/PluginScanMain.cpp)
target_link_libraries(tessik-plugin-scan PRIVATE tessik_core tessik_runs_message_loop)
target_compile_options(tessik-plugin-scan PRIVATE ${TESSIK_WARNINGS})
add_dependencies(tessik-cli tessik-plugin-scan)
install(TARGETS tessik-plugin-scan RUNTIME DESTINATION bin)
