#include "melody/ui/MelodyList.h"
#include "model/ProjectModel.h"

MelodyList::MelodyList (ProjectModel& m) : model (m) {}
MelodyList::~MelodyList() {}
void MelodyList::refresh() {}
void MelodyList::setSelectedClip (int id) { selectedClip = id; }
juce::String MelodyList::ago (juce::int64 ms) { return ago (ms, juce::Time::currentTimeMillis()); }
juce::String MelodyList::ago (juce::int64, juce::int64) { return {}; }
void MelodyList::paint (juce::Graphics&) {}
void MelodyList::resized() {}
