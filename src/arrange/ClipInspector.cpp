#include "arrange/ClipInspector.h"
#include "model/ProjectModel.h"

ClipInspector::ClipInspector (ProjectModel& m) : model (m) {}
ClipInspector::~ClipInspector() {}
void ClipInspector::setClip (int id) { clipId = id; }
void ClipInspector::reload() {}
double ClipInspector::gainToSliderDb (double) { return 0.0; }
double ClipInspector::sliderDbToGain (double) { return 1.0; }
void ClipInspector::paint (juce::Graphics&) {}
void ClipInspector::resized() {}
