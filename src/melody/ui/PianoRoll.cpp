#include "melody/ui/PianoRoll.h"
#include "model/ProjectModel.h"

PianoRoll::PianoRoll (ProjectModel& m) : model (m) {}
PianoRoll::~PianoRoll() {}
void PianoRoll::setClip (int id) { clipId = id; }
void PianoRoll::refresh() {}
juce::String PianoRoll::currentPreset() const { return "piano"; }
int PianoRoll::pitchClassForKey (const juce::String&) { return -1; }
juce::String PianoRoll::noteName (int) { return {}; }
double PianoRoll::beatToX (const Layout&, double) { return 0.0; }
double PianoRoll::xToBeat (const Layout&, double) { return 0.0; }
double PianoRoll::pitchToY (const Layout&, int) { return 0.0; }
int PianoRoll::yToPitch (const Layout&, double) { return 0; }
double PianoRoll::snap (double beat) { return beat; }
bool PianoRoll::computeLayout (Layout&) const { return false; }
int PianoRoll::noteAt (const Layout&, double, double) const { return -1; }
void PianoRoll::paint (juce::Graphics&) {}
void PianoRoll::resized() {}
void PianoRoll::mouseDown (const juce::MouseEvent&) {}
void PianoRoll::mouseDrag (const juce::MouseEvent&) {}
void PianoRoll::mouseUp (const juce::MouseEvent&) {}
void PianoRoll::mouseDoubleClick (const juce::MouseEvent&) {}
