/*
 * Paints one header row per child of the model's track tree, shifted up by the timeline's vertical
 * scroll, and maps presses back to rows using the same lane height and scroll. A press in the
 * remove zone hands the row to the timeline. A press on solo or mute flips that flag in the model,
 * and the repaint arrives later through the timeline's change handling. The static bounds helpers
 * place the elements for painting, and the press checks use matching ranges.
 */
#include "arrange/TrackHeaders.h"
#include "arrange/TimelineComponent.h"
#include "look/Theme.h"
#include "model/ProjectModel.h"

using TreeRead::readBool;
using TreeRead::readString;

namespace
{
    const juce::Colour headerBackground { 23, 25, 34 };
    constexpr float separatorAlpha = 0.06f;
    constexpr float buttonCorner = 3.0f;

    // Each font is a function-local static, built once on first use and shared by every header.
    const juce::Font& nameFont()
    {
        static const juce::Font font (13.0f, juce::Font::bold);
        return font;
    }

    const juce::Font& glyphFont()
    {
        static const juce::Font font (14.0f);
        return font;
    }

    const juce::Font& buttonFont()
    {
        static const juce::Font font (10.5f, juce::Font::bold);
        return font;
    }

    // An off button draws in the panel colour with dim text; an on button takes the given colour
    // with black text.
    void paintButton (juce::Graphics& g, juce::Rectangle<int> r, const juce::String& text, bool on, juce::Colour onColour)
    {
        g.setColour (on ? onColour : Theme::panel2);
        g.fillRoundedRectangle (r.toFloat(), buttonCorner);
        g.setColour (on ? juce::Colours::black : Theme::dim);
        g.setFont (buttonFont());
        g.drawText (text, r, juce::Justification::centred, false);
    }
}

TrackHeaders::TrackHeaders (TimelineComponent& owner) : timeline (owner)
{
    setOpaque (true);
}

juce::Rectangle<int> TrackHeaders::nameBounds (int width)   { return { 12, 6, width - 40, 18 }; }
juce::Rectangle<int> TrackHeaders::removeBounds (int width) { return { width - 22, 6, 16, 16 }; }
juce::Rectangle<int> TrackHeaders::soloBounds()             { return { 12, 30, 22, 16 }; }
juce::Rectangle<int> TrackHeaders::muteBounds()             { return { 38, 30, 22, 16 }; }

void TrackHeaders::paint (juce::Graphics& g)
{
    g.fillAll (headerBackground);

    const auto area = g.getClipBounds();
    const auto tracks = timeline.getModel().tracks();
    const int laneH = timeline.getLaneHeight();
    const int w = getWidth();

    for (int row = 0; row < tracks.getNumChildren(); ++row)
    {
        // Rows run top to bottom, so once one starts below the clip region every later one does
        // too and the loop stops; rows ending above it are skipped.
        const int top = row * laneH - (int) timeline.getScrollY();
        if (top > area.getBottom())
            break;
        if (top + laneH < area.getY())
            continue;

        const auto track = tracks.getChild (row);

        g.setColour (timeline.trackColour (row));
        g.fillRect (0, top, stripWidth, laneH);

        g.setColour (juce::Colours::white);
        g.setFont (nameFont());
        g.drawText (readString (track, IDs::name), nameBounds (w).translated (0, top), juce::Justification::topLeft, true);

        g.setColour (juce::Colours::grey);
        g.setFont (glyphFont());
        g.drawText ("x", removeBounds (w).translated (0, top), juce::Justification::centred, false);

        paintButton (g, soloBounds().translated (0, top), "S", readBool (track, IDs::solo), Theme::warn);
        paintButton (g, muteBounds().translated (0, top), "M", readBool (track, IDs::mute), Theme::hot);

        g.setColour (juce::Colours::white.withAlpha (separatorAlpha));
        g.drawHorizontalLine (top + laneH, 0.0f, (float) w);
    }
}

void TrackHeaders::mouseDown (const juce::MouseEvent& e)
{
    const int laneH = timeline.getLaneHeight();
    const int scroll = (int) timeline.getScrollY();
    const int x = e.x, y = e.y;
    // Integer division picks the row: with lane height 66 and scroll 50, y = 100 gives (100 + 50)
    // / 66 = row 2, whose top is 2 * 66 - 50 = 82. Division truncates toward zero, so a small
    // negative y + scroll would also give row 0; the check below rejects it.
    const int row = (y + scroll) / laneH;
    if (y + scroll < 0 || row >= timeline.getNumTracks())
        return;

    const int top = row * laneH - scroll;

    // The remove hit zone is the right-most removeZoneWidth pixels, from 4 to 24 below the row
    // top, a little larger than the glyph drawn at removeBounds.
    if (x >= getWidth() - removeZoneWidth && y >= top + 4 && y <= top + 24)
    {
        timeline.removeTrackAtIndex (row);
        return;
    }

    const int trackId = timeline.trackIdForIndex (row);
    if (trackId < 0)
        return;

    // Only the solo and mute band, 30 to 46 below the row top, reacts further; the x ranges below
    // match soloBounds and muteBounds.
    if (y < top + 30 || y > top + 46)
        return;

    auto& model = timeline.getModel();
    const auto track = model.findTrack (trackId);

    // The change repaints this row when it reaches the timeline.
    if (x >= 12 && x <= 34)
        model.setTrackSolo (trackId, ! readBool (track, IDs::solo));
    else if (x >= 38 && x <= 60)
        model.setTrackMute (trackId, ! readBool (track, IDs::mute));
}
