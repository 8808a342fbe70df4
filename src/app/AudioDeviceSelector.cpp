// The implementation of juce::AudioDeviceSelectorComponent (see the header),
// with the Linux stand-in of the Bluetooth MIDI pairing it refers to.
#include "app/AudioDeviceSelector.h"
#include <juce_audio_utils/gui/juce_BluetoothMidiDevicePairingDialogue.h>
#include <juce_audio_utils/native/juce_linux_BluetoothMidiDevicePairingDialogue.cpp>
#include <juce_audio_utils/gui/juce_AudioDeviceSelectorComponent.cpp>
