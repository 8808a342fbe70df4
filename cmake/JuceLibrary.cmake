# The JUCE modules compile once into one static library that every binary links.
add_library(tessik_juce STATIC)
target_link_libraries(tessik_juce
  PRIVATE
    juce::juce_core juce::juce_events juce::juce_data_structures
    juce::juce_audio_basics juce::juce_audio_formats juce::juce_audio_devices
    juce::juce_dsp juce::juce_graphics juce::juce_gui_basics juce::juce_gui_extra
  PUBLIC
    juce::juce_recommended_config_flags
    PkgConfig::CODECS)
target_compile_definitions(tessik_juce PUBLIC
  JUCE_WEB_BROWSER=0
  JUCE_USE_CURL=0
  JUCE_USE_MP3AUDIOFORMAT=1
  JUCE_MODAL_LOOPS_PERMITTED=1
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_JACK=1
  JUCE_ALSA=1
  JUCE_STANDALONE_APPLICATION=1
  JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
  JUCE_APPLICATION_NAME_STRING="Tessik"
  JUCE_APPLICATION_VERSION_STRING="${PROJECT_VERSION}")
# Consumers see the module headers and the module definitions of the library.
target_include_directories(tessik_juce INTERFACE
  $<TARGET_PROPERTY:tessik_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(tessik_juce INTERFACE
  $<TARGET_PROPERTY:tessik_juce,COMPILE_DEFINITIONS>)
target_compile_options(tessik_juce PRIVATE -w)
set_target_properties(tessik_juce PROPERTIES UNITY_BUILD OFF)
