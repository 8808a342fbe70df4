#include "mixer/LevelMeter.h"

void LevelMeter::setLevel (float newLevel) { level = juce::jlimit (0.0f, 1.0f, newLevel); }
void LevelMeter::paint (juce::Graphics&) {}
