#include "mixer/FxRackView.h"
#include "model/ProjectModel.h"

FxRackView::FxRackView (ProjectModel& m) : model (m) {}
FxRackView::~FxRackView() {}
void FxRackView::refreshTracks() {}
void FxRackView::setActiveTrack (int trackId) { activeTrack = trackId; }
void FxRackView::rebuildChain() {}
void FxRackView::paint (juce::Graphics&) {}
void FxRackView::resized() {}
