/*
 * Draws and edits one clip in the timeline's lane area. setData copies the model's values and
 * reports whether any differed. paint draws the body, a waveform from the sample's peak bins
 * cached per pixel column, fades, label, badges and outline. A press picks a mode from where it
 * lands (fade, trim, resize or move). Drags change only this component's bounds and fields, and
 * mouseUp hands the result to the timeline's commit methods. setPressed tells the timeline when a
 * press starts and ends, so it can hold back refreshes that would delete this component mid-call.
 */
#include "arrange/ClipComponent.h"
#include "arrange/TimelineComponent.h"
#include "look/Theme.h"
#include "model/ProjectModel.h"
#include <algorithm>
#include <cmath>
#include <limits>

using TreeRead::readBool;
using TreeRead::readString;

namespace
{
    constexpr float cornerRadius = 5.0f;
    constexpr float bodyAlpha = 0.92f;
    constexpr float waveDarken = 0.7f;
    constexpr float waveAlpha = 0.8f;
    constexpr float waveScale = 0.42f;
    constexpr float fadeAlpha = 0.3f;
    constexpr float handleAlpha = 0.6f;
    constexpr float handleSize = 5.0f;
    constexpr float labelAlpha = 0.8f;
    constexpr float outlineDarken = 0.4f;
    constexpr float gripAlpha = 0.35f;
    constexpr float unheardShade = 0.6f;
    constexpr float fadeLineAlpha = 0.75f;
    constexpr float fadeLineWidth = 1.2f;
    constexpr int labelInset = 8;
    constexpr float markWidth = 62.0f;
    constexpr int markMinWidth = 90;
    // The shortest length a trim or resize previews, in beats.
    constexpr double minPreviewBeats = 0.1;
    // With no sample the source counts as endless, so a resize never turns looping on.
    constexpr double noSampleBeats = 1.0e9;
    // A resize must pass the end of the source by more than this many beats to start looping.
    constexpr double loopTolerance = 0.01;

    // Caching every column of an absurdly long clip would cost more than drawing it.
    constexpr int maxCachedColumns = 1 << 20;

    const juce::Font& labelFont()
    {
        static const juce::Font font (12.0f, juce::Font::bold);
        return font;
    }

    const juce::Font& badgeFont()
    {
        static const juce::Font font (9.0f, juce::Font::bold);
        return font;
    }

    const juce::String& warpGlyph()
    {
        static const juce::String glyph (juce::CharPointer_UTF8 ("\xe2\x87\x84"));
        return glyph;
    }

    // NaN marks a cached column not yet computed; prepareColumns fills new caches with it.
    bool isUncomputed (float v) { return std::isnan (v); }
}

ClipComponent::ClipComponent (TimelineComponent& owner, int id) : timeline (owner), clipId (id)
{
}

ClipComponent::~ClipComponent()
{
    // Releases a press still held, so the timeline is not left waiting for a clipPressChanged
    // (false) that would never come.
    setPressed (false);
}

void ClipComponent::setPressed (bool isDown)
{
    // Only real transitions are reported, so the timeline's true and false calls always pair up.
    if (isDown != pressed)
    {
        pressed = isDown;
        timeline.clipPressChanged (isDown);
    }
}

bool ClipComponent::setData (const Data& d)
{
    // A non-positive ratio stands for normal speed (1).
    const double ratio = d.playRatio > 0.0 ? d.playRatio : 1.0;
    // Compared against the normalised ratio, so a stored 0 matches the 1 kept from last time and
    // counts as no change.
    const bool same = sampleId == d.sampleId && start == d.start && length == d.length && colour == d.colour
                   && label == d.label && sample == d.sample && fadeIn == d.fadeIn && fadeOut == d.fadeOut
                   && srcOffset == d.srcOffset && srcLen == d.srcLen && loop == d.loop && warp == d.warp
                   && reverse == d.reverse && gain == d.gain && playRatio == ratio;
    if (same)
        return false;

    sampleId = d.sampleId;
    start = d.start;
    length = d.length;
    colour = d.colour;
    label = d.label;
    sample = d.sample;
    fadeIn = d.fadeIn;
    fadeOut = d.fadeOut;
    srcOffset = d.srcOffset;
    srcLen = d.srcLen;
    loop = d.loop;
    warp = d.warp;
    reverse = d.reverse;
    gain = d.gain;
    playRatio = ratio;
    return true;
}

juce::Rectangle<int> ClipComponent::labelArea() const
{
    // The part of the clip the lanes show (the parent is the lane area).
    const int parentWidth = getParentComponent() != nullptr ? getParentComponent()->getWidth() : getWidth();
    // Visible span in the clip's own coordinates. Example: clip at x = -100, width 400, parent
    // width 250 gives visibleLeft 100 and visibleRight 350.
    const int visibleLeft = juce::jlimit (0, getWidth(), -getX());
    const int visibleRight = juce::jlimit (visibleLeft, getWidth(), parentWidth - getX());
    if (visibleLeft == 0 && visibleRight == getWidth())
        return { labelInset, 2, getWidth() - 2 * labelInset, 16 };
    // Continuing the example, the label box starts at x 108 and is 234 wide, so the label stays on
    // screen while the clip's start is scrolled off.
    return { visibleLeft + labelInset, 2, visibleRight - visibleLeft - 2 * labelInset, 16 };
}

void ClipComponent::setSelected (bool s)
{
    if (s == selected)
        return;
    selected = s;
    repaint();
}

int ClipComponent::modeForPos (int x, int y, int w)
{
    // The handles shrink with the clip, each to a quarter of its width at most,
    // so the middle of a short clip always moves it.
    const int quarter = juce::jmax (0, w / 4 - 1);
    const int fadeZone = juce::jmin (fadeZoneWidth, quarter);
    const int edgeZone = juce::jmin (edgeZoneWidth, quarter);
    // Fade handles take the top strip only; below it the same corners trim or resize.
    if (y <= handleZone && x <= fadeZone)
        return fadeInMode;
    if (y <= handleZone && x >= w - fadeZone)
        return fadeOutMode;
    if (x <= edgeZone)
        return trimStartMode;
    if (x >= w - edgeZone)
        return resizeEndMode;
    return moveMode;
}

double ClipComponent::sourceFramesPerBeat (double sampleRate, double bpm, double ratio)
{
    // Source frames that play per timeline beat. Example: 48000 Hz at 120 BPM gives 24000, and a
    // ratio of 2 halves that to 12000. BPM is held to at least 1.
    return sampleRate * 60.0 / juce::jmax (1.0, bpm) / (ratio > 0.0 ? ratio : 1.0);
}

double ClipComponent::sourceLengthBeats() const
{
    if (sample == nullptr)
        return noSampleBeats;
    // Seconds × beats per second × ratio; the inverse of sourceFramesPerBeat. Example: 2 s at 120
    // BPM with ratio 1 is 4 beats.
    return sample->getLengthSeconds() * juce::jmax (1.0, timeline.getModel().getBpm()) / 60.0 * playRatio;
}

//==============================================================================
void ClipComponent::prepareColumns()
{
    // Zero with no sample; paintWaveform returns before columns are used in that case.
    const double framesPerBeat = sample != nullptr
        ? sourceFramesPerBeat (sample->sampleRate, timeline.getModel().getBpm(), playRatio) : 0.0;

    // The cache key holds every input computeColumn reads apart from the sample's peaks. Colour is
    // not part of it, since colour is applied when drawing.
    const bool same = columns.sample == sample.get() && columns.width == getWidth() && columns.height == getHeight()
                   && columns.length == length && columns.srcOffset == srcOffset && columns.srcLen == srcLen
                   && columns.loop == loop && columns.framesPerBeat == framesPerBeat
                   && columns.reverse == reverse && columns.gain == gain;
    if (same)
        return;

    columns.sample = sample.get();
    columns.width = getWidth();
    columns.height = getHeight();
    columns.length = length;
    columns.srcOffset = srcOffset;
    columns.srcLen = srcLen;
    columns.loop = loop;
    columns.framesPerBeat = framesPerBeat;
    columns.reverse = reverse;
    columns.gain = gain;

    // Any change empties the whole cache to NaN. A width above maxCachedColumns leaves size and
    // width unequal, which paintWaveform treats as uncached.
    const auto n = (size_t) juce::jlimit (0, maxCachedColumns, getWidth());
    columns.top.assign (n, std::numeric_limits<float>::quiet_NaN());
    columns.bottom.assign (n, std::numeric_limits<float>::quiet_NaN());
}

juce::Range<float> ClipComponent::computeColumn (int i) const
{
    // Callers make sure the sample exists and has matching, non-empty peak arrays.
    const auto& s = *sample;
    const int bins = (int) s.peakMax.size();
    const double total = (double) s.getNumSamples();
    const double w = juce::jmax (1, getWidth());
    const float centre = (float) getHeight() * 0.5f;
    // The clip gain scales what is drawn (up to the clip's height); a reversed
    // clip plays its window backwards, so its columns are mirrored.
    const float scale = waveScale * (float) getHeight() * (float) juce::jlimit (0.0, 1.0 / waveScale * 0.5, gain);
    if (reverse)
        i = juce::jmax (1, getWidth()) - 1 - i;

    // Source window in frames. srcLen 0 means up to the sample's end, and the window is kept
    // between 1 frame and the frames left after srcStart.
    const double srcStart = juce::jlimit (0.0, total, srcOffset * columns.framesPerBeat);
    double windowFrames = srcLen > 0.0 ? srcLen * columns.framesPerBeat : total - srcStart;
    windowFrames = juce::jlimit (1.0, juce::jmax (1.0, total - srcStart), windowFrames);
    const double clipFrames = length * columns.framesPerBeat;

    // An unlooped clip draws nothing once its window has played out.
    const double pos = (double) i / w * clipFrames;
    if (! loop && pos >= windowFrames)
        return {};

    const double frame = srcStart + (loop ? std::fmod (pos, windowFrames) : pos);
    // Maps the frame to its peak bin by proportion and clamps it at the array's end.
    const int bin = juce::jlimit (0, bins - 1, (int) (frame / total * bins));
    const float y1 = centre - s.peakMax[(size_t) bin] * scale;
    const float y2 = centre - s.peakMin[(size_t) bin] * scale;
    // The extra half pixel keeps a flat stretch from being an empty range, so it still draws.
    return { juce::jmin (y1, y2), juce::jmax (y1, y2) + 0.5f };
}

int ClipComponent::numComputedColumns() const
{
    // Counts columns filled since the cache was last reset.
    return (int) std::count_if (columns.top.begin(), columns.top.end(), [] (float v) { return ! isUncomputed (v); });
}

void ClipComponent::paintWaveform (juce::Graphics& g, int firstColumn, int endColumn)
{
    // Draws nothing without a sample, without peaks, with peak arrays of different sizes, or with
    // an empty sample.
    if (sample == nullptr || sample->peakMax.empty() || sample->peakMin.size() != sample->peakMax.size()
        || sample->getNumSamples() < 1)
        return;

    prepareColumns();
    const bool cached = (int) columns.top.size() == getWidth();

    g.setColour (colour.darker (waveDarken).withAlpha (waveAlpha));
    // Only columns inside the region being repainted are visited.
    for (int i = juce::jmax (0, firstColumn); i < juce::jmin (getWidth(), endColumn); ++i)
    {
        juce::Range<float> span;
        if (! cached)
        {
            span = computeColumn (i);
        }
        else if (isUncomputed (columns.top[(size_t) i]))
        {
            span = computeColumn (i);
            columns.top[(size_t) i] = span.getStart();
            columns.bottom[(size_t) i] = span.getEnd();
        }
        else
        {
            span = { columns.top[(size_t) i], columns.bottom[(size_t) i] };
        }

        if (! span.isEmpty())
            g.drawVerticalLine (i, span.getStart(), span.getEnd());
    }
}

void ClipComponent::paint (juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat();
    const float w = b.getWidth(), h = b.getHeight();
    const auto clipArea = g.getClipBounds();
    // Converts fade lengths from beats to pixels.
    const double ppb = timeline.getPixelsPerBeat();

    g.setColour (colour.withAlpha (bodyAlpha));
    g.fillRoundedRectangle (b, cornerRadius);

    paintWaveform (g, clipArea.getX(), clipArea.getRight());

    // Fades as the gain curve they apply (linear), over the waveform: the part
    // above the line is faded away.
    const float fi = (float) (fadeIn * ppb);
    const float fo = (float) (fadeOut * ppb);
    if (fi > 1.0f)
    {
        juce::Path p;
        // The shaded triangle lies above the line from (0, h) up to (fi, 0), the part a linear
        // fade-in removes.
        p.addTriangle (0.0f, 0.0f, fi, 0.0f, 0.0f, h);
        g.setColour (juce::Colours::black.withAlpha (fadeAlpha));
        g.fillPath (p);
        g.setColour (juce::Colours::white.withAlpha (fadeLineAlpha));
        g.drawLine (0.0f, h, fi, 0.0f, fadeLineWidth);
    }
    if (fo > 1.0f)
    {
        juce::Path p;
        p.addTriangle (w, 0.0f, w - fo, 0.0f, w, h);
        g.setColour (juce::Colours::black.withAlpha (fadeAlpha));
        g.fillPath (p);
        g.setColour (juce::Colours::white.withAlpha (fadeLineAlpha));
        g.drawLine (w - fo, 0.0f, w, h, fadeLineWidth);
    }

    g.setColour (juce::Colours::white.withAlpha (handleAlpha));
    // The fade handles sit at the end of each fade, or just inside the corner when there is none.
    g.fillEllipse (juce::jmax (2.0f, fi) - 3.0f, 1.0f, handleSize, handleSize);
    g.fillEllipse (w - juce::jmax (2.0f, fo) - 2.0f, 1.0f, handleSize, handleSize);

    const auto area = labelArea();
    if (area.getWidth() > 0 && label.isNotEmpty() && clipArea.intersects (area))
    {
        // The glyph layout is rebuilt only when the label's area or text changed.
        if (labelGlyphsArea != area || labelGlyphsText != label)
        {
            // The area starts past the inset only when the clip's left edge is scrolled off. The
            // label is then pinned to the visible left instead of centred.
            const bool pinned = area.getX() > labelInset;
            labelGlyphs.clear();
            labelGlyphs.addCurtailedLineOfText (labelFont(), label, 0.0f, 0.0f, (float) area.getWidth(), true);
            labelGlyphs.justifyGlyphs (0, labelGlyphs.getNumGlyphs(), (float) area.getX(), (float) area.getY(),
                                       (float) area.getWidth(), (float) area.getHeight(),
                                       pinned ? juce::Justification::topLeft : juce::Justification::centredTop);
            labelGlyphsArea = area;
            labelGlyphsText = label;
        }
        g.setColour (juce::Colours::black.withAlpha (labelAlpha));
        labelGlyphs.draw (g);
    }

    // Clip gain away from 0 dB, and a reversed clip, say so in the bottom right corner.
    juce::String marks;
    // A gain of 1 is 0 dB and shows no mark; the tolerance absorbs rounding.
    if (std::abs (gain - 1.0) > 1.0e-6)
        marks << (gain > 0.0 ? juce::String (juce::Decibels::gainToDecibels (gain), 1) + " dB" : juce::String ("-inf dB"));
    if (reverse)
        marks << (marks.isEmpty() ? "" : "  ") << juce::String::fromUTF8 ("\xe2\x97\x80 rev");
    // The badge is drawn only on clips wider than markMinWidth and taller than 20 px.
    if (marks.isNotEmpty() && getWidth() > markMinWidth && getHeight() > 20)
    {
        // Only a boost gets the plus sign; a cut already begins with a minus.
        if (gain > 1.0 && ! marks.startsWithChar ('-'))
            marks = "+" + marks;
        const juce::Rectangle<float> box (w - markWidth - 4.0f, h - 14.0f, markWidth, 11.0f);
        g.setColour (juce::Colours::black.withAlpha (0.45f));
        g.fillRoundedRectangle (box, 2.5f);
        g.setColour (juce::Colours::white.withAlpha (0.9f));
        g.setFont (badgeFont());
        g.drawText (marks, box, juce::Justification::centred, true);
    }

    if (warp && getWidth() > 26 && getHeight() > 20)
    {
        const juce::Rectangle<float> badge (3.0f, h - 14.0f, 16.0f, 11.0f);
        g.setColour (juce::Colours::black.withAlpha (0.45f));
        g.fillRoundedRectangle (badge, 2.5f);
        g.setColour (juce::Colours::white.withAlpha (0.85f));
        g.setFont (badgeFont());
        g.drawText (warpGlyph(), badge, juce::Justification::centred, false);
    }

    // The stroked outline is cached and rebuilt only when the size or the selection changes, or
    // before it exists.
    if (outlineSize != getLocalBounds() || outlineSelected != selected || outline.isEmpty())
    {
        juce::Path shape;
        shape.addRoundedRectangle (b.reduced (0.5f), cornerRadius);
        outline.clear();
        // A selected clip gets a stroke twice as thick.
        juce::PathStrokeType (selected ? 2.0f : 1.0f).createStrokedPath (outline, shape);
        outlineSize = getLocalBounds();
        outlineSelected = selected;
    }
    g.setColour (selected ? juce::Colours::white : colour.darker (outlineDarken));
    g.fillPath (outline);

    g.setColour (juce::Colours::white.withAlpha (gripAlpha));
    // Thin strips at both edges, where presses trim or resize.
    g.fillRect (w - 3.0f, 4.0f, 2.0f, h - 8.0f);
    g.fillRect (1.0f, 4.0f, 2.0f, h - 8.0f);

    // A lane that is not heard (another is soloed, or it is muted) fades back.
    if (! timeline.isTrackHeard (trackId))
    {
        g.setColour (Theme::bg.withAlpha (unheardShade));
        g.fillRoundedRectangle (b, cornerRadius);
    }
}

//==============================================================================
void ClipComponent::mouseMove (const juce::MouseEvent& e)
{
    // The cursor shows what a press at this point would do, using the same zones as mouseDown.
    switch (modeForPos (e.x, e.y, getWidth()))
    {
        case trimStartMode:
        case resizeEndMode: setMouseCursor (juce::MouseCursor::LeftRightResizeCursor); break;
        case fadeInMode:
        case fadeOutMode:   setMouseCursor (juce::MouseCursor::PointingHandCursor); break;
        default:            setMouseCursor (juce::MouseCursor::DraggingHandCursor); break;
    }
}

void ClipComponent::mouseDown (const juce::MouseEvent& e)
{
    // Pressed before anything else: a refresh set off by the selection (the
    // inspector, a listener) waits rather than deleting this component mid-call.
    setPressed (true);

    if (e.mods.isPopupMenu())
    {
        // A right-click on a clip of a multiple selection keeps it, so the menu can merge.
        if (timeline.getSelection().count (clipId) == 0)
            timeline.selectClip (clipId);

        dragMode = moveMode;
        // Released before the menu opens, so no drag follows the right-click.
        setPressed (false);
        // Copied to locals, since the refresh run below may delete this component.
        auto& owner = timeline;
        const int id = clipId;
        showContextMenu();

        // A refresh held back meanwhile runs now; the menu holds only ids.
        if (owner.isRefreshPending())
            owner.clipDragFinished (id);
        return;
    }

    // Ctrl toggles the clip in the selection and does nothing else; Shift adds
    // it; a press on a clip of a multiple selection keeps the selection, so the
    // group can be dragged (a click without a drag then selects this clip alone).
    toggledOnPress = false;
    selectAloneOnRelease = false;
    // toggledOnPress makes mouseDrag ignore the rest of this press.
    if (e.mods.isCommandDown())
    {
        timeline.toggleInSelection (clipId);
        toggledOnPress = true;
    }
    else if (e.mods.isShiftDown())
        timeline.addToSelection (clipId);
    else if (timeline.isGroupDrag (clipId))
        selectAloneOnRelease = true;
    else
        timeline.selectClip (clipId);

    dragMode = modeForPos (e.x, e.y, getWidth());
    // A group moves as a whole; its members' edges and fades are edited one by one.
    if (timeline.isGroupDrag (clipId))
        dragMode = moveMode;
    // The press row and values let drags work as deltas, and let restorePressState undo a click.
    pressRow = timeline.rowForTrack (trackId);
    dragged = false;
    pressStart = start;
    pressLength = length;
    pressSrcOffset = srcOffset;
    pressSrcLen = srcLen;
    pressLoop = loop;
    pressFadeIn = fadeIn;
    pressFadeOut = fadeOut;
    previewStart = start;
    previewLength = length;
    previewFadeIn = fadeIn;
    previewFadeOut = fadeOut;
    targetRow = 0;

    const auto inLanes = e.getEventRelativeTo (&timeline.getLaneArea()).position;
    // The beat distance from the clip's start to the pointer keeps the clip under the pointer.
    // Example: start 4 pressed at beat 5.5 gives 1.5; the pointer at 9.5 then previews start 8
    // before snapping.
    grabOffset = timeline.xToBeat (inLanes.x) - start;
}

void ClipComponent::mouseDrag (const juce::MouseEvent& e)
{
    // A press lost to a menu, or spent on a Ctrl toggle, drags nothing.
    if (! pressed || toggledOnPress)
        return;

    // Alt places freely, off the grid.
    const bool free = e.mods.isAltDown();
    // Off the grid, a beat is only kept at 0 or more; otherwise the timeline snaps it.
    auto snapped = [this, free] (double beat) { return free ? juce::jmax (0.0, beat) : timeline.snapBeat (beat); };

    // Once past the threshold the press counts as a drag until release; below it, release is a
    // click.
    if (e.getDistanceFromDragStart() > dragThreshold)
        dragged = true;

    const auto p = e.getEventRelativeTo (&timeline.getLaneArea()).position;
    const double ppb = timeline.getPixelsPerBeat();
    const int scrollPixels = (int) timeline.getScrollY();

    switch (dragMode)
    {
        case moveMode:
        {
            previewStart = juce::jmax (0.0, snapped (timeline.xToBeat (p.x) - grabOffset));
            const int lastRow = juce::jmax (0, timeline.getNumTracks() - 1);
            // Example: lane height 80, pointer y 100, scroll 60 gives row (100 + 60) / 80 = 2,
            // clamped to the existing tracks.
            targetRow = juce::jlimit (0, lastRow, (int) ((p.y + timeline.getScrollY()) / timeline.getLaneHeight()));
            if (timeline.isGroupDrag (clipId) && dragged)
            {
                int rowDelta = targetRow - pressRow;
                double beatDelta = previewStart - pressStart;
                // targetRow and previewStart are set from the deltas after this call, so this clip
                // lands where the group move puts it.
                timeline.previewGroupMove (clipId, rowDelta, beatDelta);
                targetRow = pressRow + rowDelta;
                previewStart = pressStart + beatDelta;
            }
            // The y position is the row's top minus the scroll, in lane-area coordinates.
            setTopLeftPosition (juce::roundToInt (timeline.beatToX (previewStart)),
                                targetRow * timeline.getLaneHeight() - scrollPixels);
            break;
        }

        case trimStartMode:
        {
            previewStart = juce::jmax (0.0, snapped (timeline.xToBeat (p.x)));
            const double delta = previewStart - pressStart;
            // The end stays put and the length shrinks by the start's shift. Example: start 4,
            // length 8 dragged to 6 gives delta 2 and length 6.
            previewLength = juce::jmax (minPreviewBeats, pressLength - delta);
            setBounds (juce::roundToInt (timeline.beatToX (previewStart)), getY(),
                       juce::jmax (TimelineComponent::minClipWidth, (int) (previewLength * ppb)), getHeight());
            // The source offset moves with the start, so the audio stays where it was on the
            // timeline; it cannot go before the sample's start.
            srcOffset = juce::jmax (0.0, pressSrcOffset + delta);
            length = previewLength;
            // An unlooped clip with its own window keeps the window equal to its new length.
            if (! loop && pressSrcLen > 0.0)
                srcLen = previewLength;
            break;
        }

        case resizeEndMode:
        {
            // The snap applies to the length, measured from the unchanged start.
            previewLength = juce::jmax (minPreviewBeats, snapped (timeline.xToBeat (p.x) - start));
            setSize (juce::jmax (TimelineComponent::minClipWidth, (int) (previewLength * ppb)), getHeight());
            length = previewLength;

            // Source beats available: the clip's own window, or else the rest of the sample after
            // the offset.
            const double available = pressSrcLen > 0.0 ? pressSrcLen
                                                       : juce::jmax (minPreviewBeats, sourceLengthBeats() - pressSrcOffset);
            // Example: with 4 beats available, dragging to 6 turns looping on over the pressed
            // window, while dragging to 3 leaves looping off with a 3-beat window.
            if (previewLength > available + loopTolerance)
            {
                loop = true;
                srcLen = pressSrcLen;
            }
            else
            {
                loop = false;
                srcLen = previewLength;
            }
            break;
        }

        case fadeInMode:
            // The fade-in runs from the start to the pointer and the fade-out from the pointer to
            // the end, each held between 0 and the length.
            previewFadeIn = juce::jlimit (0.0, juce::jmax (0.0, length), timeline.xToBeat (p.x) - start);
            fadeIn = previewFadeIn;
            break;

        case fadeOutMode:
            previewFadeOut = juce::jlimit (0.0, juce::jmax (0.0, length), start + length - timeline.xToBeat (p.x));
            fadeOut = previewFadeOut;
            break;

        default:
            break;
    }

    // The fields were changed in place, so paint shows the preview before anything is committed.
    repaint();
}

void ClipComponent::restorePressState()
{
    // start is not restored because drags change only previewStart and the bounds.
    length = pressLength;
    srcOffset = pressSrcOffset;
    srcLen = pressSrcLen;
    loop = pressLoop;
    fadeIn = pressFadeIn;
    fadeOut = pressFadeOut;
}

void ClipComponent::mouseUp (const juce::MouseEvent&)
{
    if (! pressed)
        return;

    setPressed (false);
    const int mode = dragMode;
    dragMode = moveMode;

    auto& owner = timeline;
    const int id = clipId;

    // A click without a drag commits nothing.
    if (! dragged)
    {
        // Nothing is committed: show the clip as it was and run any deferred refresh.
        restorePressState();
        repaint();
        if (selectAloneOnRelease)
            owner.selectClip (id);
        owner.clipDragFinished (id);
        return;
    }

    if (mode == moveMode && owner.isGroupDrag (id))
    {
        // A group move commits the row and beat deltas for the whole group at once.
        owner.commitGroupMove (id, targetRow - pressRow, previewStart - pressStart);
        return;
    }

    // Cleared before the commit, since the commit may delete this component.
    dragged = false;

    // A commit tells every view of the change at once; one of them may delete
    // this component (the clip went away): only locals may be used from here on.
    switch (mode)
    {
        case moveMode:       owner.commitClipMove (id, targetRow, previewStart); break;
        case trimStartMode:  owner.commitClipTrimLeft (id, previewStart - pressStart); break;
        case resizeEndMode:  owner.commitClipResize (id, previewLength); break;
        // The fade modes land here and commit both fades together.
        default:             owner.commitClipFades (id, previewFadeIn, previewFadeOut); break;
    }
}

//==============================================================================
juce::PopupMenu ClipComponent::buildContextMenu() const
{
    auto& model = timeline.getModel();
    const auto clip = model.findClip (clipId);
    // The menu reads the model's tree, not this component's preview fields; a missing warp mode
    // counts as "off".
    const auto warpMode = readString (clip, IDs::warpMode, "off");
    const bool looping = readBool (clip, IDs::loop);
    const bool reversed = readBool (clip, IDs::reverse);
    // A non-positive detected tempo leaves the tempo text and the set-tempo item out.
    const double detected = model.clipDetectedBpm (clipId);
    const double projectBpm = model.getBpm();

    const auto melody = model.getClipMelody (clipId);
    // The synth entries are enabled only when the melody has at least one note.
    const bool hasNotes = melody.isValid() && melody.getChildWithName (IDs::NOTE).isValid();

    // Shortcut text is shown only when the timeline supplies clipMenuKeyText.
    const auto keyed = [this] (int itemId, const juce::String& text, TimelineComponent::ClipMenuKey key)
    {
        juce::PopupMenu::Item item (text);
        item.itemID = itemId;
        if (timeline.clipMenuKeyText)
            item.shortcutKeyDescription = timeline.clipMenuKeyText (key);
        return item;
    };

    juce::PopupMenu menu;
    menu.addSectionHeader ("Clip");

    juce::PopupMenu fadeInMenu;
    // The number each item returns is what clipMenuAction receives along with the clip id.
    fadeInMenu.addItem (101, "None");
    fadeInMenu.addItem (102, "Short");
    fadeInMenu.addItem (103, "Long");
    menu.addSubMenu ("Fade in", fadeInMenu);

    juce::PopupMenu fadeOutMenu;
    fadeOutMenu.addItem (111, "None");
    fadeOutMenu.addItem (112, "Short");
    fadeOutMenu.addItem (113, "Long");
    menu.addSubMenu ("Fade out", fadeOutMenu);

    juce::PopupMenu gainMenu;
    gainMenu.addItem (121, "-6 dB");
    gainMenu.addItem (122, "0 dB");
    gainMenu.addItem (123, "+6 dB");
    menu.addSubMenu ("Gain", gainMenu);

    juce::PopupMenu warpMenu;
    // An empty warp mode also ticks "Off".
    warpMenu.addItem (151, "Off", true, warpMode.isEmpty() || warpMode == "off");
    warpMenu.addItem (152, "Re-pitch", true, warpMode == "repitch");
    warpMenu.addItem (153, "Stretch (to tempo)", true, warpMode == "stretch");
    menu.addSubMenu ("Warp", warpMenu);

    juce::String follow ("Follow project tempo");
    if (detected > 0.0)
        follow << " (" << juce::roundToInt (detected) << " " << juce::String (juce::CharPointer_UTF8 ("\xe2\x86\x92"))
               << " " << juce::roundToInt (projectBpm) << ")";
    menu.addItem (181, follow, true, warpMode == "stretch");
    menu.addItem (182, "Follow tempo: whole row");
    if (detected > 0.0)
        menu.addItem (183, "Set project tempo to " + juce::String (juce::roundToInt (detected)) + " BPM");

    menu.addItem (124, "Normalize");
    menu.addItem (131, "Loop", true, looping);
    menu.addItem (133, "Reverse", true, reversed);
    menu.addItem (132, "Reset trim");
    menu.addSeparator();
    menu.addItem (keyed (161, "Split at playhead", TimelineComponent::ClipMenuKey::split));
    menu.addItem (keyed (162, "Copy", TimelineComponent::ClipMenuKey::copy));
    menu.addItem (keyed (163, "Cut", TimelineComponent::ClipMenuKey::cut));
    menu.addSeparator();
    menu.addItem (171, "Trim to vocal");
    menu.addItem (172, "Split at vocal phrases");
    menu.addItem (188, "Transcribe lyrics (chop)");
    menu.addItem (173, "Extract melody");

    juce::PopupMenu synthMenu;
    synthMenu.addItem (186, "Listen (preview)");
    synthMenu.addSeparator();
    synthMenu.addItem (174, "Acid");
    synthMenu.addItem (176, "Acid screamer");
    synthMenu.addItem (177, "Rubber");
    synthMenu.addItem (178, "Hoover");
    synthMenu.addItem (175, "Acid bass");
    synthMenu.addItem (179, "Dirty bass");
    synthMenu.addItem (180, "Pluck");
    synthMenu.addSeparator();
    synthMenu.addItem (184, "Acid + sub (stacked)");
    menu.addSubMenu ("Synthesize melody", synthMenu, hasNotes);
    menu.addItem (185, "Clear melody", hasNotes);
    menu.addSeparator();

    const int selected = timeline.selectionCount();
    // Merging is offered only with more than one clip selected.
    if (selected > 1)
        menu.addItem (keyed (187, "Merge " + juce::String (selected) + " selected clips",
                             TimelineComponent::ClipMenuKey::merge));
    menu.addItem (keyed (141, "Duplicate", TimelineComponent::ClipMenuKey::duplicate));
    menu.addItem (189, "Repeat...");
    menu.addItem (keyed (142, "Delete", TimelineComponent::ClipMenuKey::remove));
    return menu;
}

void ClipComponent::showContextMenu()
{
    auto menu = buildContextMenu();
    // A presenter, when set, shows the menu in place of the default popup.
    if (timeline.clipMenuPresenter)
    {
        timeline.clipMenuPresenter (*this, menu);
        return;
    }

    // The callback holds the timeline and the id: a refresh may delete this clip
    // while the menu is open.
    juce::Component::SafePointer<TimelineComponent> safe (&timeline);
    const int id = clipId;
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this).withMousePosition(),
                                      [safe, id] (int result)
                                      {
                                          // Result 0 means the menu was dismissed without a
                                          // choice.
                                          if (result != 0 && safe != nullptr)
                                              safe->clipMenuAction (id, result);
                                      });
}
