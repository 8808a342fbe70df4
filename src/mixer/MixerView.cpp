#include "mixer/MixerView.h"
#include "model/ProjectModel.h"
#include "engine/AudioEngine.h"

MixerView::MixerView (ProjectModel& m, AudioEngine& e) : model (m), engine (e) {}
MixerView::~MixerView() { stopTimer(); }
void MixerView::rebuildStrips() {}
void MixerView::timerCallback() {}
void MixerView::paint (juce::Graphics&) {}
void MixerView::resized() {}
void MixerView::visibilityChanged() {}
