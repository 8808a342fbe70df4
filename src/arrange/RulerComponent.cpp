/*
 * Paints the ruler and turns mouse input on it into timeline actions. Each paint reads what it
 * draws straight from the timeline: the loop range, the grid step, the markers from the model and
 * the playhead beat, all placed with the timeline's beatToX. mouseDown picks a drag mode (0 idle,
 * 1 playhead scrub, 2 loop drag), mouseDrag follows that mode, and mouseUp resets it. A press on a
 * marker label opens the asynchronous rename dialog instead, and its result comes back through
 * applyMarkerRename. Hit-testing and painting both use markerLabelWidth, so the clickable area
 * matches the drawn label.
 */
#include "arrange/RulerComponent.h"
#include "arrange/TimelineComponent.h"
#include "model/ProjectModel.h"
#include <cmath>

using TreeRead::readDouble;
using TreeRead::readInt;
using TreeRead::readString;

namespace
{
    const juce::Colour rulerBackground { 19, 20, 27 };
    const juce::Colour loopColour { 0, 210, 168 };
    const juce::Colour playheadColour { 0, 210, 168 };

    constexpr float barTickAlpha = 0.25f;
    constexpr float beatTickAlpha = 0.08f;
    constexpr int barTickTop = 6;
    constexpr int beatTickTop = 12;
    constexpr float markerCorner = 3.0f;
    constexpr int markerTextInset = 4;
    constexpr int markerHiddenLeft = -2;
    constexpr float playheadHalfWidth = 6.0f;
    constexpr float playheadTipY = 11.0f;

    const juce::Font& tickFont()
    {
        static const juce::Font font (10.0f);
        return font;
    }

    const juce::Font& markerFont()
    {
        static const juce::Font font (10.0f, juce::Font::bold);
        return font;
    }
}

RulerComponent::RulerComponent (TimelineComponent& owner) : timeline (owner)
{
    setOpaque (true);
}

int RulerComponent::markerLabelWidth (int numCharacters)
{
    // About 7 pixels per character plus 12 of padding, never below 24. A five-character name gives
    // 47, and names of one character or none get the 24 minimum.
    return juce::jmax (24, 7 * numCharacters + 12);
}

//==============================================================================
void RulerComponent::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    // The dirty region is used only to skip ticks and labels that lie wholly outside it.
    const auto area = g.getClipBounds();

    g.fillAll (rulerBackground);

    const double loopStart = timeline.loopStartBeats(), loopEnd = timeline.loopEndBeats();
    // An empty or inverted loop range draws nothing. The band is brighter when looping is enabled
    // than when a range is merely set.
    if (loopStart < loopEnd)
    {
        const bool on = timeline.isLoopEnabled();
        const float x1 = (float) timeline.beatToX (loopStart), x2 = (float) timeline.beatToX (loopEnd);
        g.setColour (loopColour.withAlpha (on ? 0.4f : 0.16f));
        g.fillRect (x1, 0.0f, x2 - x1, (float) loopBandHeight);
        g.setColour (loopColour.withAlpha (on ? 0.9f : 0.4f));
        g.drawLine (x1, 0.0f, x1, (float) loopBandHeight);
        g.drawLine (x2, 0.0f, x2, (float) loopBandHeight);
    }

    g.setFont (tickFont());
    const double step = timeline.gridStepBeats();
    const double labelBeats = timeline.labelStepBars() * (double) TimelineComponent::beatsPerBar;
    // Starts at the last grid line at or before the scroll position (a scroll of 5.3 beats with a
    // step of 1 starts at 5.0). Lines left of x 0 are skipped, and the loop ends at the first line
    // right of the component.
    for (double b = std::floor (timeline.getScrollBeats() / step) * step;; b += step)
    {
        const double x = timeline.beatToX (b);
        if (x > w)
            break;
        if (x < 0)
            continue;

        const int ix = (int) std::floor (x);
        // A line is a bar line when its beat is a whole multiple of beatsPerBar; any other line
        // gets a fainter, shorter beat tick.
        const bool bar = std::fmod (b, (double) TimelineComponent::beatsPerBar) == 0.0;
        // The bar number sits right of its line, so it may need drawing while the line does not.
        if (ix > area.getRight() || ix + 3 + 36 < area.getX())
            continue;

        if (bar)
        {
            g.setColour (juce::Colours::white.withAlpha (barTickAlpha));
            g.drawVerticalLine (ix, (float) barTickTop, (float) h);
            // Only every labelStepBars-th bar is numbered. Its line is drawn before this check, so
            // unnumbered bars still show a line.
            if (std::fmod (b, labelBeats) != 0.0)
                continue;
            g.setColour (juce::Colours::grey);
            // Bars are numbered from 1: beat 0 is bar 1, and beat beatsPerBar is bar 2.
            g.drawText (juce::String ((int) (b / TimelineComponent::beatsPerBar) + 1),
                        juce::Rectangle<int> (ix + 3, 1, 36, 12), juce::Justification::topLeft, false);
        }
        else
        {
            g.setColour (juce::Colours::white.withAlpha (beatTickAlpha));
            g.drawVerticalLine (ix, (float) beatTickTop, (float) h);
        }
    }

    g.setFont (markerFont());
    for (const auto& marker : timeline.getModel().markers())
    {
        const double x = timeline.beatToX (readDouble (marker, IDs::beat));
        // Labels extend right from their beat, so a marker slightly left of 0 (down to
        // markerHiddenLeft) is still drawn and shows most of its label.
        if (x < markerHiddenLeft || x > w)
            continue;

        const auto name = readString (marker, IDs::name);
        const int labelWidth = markerLabelWidth (name.length());
        const auto colour = TimelineComponent::colourFromHex (readString (marker, IDs::color), juce::Colours::yellow);
        const juce::Rectangle<float> box ((float) x, (float) markerTop, (float) labelWidth, (float) markerHeight);

        g.setColour (colour);
        g.fillRoundedRectangle (box, markerCorner);
        g.setColour (juce::Colours::black);
        // The text starts 4 pixels in, is 6 pixels narrower than the label, and is cut with an
        // ellipsis when too long.
        g.drawText (name, box.withTrimmedLeft ((float) markerTextInset).withWidth ((float) (labelWidth - 6)),
                    juce::Justification::centredLeft, true);
    }

    const float px = (float) timeline.beatToX (timeline.currentPlayheadBeats());
    // The triangle is drawn while its centre is within playheadGrab of either edge, so a playhead
    // half off the border still shows.
    if (px >= -playheadGrab && px <= w + playheadGrab)
    {
        juce::Path triangle;
        triangle.addTriangle (px - playheadHalfWidth, 0.0f, px + playheadHalfWidth, 0.0f, px, playheadTipY);
        g.setColour (playheadColour);
        g.fillPath (triangle);
    }
}

//==============================================================================
int RulerComponent::markerAtLabel (float px, float py) const
{
    // Labels lie at markerTop and below, so presses in the loop band above them never hit a
    // marker.
    if (py < markerTop)
        return -1;

    const int x = (int) px;
    // Uses the same beat-to-x and width as paint. Where labels overlap, the first marker in model
    // order wins.
    for (const auto& marker : timeline.getModel().markers())
    {
        const int markerX = (int) timeline.beatToX (readDouble (marker, IDs::beat));
        const int labelWidth = markerLabelWidth (readString (marker, IDs::name).length());
        if (x >= markerX && x <= markerX + labelWidth)
            return readInt (marker, IDs::markerId, -1);
    }
    return -1;
}

void RulerComponent::mouseDown (const juce::MouseEvent& e)
{
    const int markerId = markerAtLabel (e.position.x, e.position.y);
    // dragMode 0 makes the rest of this press ignore any dragging.
    if (markerId >= 0)
    {
        dragMode = 0;
        showMarkerDialog (markerId, readString (timeline.getModel().findMarker (markerId), IDs::name));
        return;
    }

    dragged = false;
    const double playheadX = timeline.beatToX (timeline.currentPlayheadBeats());
    // Mode 1 (scrub) needs the press to be above the marker row and within playheadGrab pixels of
    // the playhead. Any other press is mode 2, which also seeks and anchors a loop at the snapped
    // beat.
    dragMode = (e.position.y < markerTop && std::abs (e.position.x - playheadX) <= playheadGrab) ? 1 : 2;
    timeline.seekToX (e.position.x);

    if (dragMode == 2)
        loopAnchor = timeline.snapBeat (timeline.xToBeat (e.position.x));
}

void RulerComponent::mouseDrag (const juce::MouseEvent& e)
{
    // Once the pointer has moved more than 3 pixels, the press counts as a drag until release. A
    // plain click in mode 2 therefore only seeks and leaves the loop unchanged.
    if (e.getDistanceFromDragStart() > 3)
        dragged = true;

    if (dragMode == 1)
        timeline.seekToX (e.position.x);
    else if (dragMode == 2 && dragged)
        timeline.setLoopRegion (loopAnchor, timeline.snapBeat (timeline.xToBeat (e.position.x)));
}

void RulerComponent::mouseUp (const juce::MouseEvent&)
{
    dragMode = 0;
}

void RulerComponent::mouseDoubleClick (const juce::MouseEvent& e)
{
    // Adds a marker at the pointer; the first click of the pair has already gone through
    // mouseDown.
    timeline.addMarkerAtX (e.position.x);
}

//==============================================================================
void RulerComponent::showMarkerDialog (int markerId, const juce::String& currentName)
{
    auto* window = new juce::AlertWindow ("Marker", "Rename (empty = delete):", juce::MessageBoxIconType::NoIcon);
    // The editor is named "nm" so that the callback and focusDialogField can find it.
    window->addTextEditor ("nm", currentName, {});
    // Return maps to OK (result 1) and Escape to Cancel (result 0).
    window->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
    window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    // The SafePointer lets the callback skip the rename if the ruler was destroyed while the
    // dialog was open. The window is created with new and handed to enterModalState with deletion
    // on dismissal set.
    juce::Component::SafePointer<RulerComponent> safe (this);
    // The window is deleted after its callbacks have run, so reading its editor here is safe.
    window->enterModalState (true, juce::ModalCallbackFunction::create ([safe, window, markerId] (int result)
    {
        if (safe != nullptr)
            safe->applyMarkerRename (markerId, result, window->getTextEditorContents ("nm"));
    }), true);
    TimelineComponent::focusDialogField (*window, "nm");
}

void RulerComponent::applyMarkerRename (int markerId, int result, const juce::String& text)
{
    // Only OK (result 1) applies the text. Cancel leaves the marker as it was.
    if (result != 1)
        return;

    auto& model = timeline.getModel();
    if (text.isEmpty())
        model.removeMarker (markerId);
    else
        model.renameMarker (markerId, text);
    // The change repaints the ruler and the marker's line in the lanes.
}
