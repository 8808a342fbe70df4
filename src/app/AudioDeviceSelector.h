#pragma once

// JUCE's audio device selector lives in juce_audio_utils, a module the rest of
// Tessik does not build (it would bring in the plug-in host). Its selector is
// self-contained: this header declares it, AudioDeviceSelector.cpp compiles it.
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_extra/juce_gui_extra.h>
#include <juce_audio_utils/gui/juce_AudioDeviceSelectorComponent.h>
