#include "mixer/FxUnitPanel.h"
#include "model/ProjectModel.h"

FxUnitPanel::FxUnitPanel (ProjectModel& m, int t, int i) : model (m), trackId (t), index (i) {}
FxUnitPanel::~FxUnitPanel() {}
std::vector<FxUnitPanel::ParamDef> FxUnitPanel::paramsFor (const juce::String&) { return {}; }
juce::String FxUnitPanel::prettyType (const juce::String&) { return {}; }
void FxUnitPanel::rebuildControls() {}
void FxUnitPanel::paint (juce::Graphics&) {}
void FxUnitPanel::resized() {}
