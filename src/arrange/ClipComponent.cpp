#include "arrange/ClipComponent.h"
#include "arrange/TimelineComponent.h"

ClipComponent::ClipComponent (TimelineComponent& owner, int id) : timeline (owner), clipId (id) {}
ClipComponent::~ClipComponent() {}

void ClipComponent::setData (int sid, double s, double len, juce::Colour c, const juce::String& l, LoadedSample::Ptr smp,
                             double fi, double fo, double so, double sl, bool lp, bool w)
{
    sampleId = sid; start = s; length = len; colour = c; label = l; sample = smp;
    fadeIn = fi; fadeOut = fo; srcOffset = so; srcLen = sl; loop = lp; warp = w;
}
void ClipComponent::setSelected (bool s) { selected = s; repaint(); }
int ClipComponent::modeForPos (int, int, int) { return moveMode; }
juce::PopupMenu ClipComponent::buildContextMenu() const { return {}; }
void ClipComponent::showContextMenu() {}
void ClipComponent::paint (juce::Graphics&) {}
void ClipComponent::mouseMove (const juce::MouseEvent&) {}
void ClipComponent::mouseDown (const juce::MouseEvent&) {}
void ClipComponent::mouseDrag (const juce::MouseEvent&) {}
void ClipComponent::mouseUp (const juce::MouseEvent&) {}
