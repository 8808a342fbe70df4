/*
 * Paints the timeline's lane background under the clip children: beat grid, alternating rows,
 * shading for unheard tracks, markers, the drop wash, the loop range and, in automation mode, each
 * row's curve. Over the children it draws the highlight, lane crossfades, the selection band and
 * the playhead. A press outside automation mode starts a rubber-band selection that the timeline
 * turns into a clip selection. In automation mode a press grabs or adds a point inside an
 * UndoGesture that is begun on press and ended on release. Dropped library ids or absolute file
 * paths go to the timeline's dropSampleAt, with a new lane added when the drop lands below the
 * last one.
 */
#include "arrange/LaneArea.h"
#include "look/Theme.h"
#include "arrange/ClipComponent.h"
#include "arrange/TimelineComponent.h"
#include "model/ProjectModel.h"
#include <algorithm>
#include <cmath>
#include <vector>

using TreeRead::readDouble;
using TreeRead::readString;

namespace
{
    const juce::Colour laneBackground { 14, 15, 19 };
    constexpr float unheardRowShade = 0.35f;
    constexpr int bandThreshold = 3;
    constexpr int bandOutline = 1;
    constexpr float bandFillAlpha = 0.12f;
    constexpr float crossfadeFillAlpha = 0.14f;
    constexpr float crossfadeLineAlpha = 0.7f;
    const juce::Colour loopColour { 0, 210, 168 };
    const juce::Colour dropColour { 108, 92, 231 };
    const juce::Colour playheadColour { 0, 210, 168 };

    constexpr float barLineAlpha = 0.1f;
    constexpr float beatLineAlpha = 0.04f;
    constexpr float oddRowAlpha = 0.015f;
    constexpr float rowLineAlpha = 0.06f;
    constexpr float markerAlpha = 0.5f;
    constexpr float dropAlpha = 0.1f;
    constexpr float loopOnAlpha = 0.1f;
    constexpr float loopOffAlpha = 0.05f;
    constexpr float autoWashAlpha = 0.06f;
    constexpr float autoDefaultAlpha = 0.18f;
    constexpr float autoCurveAlpha = 0.9f;
    constexpr float autoHintAlpha = 0.3f;
    constexpr float highlightBandAlpha = 0.08f;
    constexpr float highlightRowAlpha = 0.16f;
    constexpr float highlightOutlineAlpha = 0.85f;
    constexpr float pointSize = 7.0f;
    constexpr float pointVisibleMargin = 6.0f;

    const juce::Font& hintFont()
    {
        // Built once and shared by every automation hint.
        static const juce::Font font (10.0f);
        return font;
    }

    // Row top in component coordinates. For example, with lane height 60 and scroll 90, row 2
    // starts at 30.
    int rowTop (const TimelineComponent& timeline, int row)
    {
        return row * timeline.getLaneHeight() - (int) timeline.getScrollY();
    }

    void targetRange (const juce::String& target, double& minimum, double& maximum, double& defaultValue)
    {
        // autoTargetRange reports floats; they are widened to doubles for the callers.
        float lo = 0, hi = 1, def = 0;
        ProjectModel::autoTargetRange (target, lo, hi, def);
        minimum = lo;
        maximum = hi;
        defaultValue = def;
    }
}

LaneArea::LaneArea (TimelineComponent& owner) : timeline (owner)
{
    setOpaque (true);
}

// Each named target has its own colour; any other target gets the last colour.
juce::Colour LaneArea::autoColour (const juce::String& target)
{
    if (target == "gain")  return { 0, 210, 168 };
    if (target == "pan")   return { 255, 159, 67 };
    if (target == "eqLow") return { 108, 92, 231 };
    if (target == "eqMid") return { 72, 219, 251 };
    return { 255, 107, 129 };
}

// Maps y to a value: rowInset above the row's bottom is the minimum and rowInset below its top is
// the maximum, clamped outside that span. The jmax keeps the divisor at least 1 when the lane is
// no taller than both insets.
double LaneArea::autoValueAt (const TimelineComponent& timeline, int row, double y)
{
    double minimum, maximum, def;
    targetRange (timeline.getAutoTarget(), minimum, maximum, def);

    const int h = timeline.getLaneHeight();
    const double top = rowTop (timeline, row);
    const double t = juce::jlimit (0.0, 1.0, (top + h - rowInset - y) / juce::jmax (1, h - 2 * rowInset));
    return minimum + t * (maximum - minimum);
}

// Inverse of autoValueAt, without clamping. The 1e-6 floor guards against a target whose range is
// empty.
double LaneArea::autoValueToY (const TimelineComponent& timeline, int row, double value)
{
    double minimum, maximum, def;
    targetRange (timeline.getAutoTarget(), minimum, maximum, def);

    const int h = timeline.getLaneHeight();
    const double top = rowTop (timeline, row);
    return top + h - rowInset - ((value - minimum) / juce::jmax (1.0e-6, maximum - minimum)) * (h - 2 * rowInset);
}

int LaneArea::rowAt (double y) const
{
    // Integer division of the content y by the lane height. Any y above the first row gives row 0.
    return juce::jmax (0, (int) (y + timeline.getScrollY()) / timeline.getLaneHeight());
}

// Returns the first point, in child order, whose position lies within radius of p on both axes, or
// -1 when none does.
int LaneArea::pointNear (int row, const juce::ValueTree& lane, juce::Point<float> p, float radius) const
{
    for (int i = 0; i < lane.getNumChildren(); ++i)
    {
        const auto point = lane.getChild (i);
        const double x = timeline.beatToX (readDouble (point, IDs::atBeat));
        const double y = autoValueToY (timeline, row, readDouble (point, IDs::value));
        if (std::abs (x - p.x) <= radius && std::abs (y - p.y) <= radius)
            return i;
    }
    return -1;
}

//==============================================================================
void LaneArea::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    // Work is limited to the region this paint call covers.
    const auto area = g.getClipBounds();
    auto& model = timeline.getModel();

    g.fillAll (laneBackground);

    // Beat grid, only where this paint can show it; thinner at low zoom.
    const double step = timeline.gridStepBeats();
    // Starts at the grid line at or before the first visible beat. For example, step 1 and scroll
    // 3.4 start at beat 3. The loop stops once a line passes the width or the repaint area.
    for (double b = std::floor (timeline.getScrollBeats() / step) * step;; b += step)
    {
        const double x = timeline.beatToX (b);
        if (x > w || x > area.getRight())
            break;
        if (x < 0 || x < area.getX() - 1)
            continue;
        // A line exactly on a multiple of beatsPerBar is drawn as a bar line.
        const bool bar = std::fmod (b, (double) TimelineComponent::beatsPerBar) == 0.0;
        g.setColour (juce::Colours::white.withAlpha (bar ? barLineAlpha : beatLineAlpha));
        g.drawVerticalLine ((int) std::floor (x), 0.0f, (float) h);
    }

    const int laneH = timeline.getLaneHeight();
    const int numTracks = timeline.getNumTracks();
    for (int row = 0; row < numTracks; ++row)
    {
        const int top = rowTop (timeline, row);
        // Rows below the repaint area end the loop; rows above it are skipped.
        if (top > area.getBottom())
            break;
        if (top + laneH < area.getY())
            continue;

        if (row % 2 == 1)
        {
            g.setColour (juce::Colours::white.withAlpha (oddRowAlpha));
            g.fillRect (0, top, w, laneH);
        }
        if (! timeline.isTrackHeard (timeline.trackIdForIndex (row)))
        {
            g.setColour (juce::Colours::black.withAlpha (unheardRowShade));
            g.fillRect (0, top, w, laneH);
        }
        g.setColour (juce::Colours::white.withAlpha (rowLineAlpha));
        g.drawHorizontalLine (top + laneH, 0.0f, (float) w);
    }

    // Markers outside the width are skipped; a colour that cannot be read falls back to yellow.
    for (const auto& marker : model.markers())
    {
        const double x = timeline.beatToX (readDouble (marker, IDs::beat));
        if (x < 0 || x > w)
            continue;
        const auto c = TimelineComponent::colourFromHex (readString (marker, IDs::color), juce::Colours::yellow);
        g.setColour (c.withAlpha (markerAlpha));
        g.drawVerticalLine ((int) std::floor (x), 0.0f, (float) h);
    }

    // Washes the whole lane area while a drag hovers; itemDragEnter sets this flag and
    // itemDragExit or a drop clears it.
    if (dragOver)
    {
        g.setColour (dropColour.withAlpha (dropAlpha));
        g.fillRect (getLocalBounds());
    }

    const double loopStart = timeline.loopStartBeats(), loopEnd = timeline.loopEndBeats();
    // A loop range is drawn only when its start lies before its end, brighter while looping is
    // enabled.
    if (loopStart < loopEnd)
    {
        const double x1 = timeline.beatToX (loopStart), x2 = timeline.beatToX (loopEnd);
        g.setColour (loopColour.withAlpha (timeline.isLoopEnabled() ? loopOnAlpha : loopOffAlpha));
        g.fillRect (juce::Rectangle<double> (x1, 0.0, x2 - x1, (double) h).toFloat());
    }

    if (timeline.isAutomationMode())
        paintAutomation (g);
}

void LaneArea::paintCrossfades (juce::Graphics& g)
{
    // Where clips of a lane overlap, the engine crossfades them: the region is
    // drawn over both, so the later clip never simply hides the earlier one.
    // Only clips this paint shows: an overlap in view lies inside both of its clips.
    const auto area = g.getClipBounds();
    // visibleClips is a member that is reused on each paint instead of being allocated every time.
    visibleClips.clear();
    for (const auto& c : timeline.getClipComponents())
        if (c->getBounds().intersects (area))
            visibleClips.push_back (c.get());
    if (visibleClips.size() < 2)
        return;

    // Sorted by track, then by start, so clips of one lane are adjacent in start order. Each clip
    // is then compared only with the one just before it.
    std::sort (visibleClips.begin(), visibleClips.end(), [] (const ClipComponent* a, const ClipComponent* b)
    {
        return a->getTrackId() != b->getTrackId() ? a->getTrackId() < b->getTrackId()
                                                  : a->getStartBeats() < b->getStartBeats();
    });
    {
        for (size_t i = 1; i < visibleClips.size(); ++i)
        {
            const auto* a = visibleClips[i - 1];
            const auto* b = visibleClips[i];
            if (a->getTrackId() != b->getTrackId())
                continue;
            // The overlap ends at the earlier of the two ends. For example, a at 0 to 8 and b at 6
            // to 10 give end 8, so the box spans beats 6 to 8.
            const double end = juce::jmin (a->getStartBeats() + a->getLenBeats(), b->getStartBeats() + b->getLenBeats());
            if (end <= b->getStartBeats())
                continue;
            const float x1 = (float) timeline.beatToX (b->getStartBeats());
            const float x2 = (float) timeline.beatToX (end);
            // At least 1 pixel wide, so a very short overlap still shows.
            const auto box = juce::Rectangle<float> (x1, (float) b->getY(), juce::jmax (1.0f, x2 - x1), (float) b->getHeight());
            if (! box.toNearestInt().intersects (area))
                continue;
            g.setColour (juce::Colours::white.withAlpha (crossfadeFillAlpha));
            g.fillRect (box);
            g.setColour (juce::Colours::white.withAlpha (crossfadeLineAlpha));
            // Two diagonals and an outline mark the crossfade over both clips.
            g.drawLine (box.getX(), box.getY(), box.getRight(), box.getBottom(), 1.0f);
            g.drawLine (box.getX(), box.getBottom(), box.getRight(), box.getY(), 1.0f);
            g.drawRect (box, 1.0f);
        }
    }
}

void LaneArea::paintOverChildren (juce::Graphics& g)
{
    const int h = getHeight();

    // The highlight band crosses every row; an empty track list outlines every row, otherwise only
    // the listed tracks are outlined.
    if (timeline.isHighlightActive())
    {
        const float x1 = (float) timeline.beatToX (timeline.getHighlightStart());
        const float x2 = (float) timeline.beatToX (timeline.getHighlightEnd());
        // At least 2 pixels wide, so a zero-length highlight still shows.
        const float w = juce::jmax (2.0f, x2 - x1);

        g.setColour (loopColour.withAlpha (highlightBandAlpha));
        g.fillRect (x1, 0.0f, w, (float) h);

        const auto& ids = timeline.getHighlightTracks();
        for (int row = 0; row < timeline.getNumTracks(); ++row)
        {
            if (! ids.isEmpty() && ! ids.contains (timeline.trackIdForIndex (row)))
                continue;
            const juce::Rectangle<float> box (x1, (float) rowTop (timeline, row), w, (float) timeline.getLaneHeight());
            g.setColour (loopColour.withAlpha (highlightRowAlpha));
            g.fillRect (box);
            g.setColour (loopColour.withAlpha (highlightOutlineAlpha));
            g.drawRect (box, 1.5f);
        }
    }

    // Drawn over the children so the overlap region sits on top of both clips.
    paintCrossfades (g);

    if (! band.isEmpty())
    {
        g.setColour (Theme::accent.withAlpha (bandFillAlpha));
        g.fillRect (band);
        g.setColour (Theme::accent);
        g.drawRect (band, bandOutline);
    }

    // The playhead is drawn last, over everything else, and only while it falls within the width.
    const double x = timeline.beatToX (timeline.currentPlayheadBeats());
    if (x >= 0 && x <= getWidth())
    {
        g.setColour (playheadColour);
        g.drawVerticalLine ((int) std::floor (x), 0.0f, (float) h);
    }
}

void LaneArea::paintAutomation (juce::Graphics& g)
{
    auto& model = timeline.getModel();
    const auto target = timeline.getAutoTarget();
    const auto c = autoColour (target);
    double minimum, maximum, def;
    targetRange (target, minimum, maximum, def);

    const int w = getWidth(), h = getHeight();
    const int laneH = timeline.getLaneHeight();
    const auto area = g.getClipBounds();

    // A wash in the target's colour over the whole area marks automation mode.
    g.setColour (c.withAlpha (autoWashAlpha));
    g.fillRect (getLocalBounds());

    for (int row = 0; row < timeline.getNumTracks(); ++row)
    {
        const int top = rowTop (timeline, row);
        if (top > h || top > area.getBottom())
            break;
        if (top + laneH < 0 || top + laneH < area.getY())
            continue;

        g.setColour (c.withAlpha (autoDefaultAlpha));
        // A faint line marks the target's default value in every visible row.
        g.drawHorizontalLine ((int) autoValueToY (timeline, row, def), 0.0f, (float) w);

        const auto lane = model.automationLane (timeline.trackIdForIndex (row), target);
        if (lane.isValid() && lane.getNumChildren() > 0)
        {
            juce::Path curve;
            const auto first = lane.getChild (0);
            const float firstX = (float) timeline.beatToX (readDouble (first, IDs::atBeat));
            // The curve starts at the left edge, or at the first point if that lies further left,
            // with the first point's value. It then runs through the points in child order and on
            // to the right edge at the last value.
            curve.startNewSubPath (juce::jmin (0.0f, firstX), (float) autoValueToY (timeline, row, readDouble (first, IDs::value)));

            float lastY = 0.0f;
            for (const auto& point : lane)
            {
                lastY = (float) autoValueToY (timeline, row, readDouble (point, IDs::value));
                curve.lineTo ((float) timeline.beatToX (readDouble (point, IDs::atBeat)), lastY);
            }
            curve.lineTo ((float) w, lastY);

            g.setColour (c.withAlpha (autoCurveAlpha));
            g.strokePath (curve, juce::PathStrokeType (2.0f));

            g.setColour (c);
            for (const auto& point : lane)
            {
                const float x = (float) timeline.beatToX (readDouble (point, IDs::atBeat));
                // Only points within a few pixels of the view get a handle.
                if (x < -pointVisibleMargin || x > w + pointVisibleMargin)
                    continue;
                const float y = (float) autoValueToY (timeline, row, readDouble (point, IDs::value));
                g.fillRoundedRectangle (x - pointSize * 0.5f, y - pointSize * 0.5f, pointSize, pointSize, 1.5f);
            }
        }
        else
        {
            // A row without a lane, or with an empty one, shows a hint naming the target.
            g.setColour (c.withAlpha (autoHintAlpha));
            g.setFont (hintFont());
            g.drawText (target + juce::String (juce::CharPointer_UTF8 (" \xe2\x80\x94 click to add points")),
                        juce::Rectangle<int> (4, top + 2, 220, 14), juce::Justification::topLeft, true);
        }
    }
}

//==============================================================================
void LaneArea::mouseDown (const juce::MouseEvent& e)
{
    const int row = rowAt (e.position.y);

    if (! timeline.isAutomationMode())
    {
        // Outside automation mode, a press also sets the paste target to this row and the snapped
        // beat, never below 0.
        timeline.setPasteTarget (row, juce::jmax (0.0, timeline.snapBeat (timeline.xToBeat (e.position.x))));
        // A press on empty space starts a selection rectangle; Shift or Ctrl adds to what is selected.
        const bool adding = e.mods.isShiftDown() || e.mods.isCommandDown();
        // The selection at press is kept when adding, so selectClipsInArea joins the band's clips
        // to it.
        bandBase = adding ? timeline.getSelection() : std::set<int> {};
        if (! adding)
            timeline.deselectAll();
        banding = true;
        bandStart = e.getPosition();
        // The band stays empty until the drag passes the threshold.
        band = {};
        return;
    }

    autoDragRow = -1;
    autoDragPoint = -1;

    const int trackId = timeline.trackIdForIndex (row);
    // Below the last track there is nothing to edit.
    if (trackId < 0)
        return;

    auto& model = timeline.getModel();
    // The gesture is created on first use and kept. begin here and end in mouseUp make a point
    // added and then dragged a single undo step.
    if (gesture == nullptr)
        gesture = std::make_unique<UndoGesture> (model);
    gesture->begin();
    const auto target = timeline.getAutoTarget();
    const auto lane = model.automationLane (trackId, target);

    if (lane.isValid())
    {
        // A point within grabRadius is grabbed as it is; otherwise a new point is added at the
        // snapped beat and the value under the pointer.
        const int hit = pointNear (row, lane, e.position, (float) grabRadius);
        if (hit >= 0)
        {
            autoDragRow = row;
            autoDragPoint = hit;
            return;
        }
    }

    const double beat = juce::jmax (0.0, timeline.snapBeat (timeline.xToBeat (e.position.x)));
    const double value = autoValueAt (timeline, row, e.position.y);
    autoDragRow = row;
    // The index addAutomationPoint returns is the one that mouseDrag passes to setAutomationPoint.
    autoDragPoint = model.addAutomationPoint (trackId, target, beat, value);
}

void LaneArea::mouseDrag (const juce::MouseEvent& e)
{
    if (banding)
    {
        // The band appears only once the pointer has moved more than 3 pixels; once shown, it
        // follows every move.
        if (e.getDistanceFromDragStart() <= bandThreshold && band.isEmpty())
            return;
        // Built from two corners, so dragging up or left still gives a positive-size rectangle.
        const auto next = juce::Rectangle<int> (bandStart, e.getPosition());
        timeline.selectClipsInArea (next, bandBase);
        // The union of the old and new bands, grown by the outline width, also erases the old
        // outline.
        repaint (band.getUnion (next).expanded (bandOutline));
        band = next;
        return;
    }

    if (! timeline.isAutomationMode() || autoDragRow < 0 || autoDragPoint < 0)
        return;

    const int trackId = timeline.trackIdForIndex (autoDragRow);
    if (trackId < 0)
        return;

    // The value comes from the row of the press, whatever row the pointer is over now.
    const double beat = juce::jmax (0.0, timeline.snapBeat (timeline.xToBeat (e.position.x)));
    const double value = autoValueAt (timeline, autoDragRow, e.position.y);
    // The point is moved by its index, to the snapped beat, never below 0.
    timeline.getModel().setAutomationPoint (trackId, timeline.getAutoTarget(), autoDragPoint, beat, value);
}

void LaneArea::mouseUp (const juce::MouseEvent&)
{
    if (banding)
    {
        banding = false;
        repaint (band.expanded (bandOutline));
        band = {};
        bandBase.clear();
    }

    // Ends the undo gesture that an automation press began.
    if (gesture != nullptr)
        gesture->end();
    autoDragRow = -1;
    autoDragPoint = -1;
}

void LaneArea::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (! timeline.isAutomationMode())
        return;

    const int row = rowAt (e.position.y);
    const int trackId = timeline.trackIdForIndex (row);
    if (trackId < 0)
        return;

    auto& model = timeline.getModel();
    const auto target = timeline.getAutoTarget();
    const auto lane = model.automationLane (trackId, target);
    if (! lane.isValid())
        return;

    // A double-click removes the first point within removeRadius, if there is one.
    const int hit = pointNear (row, lane, e.position, (float) removeRadius);
    if (hit >= 0)
        model.removeAutomationPoint (trackId, target, hit);
}

//==============================================================================
void LaneArea::itemDragEnter (const SourceDetails&)
{
    dragOver = true;
    repaint();
}

void LaneArea::itemDragExit (const SourceDetails&)
{
    dragOver = false;
    repaint();
}

void LaneArea::itemDropped (const SourceDetails& details)
{
    dropDescription (details.description, details.localPosition);
}

void LaneArea::dropDescription (const juce::var& description, juce::Point<int> position)
{
    dragOver = false;

    int sampleId = 0;
    // A string is read as a file path; any other var is read as a library sample id.
    if (description.isString())
    {
        // Only an absolute path names a file: anything else would resolve
        // against the working directory.
        const auto path = description.toString();
        if (juce::File::isAbsolutePath (path) && juce::File (path).existsAsFile())
            sampleId = timeline.getModel().loadSampleFromPath (juce::File (path).getFullPathName());
    }
    else
    {
        sampleId = (int) description;
    }

    // An id of 0 or less means nothing was loaded; the drop wash is still cleared.
    if (sampleId <= 0)
    {
        repaint();
        return;
    }

    // Below the last lane (or with no lanes yet) the sample gets a lane of its own.
    const int rowUnder = (int) std::floor ((position.y + timeline.getScrollY()) / timeline.getLaneHeight());
    const double beat = juce::jmax (0.0, timeline.snapBeat (timeline.xToBeat (position.x)));
    if (rowUnder >= timeline.getNumTracks())
    {
        auto& model = timeline.getModel();
        model.addTrack (model.uniqueTrackName ("Lane " + juce::String (timeline.getNumTracks() + 1)));
        model.commitChanges();
    }
    // Clamps the row to an existing track, so a drop below the lanes lands on the last one, which
    // is the new lane.
    const int row = juce::jlimit (0, juce::jmax (0, timeline.getNumTracks() - 1), rowUnder);
    timeline.dropSampleAt (sampleId, row, beat);
    repaint();
}
