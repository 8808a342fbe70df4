# The JUCE modules compile once into one static library that every binary links.
add_library(tessik_juce STATIC)
target_link_libraries(tessik_juce
  PRIVATE
    juce::juce_core juce::juce_events juce::juce_data_structures
    juce::juce_audio_basics juce::juce_audio_formats juce::juce_audio_devices
    juce::juce_audio_processors juce::juce_audio_utils
    juce::juce_dsp juce::juce_graphics juce::juce_gui_basics juce::juce_gui_extra
  PUBLIC
    juce::juce_recommended_config_flags
    PkgConfig::CODECS)
target_compile_definitions(tessik_juce PUBLIC
  JUCE_WEB_BROWSER=0
  JUCE_USE_CURL=0
  JUCE_USE_MP3AUDIOFORMAT=1
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_JACK=1
  JUCE_ALSA=1
  JUCE_PLUGINHOST_LV2=1
  JUCE_PLUGINHOST_VST3=1
  JUCE_PLUGINHOST_LADSPA=1
  JUCE_STANDALONE_APPLICATION=1
  JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
  JUCE_APPLICATION_NAME_STRING="Tessik"
  JUCE_APPLICATION_VERSION_STRING="${PROJECT_VERSION}")
# The library itself keeps the modal-loop entry points, so tests can run the
# message loop (runDispatchLoopUntil). Our own code compiles without them (see
# tessik_no_modal_loops below), so the compiler refuses any modal loop there.
target_compile_definitions(tessik_juce PRIVATE JUCE_MODAL_LOOPS_PERMITTED=1)
# Consumers see the module headers and the module definitions of the library.
target_include_directories(tessik_juce INTERFACE
  $<TARGET_PROPERTY:tessik_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(tessik_juce INTERFACE
  "$<FILTER:$<TARGET_PROPERTY:tessik_juce,COMPILE_DEFINITIONS>,EXCLUDE,^JUCE_MODAL_LOOPS_PERMITTED>")
target_compile_options(tessik_juce PRIVATE -w)
set_target_properties(tessik_juce PROPERTIES UNITY_BUILD OFF)
# The LV2 and VST3 hosts load plugins with dlopen.
target_link_libraries(tessik_juce PUBLIC ${CMAKE_DL_LIBS})

# Application code and the command-line tool: no modal loops.
add_library(tessik_no_modal_loops INTERFACE)
target_compile_definitions(tessik_no_modal_loops INTERFACE JUCE_MODAL_LOOPS_PERMITTED=0)
# Tests, benchmarks and the command-line tool run the message loop themselves.
add_library(tessik_runs_message_loop INTERFACE)
target_compile_definitions(tessik_runs_message_loop INTERFACE JUCE_MODAL_LOOPS_PERMITTED=1)
