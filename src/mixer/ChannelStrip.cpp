#include "mixer/ChannelStrip.h"
#include "model/ProjectModel.h"
#include "engine/AudioEngine.h"

ChannelStrip::ChannelStrip (ProjectModel& m, AudioEngine& e, int id, bool isMaster)
    : model (m), engine (e), trackId (id), master (isMaster) {}
ChannelStrip::~ChannelStrip() {}
void ChannelStrip::refresh() {}
juce::ValueTree ChannelStrip::getNode() const { return master ? model.getMaster() : model.findTrack (trackId); }
double ChannelStrip::getNodeDb (const juce::Identifier&) const { return 0.0; }
void ChannelStrip::setEq (int, double) {}
void ChannelStrip::setMidFreq (double) {}
bool ChannelStrip::updateMeter() { return false; }
void ChannelStrip::paint (juce::Graphics&) {}
void ChannelStrip::resized() {}
