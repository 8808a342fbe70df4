#include "arrange/TimelineComponent.h"
#include "arrange/ClipComponent.h"
#include "model/ProjectModel.h"
#include "engine/AudioEngine.h"

TimelineComponent::TimelineComponent (ProjectModel& m, AudioEngine& e) : model (m), engine (e) {}
TimelineComponent::~TimelineComponent() { stopTimer(); }

double TimelineComponent::xToBeat (double x) const { return scrollBeats + x / pixelsPerBeat; }
double TimelineComponent::beatToX (double beat) const { return (beat - scrollBeats) * pixelsPerBeat; }
double TimelineComponent::snapBeat (double beat) const { return juce::jmax (0.0, beat); }
int TimelineComponent::getNumTracks() const { return model.tracks().getNumChildren(); }
int TimelineComponent::trackIdForIndex (int) const { return -1; }
juce::Colour TimelineComponent::trackColour (int) const { return juce::Colours::grey; }
double TimelineComponent::contentBeats() const { return minContentBeats; }
int TimelineComponent::contentHeight() const { return getNumTracks() * laneHeight; }

void TimelineComponent::zoom (double) {}
void TimelineComponent::scrollBy (double) {}
void TimelineComponent::scrollToBeat (double) {}
void TimelineComponent::setScrollY (double) {}
void TimelineComponent::setSnap (double beats) { snap = beats; }
void TimelineComponent::setLoopEnabled (bool) {}
void TimelineComponent::setLoopRegion (double, double) {}
bool TimelineComponent::isLoopEnabled() const { return false; }
double TimelineComponent::loopStartBeats() const { return 0.0; }
double TimelineComponent::loopEndBeats() const { return 0.0; }
void TimelineComponent::seekToX (double) {}

void TimelineComponent::selectClip (int) {}
void TimelineComponent::deselectAll() {}
void TimelineComponent::selectAllClips() {}
void TimelineComponent::splitSelectedAtPlayhead() {}
void TimelineComponent::mergeSelectedClips() {}
void TimelineComponent::removeSelectedClip() {}
void TimelineComponent::copySelected() {}
void TimelineComponent::cutSelected() {}
void TimelineComponent::pasteClip() {}
void TimelineComponent::setPasteTarget (int row, double beat) { pasteTrackIndex = row; pasteBeat = beat; }
void TimelineComponent::removeTrackAtIndex (int) {}
void TimelineComponent::dropSampleAt (int, int, double) {}
void TimelineComponent::commitClipMove (int, int, double) {}
void TimelineComponent::commitClipResize (int, double) {}
void TimelineComponent::commitClipTrimLeft (int, double) {}
void TimelineComponent::commitClipFades (int, double, double) {}
void TimelineComponent::clipDragFinished() {}

void TimelineComponent::setAutomationMode (bool on)
{
    if (on == automationMode)
        return;
    automationMode = on;
    if (onAutomationChanged)
        onAutomationChanged();
}
void TimelineComponent::setAutoTarget (const juce::String& name) { autoTarget = name; }
void TimelineComponent::addMarkerAtX (double) {}
void TimelineComponent::applyNewMarker (int, const juce::String&, double) {}
void TimelineComponent::highlightRegion (const juce::Array<int>& ids, double a, double b)
{
    highlightTracks = ids;
    highlightStart = juce::jmin (a, b);
    highlightEnd = juce::jmax (a, b);
    highlightActive = true;
}
void TimelineComponent::clearHighlight() { highlightActive = false; highlightTracks.clear(); }

void TimelineComponent::refreshClips() {}
void TimelineComponent::layoutChildren() {}
ClipComponent* TimelineComponent::findClipComponent (int clipId) const
{
    for (auto& c : clips)
        if (c->getClipId() == clipId)
            return c.get();
    return nullptr;
}

void TimelineComponent::resized() {}
void TimelineComponent::paint (juce::Graphics&) {}
bool TimelineComponent::keyPressed (const juce::KeyPress&) { return false; }
void TimelineComponent::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) {}
void TimelineComponent::mouseMagnify (const juce::MouseEvent&, float) {}
void TimelineComponent::timerCallback() {}
void TimelineComponent::scrollBarMoved (juce::ScrollBar*, double) {}
