/*
 * Shows the arrangement as a ruler, track headers, a lane area with one ClipComponent per clip,
 * and two scroll bars. Horizontal position is kept in beats (scrollBeats, pixelsPerBeat) and
 * vertical position in pixels (scrollY). Model changes arrive through projectChanged, which defers
 * them while a clip is pressed and otherwise reconciles: it rereads rows and sample names when
 * needed, rereads every lane or only the lanes a change names, adds, moves or removes clip views,
 * prunes the selection and repaints only the affected strips, recording them in lastChangeRepaint.
 * Clip gestures come back through the commit methods, which call the model and then settle, so the
 * pending change is committed and read back. A timer follows the engine's playhead and repaints
 * its old and new strips, or turns a page of the view.
 */
#include "arrange/TimelineComponent.h"
#include "arrange/ClipComponent.h"
#include "base/Log.h"
#include "look/Theme.h"
#include "model/ProjectModel.h"
#include "engine/AudioEngine.h"
#include <algorithm>
#include <map>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

using TreeRead::readDouble;
using TreeRead::readInt;
using TreeRead::readString;

namespace
{
    // The playhead is polled at this rate. Each tick repaints at most the two playhead strips,
    // unless the view turns a page.
    constexpr int timerHz = 30;
    // Playhead moves smaller than this count as standing still, so a stopped transport costs no
    // repaint.
    constexpr double playheadEpsilon = 1.0e-6;
    // One wheel step of 1.0 scrolls four lane heights vertically, or 240 pixels sideways; the
    // sideways amount is converted to beats at the current zoom.
    constexpr double wheelRowsPerStep = 4.0;
    constexpr double wheelPixelsPerStep = 240.0;
    constexpr double wheelZoomPerStep = 4.0;   // a typical notch (0.14) zooms by about a fifth
    // Clips are dimmed to this alpha while automation mode makes them ignore the mouse.
    constexpr float automationClipAlpha = 0.45f;

    // Half-width of the strip repainted around the playhead line in the lanes,
    // and of the triangle's box in the ruler.
    constexpr int playheadStripHalf = 2;
    // The playhead triangle in the ruler is repainted as one box 15 pixels wide (2 * 7 + 1) and 12
    // pixels high.
    constexpr int playheadMarkerHalf = 7;
    constexpr int playheadMarkerHeight = 12;

    // Half-width of the strip repainted around a marker line in the lanes.
    constexpr int markerStripHalf = 1;
}

TimelineComponent::TimelineComponent (ProjectModel& m, AudioEngine& e, MelodyTools& tools)
    : model (m), engine (e), melodyTools (tools)
{
    // Opaque is correct because paint fills the whole component.
    setOpaque (true);

    addAndMakeVisible (ruler);
    addAndMakeVisible (headers);
    addAndMakeVisible (lanes);
    addAndMakeVisible (hScroll);
    addAndMakeVisible (vScroll);

    // The horizontal range starts at the minimum content length; updateScrollBars widens it as
    // clips extend the content.
    hScroll.setRangeLimits (0.0, minContentBeats, juce::dontSendNotification);
    vScroll.setRangeLimits (0.0, 1.0, juce::dontSendNotification);
    // Both bars stay visible at all times, and resized gives them fixed space.
    hScroll.setAutoHide (false);
    vScroll.setAutoHide (false);
    for (auto* bar : { &hScroll, &vScroll })
        bar->setColour (juce::ScrollBar::thumbColourId, Theme::line.brighter (0.5f));
    hScroll.addListener (this);
    vScroll.addListener (this);

    setWantsKeyboardFocus (true);
    startTimerHz (timerHz);

    // The listener is registered before the first read, so no later change is missed. refreshClips
    // then forces a full read of rows, names and lanes.
    model.addListener (this);
    refreshClips();
}

TimelineComponent::~TimelineComponent()
{
    // The listener is removed first, so no model change reaches a timeline whose clip views are
    // being torn down.
    model.removeListener (this);
    stopTimer();
    hScroll.removeListener (this);
    vScroll.removeListener (this);
    // Clip components are children of the lane area; detach them all at once
    // rather than one search of the child list per clip.
    lanes.removeAllChildren();
    // clips owns the components. They were detached above, so destroying them no longer touches
    // the lane area's child list.
    clips.clear();
}

//==============================================================================
double TimelineComponent::xToBeat (double x) const  { return scrollBeats + x / pixelsPerBeat; }
// xToBeat is the inverse of this method, and x is in lane-area pixels. Example: with scrollBeats 8
// and pixelsPerBeat 20, beat 13 gives x 100, and x 100 gives beat 13.
double TimelineComponent::beatToX (double beat) const { return (beat - scrollBeats) * pixelsPerBeat; }

double TimelineComponent::snapBeat (double beat) const
{
    // A snap of zero or less turns snapping off. Example: with snap 0.25, beat 1.13 gives round
    // (4.52) = 5, so the result is 1.25. The result is never below 0.
    if (snap > 0.0)
        beat = std::round (beat / snap) * snap;   // std::round takes halves away from zero
    return juce::jmax (0.0, beat);
}

juce::Colour TimelineComponent::colourFromHex (const juce::String& text, juce::Colour fallback)
{
    if (text.isEmpty())
        return fallback;
    // Empty text gives the fallback; any other text is parsed as a hexadecimal colour value.
    return juce::Colour ((juce::uint32) text.getHexValue64());
}

int TimelineComponent::getNumTracks() const
{
    return model.tracks().getNumChildren();
}

int TimelineComponent::trackIdForIndex (int row) const
{
    const auto tracks = model.tracks();
    // A row out of range gives -1, which callers treat as "no track".
    if (row < 0 || row >= tracks.getNumChildren())
        return -1;
    return readInt (tracks.getChild (row), IDs::trackId, -1);
}

juce::Colour TimelineComponent::trackColour (int row) const
{
    const auto tracks = model.tracks();
    if (row < 0 || row >= tracks.getNumChildren())
        return juce::Colours::grey;
    return colourFromHex (readString (tracks.getChild (row), IDs::color), juce::Colours::grey);
}

double TimelineComponent::contentBeats() const
{
    // From the lanes as last read, so it never scans the tree.
    double end = minContentBeats;
    // Only lanes that hold clips count. A lane ending at beat 100 gives 100 + contentTailBeats, so
    // the view can scroll a little past the last clip. The result never drops below
    // minContentBeats.
    for (const auto& [trackId, lane] : laneClips)
        if (! lane.clipIds.empty())
            end = juce::jmax (end, lane.endBeats + contentTailBeats);
    return end;
}

int TimelineComponent::contentHeight() const
{
    return getNumTracks() * laneHeight;
}

double TimelineComponent::visibleBeats() const
{
    // The result is never below one beat, so even a zero-width lane area has a positive visible
    // span.
    return juce::jmax (1.0, lanes.getWidth() / pixelsPerBeat);
}

//==============================================================================
void TimelineComponent::zoom (double factor)
{
    zoomAroundX (factor, 0.0);   // the left edge stays
}

void TimelineComponent::zoomAroundX (double factor, double x)
{
    // The beat under x stays fixed: it is read before the zoom, and scrollBeats is then chosen so
    // that beat lands at x again. Example: with x 200, scroll 0 and 20 pixels per beat, the beat
    // is 10; at 40 pixels per beat, scroll becomes 10 - 5 = 5, and beat 10 is still at x 200,
    // unless the clamp at 0 or the zoom limits intervene.
    const double beat = xToBeat (x);
    pixelsPerBeat = juce::jlimit (minPixelsPerBeat, maxPixelsPerBeat, pixelsPerBeat * factor);
    scrollBeats = juce::jmax (0.0, beat - x / pixelsPerBeat);
    layoutChildren();
    repaint();
}

void TimelineComponent::zoomAroundPlayhead (double factor)
{
    const double x = beatToX (playheadBeats);
    // A visible playhead is the zoom pivot; otherwise the middle of the lanes is.
    const bool inView = x >= 0.0 && x <= lanes.getWidth();
    zoomAroundX (factor, inView ? x : lanes.getWidth() * 0.5);
}

double TimelineComponent::songEndBeats() const
{
    double end = 0.0;
    for (const auto& [trackId, lane] : laneClips)
        if (! lane.clipIds.empty())
            end = juce::jmax (end, lane.endBeats);
    return end;
}

void TimelineComponent::zoomToFit()
{
    // Whole bars, one more as a margin, never less than four bars.
    const double bars = std::ceil (songEndBeats() / beatsPerBar - 1.0e-9) + 1.0;
    const double beats = juce::jmax (4.0, bars) * beatsPerBar;
    // The width is taken as at least 1 pixel, so a zero-width lane area still gives a positive
    // zoom before the limits apply.
    pixelsPerBeat = juce::jlimit (minPixelsPerBeat, maxPixelsPerBeat, juce::jmax (1, lanes.getWidth()) / beats);
    scrollBeats = 0.0;
    layoutChildren();
    repaint();
}

double TimelineComponent::gridStepBeats() const noexcept
{
    // Lines at least this far apart; beats, then bars, then groups of bars.
    constexpr double minLineGap = 6.0;
    // Example: at 2 pixels per beat, a step of 1 gives 2 pixels (below 6), and a step of 4 gives 8
    // pixels, so grid lines fall every 4 beats.
    for (double step : { 1.0, 4.0, 8.0, 16.0, 32.0, 64.0, 128.0, 256.0 })
        if (step * pixelsPerBeat >= minLineGap)
            return step;
    return 512.0;
}

int TimelineComponent::labelStepBars() const noexcept
{
    // A bar number needs about this much room, "128" included.
    constexpr double minLabelGap = 40.0;
    // Example: with four beats per bar at 3 pixels per beat, 1 bar is 12 pixels, 2 bars 24 and 4
    // bars 48, so labels go every 4 bars.
    for (int bars : { 1, 2, 4, 8, 16, 32, 64, 128 })
        if (bars * beatsPerBar * pixelsPerBeat >= minLabelGap)
            return bars;
    return 256;
}

void TimelineComponent::scrollBy (double beats)
{
    scrollBeats = juce::jmax (0.0, scrollBeats + beats);
    layoutChildren();
    repaint();
}

void TimelineComponent::scrollToBeat (double beat)
{
    // The target beat lands scrollLeadInBeats from the left edge rather than flush against it, and
    // scrolling stops at 0.
    scrollBeats = juce::jmax (0.0, beat - scrollLeadInBeats);
    layoutChildren();
    repaint();
}

void TimelineComponent::setScrollY (double pixels)
{
    const double viewHeight = juce::jmax (1, lanes.getHeight());
    const double content = juce::jmax (viewHeight, (double) contentHeight());
    // The last row can reach the bottom of the view but not go past it. Content shorter than the
    // view forces the scroll to 0.
    scrollY = juce::jlimit (0.0, juce::jmax (0.0, content - viewHeight), pixels);
    layoutChildren();
    lanes.repaint();
    headers.repaint();
}

void TimelineComponent::setSnap (double beats)
{
    // The new snap applies from the next snapBeat call; nothing is redrawn.
    snap = beats;
}

//==============================================================================
void TimelineComponent::setLoopEnabled (bool shouldLoop)
{
    // The loop state lives in the engine; the timeline only repaints the ruler and the lanes.
    engine.setLoopEnabled (shouldLoop);
    ruler.repaint();
    lanes.repaint();
}

void TimelineComponent::setLoopRegion (double a, double b)
{
    // The ends are ordered, so a region given backwards is the same region. Setting a region
    // always enables the loop.
    engine.setLoop (true, juce::jmin (a, b), juce::jmax (a, b));
    ruler.repaint();
    lanes.repaint();
}

bool TimelineComponent::isLoopEnabled() const   { return engine.isLoopEnabled(); }
double TimelineComponent::loopStartBeats() const { return engine.getLoopStartBeats(); }
double TimelineComponent::loopEndBeats() const   { return engine.getLoopEndBeats(); }

void TimelineComponent::seekToX (double x)
{
    // Clicks left of beat 0 seek to 0.
    model.seekToBeat (juce::jmax (0.0, xToBeat (x)));
}

//==============================================================================
void TimelineComponent::selectClip (int clipId)
{
    // The clip becomes both the primary clip and the whole selection. Every view updates its flag,
    // and the model and onClipSelected are told.
    selectedClipId = clipId;
    selection.clear();
    selection.insert (clipId);
    model.setSelectedClip (clipId);

    for (auto& c : clips)
        c->setSelected (c->getClipId() == clipId);

    if (onClipSelected)
        onClipSelected (clipId);
}

void TimelineComponent::addToSelection (int clipId)
{
    // Ids without a view are ignored, so the selection holds only shown clips. Into an empty
    // selection, the clip enters as the primary through selectClip.
    if (findClipComponent (clipId) == nullptr)
        return;
    if (selection.empty())
    {
        selectClip (clipId);
        return;
    }
    selection.insert (clipId);
    if (auto* c = findClipComponent (clipId))
        c->setSelected (true);
}

void TimelineComponent::toggleInSelection (int clipId)
{
    if (selection.count (clipId) == 0)
    {
        addToSelection (clipId);
        return;
    }

    selection.erase (clipId);
    if (auto* c = findClipComponent (clipId))
        c->setSelected (false);

    if (selectedClipId == clipId)
    {
        // The primary clip goes to another selected one, or to none.
        selectedClipId = selection.empty() ? -1 : *selection.begin();
        model.setSelectedClip (selectedClipId);
        if (onClipSelected)
            onClipSelected (selectedClipId);
    }
}

void TimelineComponent::selectClipsInArea (juce::Rectangle<int> area, const std::set<int>& base)
{
    // Starting from base lets the band add to an earlier selection rather than replace it.
    std::set<int> wanted (base);
    for (auto& c : clips)
        if (c->getBounds().intersects (area))
            wanted.insert (c->getClipId());
    // An unchanged set costs no repaint and no callback, which matters while the band follows
    // every mouse drag.
    if (wanted == selection)
        return;

    // Only the clips whose state flips repaint: a band swept over thousands of clips stays cheap.
    for (auto& c : clips)
    {
        const bool want = wanted.count (c->getClipId()) > 0;
        if (want != c->isSelected())
            c->setSelected (want);
    }
    selection = std::move (wanted);

    // The primary changes only when it has dropped out of the set.
    if (selection.count (selectedClipId) == 0)
    {
        selectedClipId = selection.empty() ? -1 : *selection.begin();
        model.setSelectedClip (selectedClipId);
        if (onClipSelected)
            onClipSelected (selectedClipId);
    }
}

juce::Array<int> TimelineComponent::selectionArray() const
{
    juce::Array<int> ids;
    for (int id : selection)
        ids.add (id);
    return ids;
}

void TimelineComponent::deselectAll()
{
    selectedClipId = -1;
    selection.clear();
    model.setSelectedClip (-1);

    for (auto& c : clips)
        c->setSelected (false);

    if (onClipSelected)
        onClipSelected (-1);
}

void TimelineComponent::selectAllClips()
{
    selection.clear();
    for (auto& c : clips)
        selection.insert (c->getClipId());

    // The primary clip is the first in arrangement order.
    selectedClipId = -1;
    // Tracks are walked in model order, and the first lane with clips gives its first clip in the
    // order readLane stored them.
    for (const auto& track : model.tracks())
    {
        const auto lane = laneClips.find (readInt (track, IDs::trackId, -1));
        if (lane != laneClips.end() && ! lane->second.clipIds.empty())
        {
            selectedClipId = lane->second.clipIds.front();
            break;
        }
    }
    model.setSelectedClip (selectedClipId);

    for (auto& c : clips)
        c->setSelected (true);

    if (onClipSelected)
        onClipSelected (selectedClipId);

    Log::get().info ("Selected " + juce::String ((int) selection.size()) + " clips");
}

//==============================================================================
void TimelineComponent::splitSelectedAtPlayhead()
{
    if (selectedClipId < 0)
        return;

    // A negative id from splitClip means nothing was split: nothing is committed or logged, and
    // the selection stays as it was.
    if (model.splitClip (selectedClipId, playheadBeats) < 0)
        return;

    settle();
    Log::get().info ("Split clip at playhead");
}

void TimelineComponent::mergeSelectedClips()
{
    if (selection.size() < 2)
        return;

    // Merging joins clips of one lane: each lane with two or more selected clips
    // merges its own, and clips alone on their lane stay as they are.
    std::map<int, juce::Array<int>> byRow;
    // Selected clips are grouped by row; clips without a view are skipped.
    for (int id : selection)
        if (auto* c = findClipComponent (id))
            byRow[rowForTrack (c->getTrackId())].add (id);

    int lanesMerged = 0, clipsMerged = 0;
    for (auto& [row, ids] : byRow)
        if (ids.size() >= 2)
        {
            // Each lane merges on its own, one model call per lane.
            model.mergeClips (ids);
            ++lanesMerged;
            clipsMerged += ids.size();
        }

    if (lanesMerged == 0)
    {
        Log::get().warn ("Nothing to merge: select two or more clips on one lane");
        return;
    }

    // After a merge the selection is cleared; the merged results are not selected.
    selection.clear();
    selectedClipId = -1;
    model.setSelectedClip (-1);
    if (onClipSelected)
        onClipSelected (-1);

    settle();
    Log::get().info ("Merged " + juce::String (clipsMerged) + " clips"
                     + (lanesMerged > 1 ? " on " + juce::String (lanesMerged) + " lanes" : juce::String()));
}

void TimelineComponent::removeSelectedClip()
{
    // Two or more selected clips go to removeClips in one call. Otherwise the primary clip alone
    // is removed, and with no primary nothing happens.
    if (selection.size() >= 2)
    {
        juce::Array<int> ids;
        for (int id : selection)
            ids.add (id);
        model.removeClips (ids);
    }
    else if (selectedClipId >= 0)
    {
        model.removeClip (selectedClipId);
    }
    else
    {
        return;
    }

    selectedClipId = -1;
    selection.clear();
    model.setSelectedClip (-1);
    if (onClipSelected)
        onClipSelected (-1);

    settle();
}

void TimelineComponent::copySelected()
{
    if (selection.empty())
        return;

    model.copyClips (selectionArray());
    Log::get().info (selection.size() == 1 ? juce::String ("Clip copied")
                                           : juce::String ((int) selection.size()) + " clips copied");
}

void TimelineComponent::cutSelected()
{
    if (selection.empty())
        return;

    // The cut clips are gone from the arrangement, so the selection is emptied.
    model.cutClips (selectionArray());
    selection.clear();
    selectedClipId = -1;
    model.setSelectedClip (-1);
    if (onClipSelected)
        onClipSelected (-1);

    settle();
}

void TimelineComponent::pasteClip()
{
    if (! model.hasClipboard())
    {
        Log::get().warn ("Nothing to paste");
        return;
    }

    // setPasteTarget gives the row and beat; a row of -1 means no target, so the paste goes to the
    // first track at the playhead.
    const int row = pasteTrackIndex >= 0 ? pasteTrackIndex : 0;
    const double beat = pasteTrackIndex >= 0 ? pasteBeat : playheadBeats;
    const int trackId = trackIdForIndex (row);
    if (trackId < 0)
        return;

    const auto added = model.pasteClipsAt (trackId, beat);
    settle();

    if (! added.isEmpty())
    {
        // The first pasted clip becomes primary and the rest join it. This happens after settle,
        // so their views exist and addToSelection accepts them.
        selectClip (added.getFirst());
        for (int id : added)
            addToSelection (id);
        Log::get().info (added.size() == 1 ? juce::String ("Clip pasted") : juce::String (added.size()) + " clips pasted");
    }
}

double TimelineComponent::repeatPeriod (const juce::Array<int>& ids) const
{
    double start = 0.0, end = 0.0;
    if (! model.clipsExtent (ids, start, end))
        return 0.0;
    // With snapping off, the period is the exact span. Otherwise the span is rounded out to whole
    // grid cells, where a cell is at least one bar. Example with four beats per bar and snap 1:
    // clips from beat 5 to 10.5 give first 4 and last 12, so the period is 8. Even a tiny span
    // gets one full cell.
    if (! (snap > 0.0))
        return end - start;

    const double grid = juce::jmax ((double) beatsPerBar, snap);
    const double first = std::floor (start / grid + 1.0e-9) * grid;
    const double last = std::ceil (end / grid - 1.0e-9) * grid;
    return juce::jmax (grid, last - first);
}

void TimelineComponent::repeatSelection (int times)
{
    const auto ids = selectionArray();
    const double period = repeatPeriod (ids);
    // repeatPeriod returns 0 when the extent cannot be read, and that case is refused here along
    // with an empty selection or a count below 1.
    if (ids.isEmpty() || ! (period > 0.0) || times < 1)
        return;

    const auto added = model.repeatClips (ids, period, times);
    settle();
    if (added.isEmpty())
        return;

    // The newest copies become the selection, so the next duplicate continues the row.
    const auto last = added.size() / times;
    selectClip (added[added.size() - last]);
    for (int i = added.size() - last; i < added.size(); ++i)
        addToSelection (added[i]);
    Log::get().info (times == 1 ? juce::String ("Duplicated ") + juce::String (ids.size()) + (ids.size() == 1 ? " clip" : " clips")
                                : "Repeated " + juce::String (ids.size()) + (ids.size() == 1 ? " clip " : " clips ")
                                      + juce::String (times) + " times");
}

void TimelineComponent::duplicateSelection()
{
    repeatSelection (1);
}

void TimelineComponent::repeatSelectionUpTo (double endBeat)
{
    const auto ids = selectionArray();
    double start = 0.0, end = 0.0;
    const double period = repeatPeriod (ids);
    if (! model.clipsExtent (ids, start, end) || ! (period > 0.0))
        return;

    // Whole copies only: the last one ends at or before the beat.
    const int times = (int) std::floor ((endBeat - end) / period + 1.0e-9);
    if (times < 1)
    {
        Log::get().warn ("Nothing to repeat: the selection already reaches bar "
                         + juce::String ((int) std::ceil (endBeat / beatsPerBar)));
        return;
    }
    repeatSelection (times);
}

void TimelineComponent::showRepeatDialog()
{
    if (selection.empty())
    {
        Log::get().warn ("Select the clips to repeat first");
        return;
    }

    // The final true passed to enterModalState makes the modal system delete the window once it is
    // dismissed.
    auto* window = new juce::AlertWindow ("Repeat", "Repeat the selected clips, one copy after another:",
                                          juce::MessageBoxIconType::NoIcon);
    window->addComboBox ("mode", { "times", "up to the end of bar", "to the loop end" });
    window->addTextEditor ("n", "4", {});
    window->addButton ("Repeat", 1, juce::KeyPress (juce::KeyPress::returnKey));
    window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    juce::Component::SafePointer<TimelineComponent> safe (this);
    // The SafePointer turns the callback into a no-op if the timeline was destroyed while the
    // dialog was open.
    window->enterModalState (true, juce::ModalCallbackFunction::create ([safe, window] (int result)
    {
        if (safe != nullptr)
            safe->applyRepeatDialog (result, window->getComboBoxComponent ("mode")->getSelectedItemIndex(),
                                     window->getTextEditorContents ("n"));
    }), true);
    focusDialogField (*window, "n");
}

void TimelineComponent::applyRepeatDialog (int result, int mode, const juce::String& value)
{
    if (result != 1)
        return;

    // Text that is not a number reads as 0 and fails the checks below. Mode 0 means a number of
    // times, mode 1 means up to a bar, and any other mode means the loop end.
    const int n = value.trim().getIntValue();
    switch (mode)
    {
        case 0:
            if (n < 1)
                Log::get().warn ("Repeat: type a number of times (1 or more)");
            else
                repeatSelection (n);
            break;
        case 1:
            if (n < 1)
                Log::get().warn ("Repeat: type a bar number (1 or more)");
            else
                repeatSelectionUpTo (n * (double) beatsPerBar);
            break;
        default:
            // A loop whose end is not after its start counts as no region. In this mode the typed
            // number is ignored.
            if (loopEndBeats() > loopStartBeats())
                repeatSelectionUpTo (loopEndBeats());
            else
                Log::get().warn ("Repeat: there is no loop region");
            break;
    }
}

void TimelineComponent::setPasteTarget (int row, double beat)
{
    // A row of -1 clears the target, so pasteClip falls back to the first track at the playhead.
    pasteTrackIndex = row;
    pasteBeat = beat;
}

void TimelineComponent::removeTrackAtIndex (int row)
{
    const int trackId = trackIdForIndex (row);
    if (trackId >= 0)
        model.removeTrack (trackId);
    // settle runs even when the row matched no track.
    settle();
}

void TimelineComponent::dropSampleAt (int sampleId, int row, double beat)
{
    const int trackId = trackIdForIndex (row);
    if (trackId < 0)
        return;

    const double length = model.sampleLengthBeats (sampleId);
    const int clipId = model.addClip (trackId, sampleId, beat, length);

    // Follow-tempo is switched on only when the project asks for it on drop and the detected tempo
    // is more than half a BPM away from the project tempo.
    if (clipId >= 0 && model.followTempoOnDrop())
    {
        const double detected = model.clipDetectedBpm (clipId);
        if (detected > 0.0 && std::abs (detected - model.getBpm()) > 0.5)
            model.setClipFollowTempo (clipId, true);
    }

    // A track still on its default name takes the sample's role, capitalised and made unique:
    // "drums" becomes "Drums". An empty role or "other" leaves the name unchanged.
    if (model.trackHasDefaultName (trackId))
    {
        const auto role = readString (model.findSampleNode (sampleId), IDs::role);
        if (role.isNotEmpty() && role != "other")
            model.setTrackName (trackId, model.uniqueTrackName (role.substring (0, 1).toUpperCase() + role.substring (1)));
    }

    settle();
}

//==============================================================================
int TimelineComponent::rowForTrack (int trackId) const
{
    const auto row = rowOfTrack.find (trackId);
    return row != rowOfTrack.end() ? row->second : -1;
}

void TimelineComponent::previewGroupMove (int leaderId, int& rowDelta, double& beatDelta)
{
    // Cut short as the model will: no clip before beat 0 or off the tracks.
    double earliest = 1.0e18;
    int top = getNumTracks(), bottom = 0;
    for (int id : selection)
        if (auto* c = findClipComponent (id))
        {
            earliest = juce::jmin (earliest, c->getStartBeats());
            const int row = rowForTrack (c->getTrackId());
            top = juce::jmin (top, row);
            bottom = juce::jmax (bottom, row);
        }
    // The offsets are clamped as the model will clamp them. Example: with 5 tracks and selected
    // clips on rows 1 to 3, a request of +4 becomes +1 and a request of -3 becomes -1. beatDelta
    // cannot push the earliest clip before beat 0.
    rowDelta = juce::jlimit (-top, juce::jmax (0, getNumTracks() - 1 - bottom), rowDelta);
    beatDelta = juce::jmax (-earliest, beatDelta);

    // The leader follows its own drag; the followers are only placed here as a preview, and the
    // model is not touched until commitGroupMove.
    for (int id : selection)
        if (id != leaderId)
            if (auto* c = findClipComponent (id))
            {
                const int row = rowForTrack (c->getTrackId()) + rowDelta;
                c->setTopLeftPosition (juce::roundToInt (beatToX (c->getStartBeats() + beatDelta)),
                                       row * laneHeight - (int) scrollY);
            }
}

void TimelineComponent::commitGroupMove (int leaderId, int rowDelta, double beatDelta)
{
    model.moveClips (selectionArray(), rowDelta, beatDelta);
    settle (leaderId);
    // A refused move left the followers at their preview: back to where the tree has them.
    layoutChildren();
}

void TimelineComponent::commitClipMove (int clipId, int row, double beat)
{
    const int trackId = trackIdForIndex (row);
    // For a row with no track nothing moves, but settle still reads the lane back so the clip
    // leaves its preview.
    if (trackId >= 0)
        model.moveClip (clipId, trackId, beat);
    settle (clipId);
}

void TimelineComponent::commitClipResize (int clipId, double newLenBeats)
{
    model.resizeClipRight (clipId, newLenBeats);
    settle (clipId);
}

void TimelineComponent::commitClipTrimLeft (int clipId, double deltaBeats)
{
    model.trimClipLeft (clipId, deltaBeats);
    settle (clipId);
}

void TimelineComponent::commitClipFades (int clipId, double fadeIn, double fadeOut)
{
    model.setClipFades (clipId, fadeIn, fadeOut);
    settle (clipId);
}

void TimelineComponent::clipDragFinished (int clipId)
{
    // Applies a change deferred during the drag; projectChanged still defers it if another clip is
    // pressed.
    if (refreshPending)
        projectChanged ({});

    // A clip that moved by a few pixels without a commit goes back.
    if (auto* c = findClipComponent (clipId))
        placeClip (*c, false);
}

//==============================================================================
void TimelineComponent::setAutomationMode (bool on)
{
    if (on == automationMode)
        return;

    automationMode = on;
    for (auto& c : clips)
    {
        // In automation mode clips ignore the mouse, so clicks reach the lane area beneath them.
        c->setInterceptsMouseClicks (! on, ! on);
        c->setAlpha (on ? automationClipAlpha : 1.0f);
    }

    lanes.repaint();
    if (onAutomationChanged)
        onAutomationChanged();
}

void TimelineComponent::setAutoTarget (const juce::String& name)
{
    // Unknown target names and repeats of the current target are ignored, with no repaint or
    // callback.
    if (ProjectModel::autoTargetIndex (name) < 0 || name == autoTarget)
        return;

    autoTarget = name;
    lanes.repaint();
    if (onAutomationChanged)
        onAutomationChanged();
}

//==============================================================================
void TimelineComponent::focusDialogField (juce::AlertWindow& window, const juce::String& name)
{
    // Typing goes into the field at once, replacing its suggestion.
    if (auto* field = window.getTextEditor (name))
    {
        field->grabKeyboardFocus();
        field->selectAll();
    }
}

void TimelineComponent::addMarkerAtX (double x)
{
    // The beat is snapped when the dialog opens, and the marker later lands there even if the view
    // has scrolled.
    const double beat = snapBeat (xToBeat (x));

    auto* window = new juce::AlertWindow ("New section", "Marker name:", juce::MessageBoxIconType::NoIcon);
    window->addTextEditor ("nm", "Section", {});
    window->addButton ("Add", 1, juce::KeyPress (juce::KeyPress::returnKey));
    window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    juce::Component::SafePointer<TimelineComponent> safe (this);
    // The window is deleted after its callbacks have run, so reading its editor here is safe.
    window->enterModalState (true, juce::ModalCallbackFunction::create ([safe, window, beat] (int result)
    {
        if (safe != nullptr)
            safe->applyNewMarker (result, window->getTextEditorContents ("nm"), beat);
    }), true);
    focusDialogField (*window, "nm");
}

void TimelineComponent::applyNewMarker (int result, const juce::String& name, double beat)
{
    if (result != 1)
        return;

    // An empty name adds no marker, but settle still commits.
    if (name.isNotEmpty())
        model.addMarker (name, beat);

    settle();
}

//==============================================================================
void TimelineComponent::highlightRegion (const juce::Array<int>& ids, double a, double b)
{
    highlightTracks = ids;
    // The bounds are ordered, so a range given backwards highlights the same span.
    highlightStart = juce::jmin (a, b);
    highlightEnd = juce::jmax (a, b);
    highlightActive = true;
    lanes.repaint();
}

void TimelineComponent::clearHighlight()
{
    highlightActive = false;
    highlightTracks.clear();
    lanes.repaint();
}

//==============================================================================
void TimelineComponent::projectChanged (const ProjectChange& change)
{
    // Reading now could move or delete the clip under the pointer and lose its gesture.
    if (anyClipPressed())
    {
        // Deferred changes accumulate, and one reconcile covers them all once no clip is pressed.
        deferredChange.merge (change);
        refreshPending = true;
        return;
    }

    // The deferred changes and this one are merged, and both the deferred set and the full-read
    // flag are consumed.
    auto merged = std::exchange (deferredChange, ProjectChange {});
    merged.merge (change);
    const bool fullRead = std::exchange (deferredFullRead, false);
    refreshPending = false;
    reconcile (merged, fullRead);
}

void TimelineComponent::refreshClips()
{
    // The flag survives a deferral in projectChanged and is applied with the eventual reconcile.
    deferredFullRead = true;
    projectChanged ({});
}

void TimelineComponent::reconcile (const ProjectChange& change, bool fullRead)
{
    // Starts a fresh record of what this reconcile repaints.
    lastChangeRepaint.clear();

    if (change.document)
    {
        // Another project: nothing of the old one is kept.
        lanes.removeAllChildren();
        clips.clear();
        clipIndex.clear();
        laneClips.clear();
    }

    const bool rowsMoved = change.document || change.tracks || fullRead;
    // readRows returns -1 when the row order is unchanged, and the row order is read at all only
    // when rows may have moved.
    const int firstMovedRow = rowsMoved ? readRows() : -1;
    if (change.document || change.library || fullRead)
        readSampleNames();

    // The tempo changes how warped clips play, the library their names and audio.
    const bool everyLane = rowsMoved || change.tempo || change.library;

    const auto tracks = model.tracks();
    std::unordered_set<int> seen;
    std::vector<int> candidates;   // clips shown before: they go unless seen again

    if (everyLane)
    {
        for (const auto& [id, index] : clipIndex)
            candidates.push_back (id);
        for (int row = 0; row < tracks.getNumChildren(); ++row)
            readLane (tracks.getChild (row), seen);
        // Lanes of tracks no longer in the model are dropped, so contentBeats and songEndBeats
        // ignore them.
        for (auto it = laneClips.begin(); it != laneClips.end();)
            it = rowOfTrack.count (it->first) > 0 ? std::next (it) : laneClips.erase (it);
    }
    else
    {
        // Clip edits, and a track's own properties for the colour of its clips.
        auto named = change.clips;
        named.insert (change.trackProps.begin(), change.trackProps.end());
        for (int trackId : named)
        {
            const auto row = rowOfTrack.find (trackId);
            if (row == rowOfTrack.end())
                continue;
            const auto track = tracks.getChild (row->second);
            // rowOfTrack must match the tree. A mismatch means the rows moved without
            // change.tracks being set: debug builds stop here, and the work is redone as a full
            // read.
            if (readInt (track, IDs::trackId, -1) != trackId)
            {
                // The rows moved without a change saying so: read everything.
                jassertfalse;
                reconcile (change, true);
                return;
            }
            for (int id : laneClips[trackId].clipIds)
                candidates.push_back (id);
            readLane (track, seen);
        }
    }

    // Candidates not seen in any reread lane are no longer in the model, so their views go.
    for (int id : candidates)
        if (seen.count (id) == 0)
            removeClipView (id);

    const bool primaryLost = pruneSelection();

    // When the scroll had to be clamped, everything shifts: layout runs again and all three parts
    // repaint. Otherwise only the rows from the first moved row down repaint.
    if (clampScroll())
    {
        // Everything moved.
        layoutChildren();
        for (juce::Component* c : { (juce::Component*) &lanes, (juce::Component*) &headers, (juce::Component*) &ruler })
        {
            c->repaint();
            lastChangeRepaint.add (c->getBounds());
        }
    }
    else
    {
        updateScrollBars();
        if (firstMovedRow >= 0)
        {
            // The rows from the first one that now shows another track (or none).
            const int top = juce::jmax (0, firstMovedRow * laneHeight - (int) scrollY);
            for (juce::Component* c : { (juce::Component*) &lanes, (juce::Component*) &headers })
            {
                const auto area = c->getLocalBounds().withTop (top);
                if (! area.isEmpty())
                {
                    c->repaint (area);
                    lastChangeRepaint.add (area + c->getPosition());
                }
            }
        }
    }

    if (change.document)
    {
        repaint();
        lastChangeRepaint.add (getLocalBounds());
    }
    else if (change.tempo)
    {
        // Every waveform shows as many source frames per beat as the tempo says.
        repaintLanes (lanes.getLocalBounds());
    }

    if (fullRead && ! change.document)
    {
        // A full read may find names or colours no change told of.
        headers.repaint();
        lastChangeRepaint.add (headers.getBounds());
    }

    if (change.document || change.markers || fullRead)
        repaintMarkers();

    // Whether a track is heard depends on the mute and solo of every track, so any track or mixer
    // change rereads that state.
    if (change.document || fullRead || ! change.trackProps.empty() || ! change.mixer.empty() || change.tracks)
        readHeardTracks();

    // Names, colours, solo and mute show in the headers.
    auto headerRows = change.trackProps;
    headerRows.insert (change.mixer.begin(), change.mixer.end());
    repaintTrackRows (headerRows, true, false);
    // Automation rows repaint only while automation mode shows them.
    if (automationMode)
        repaintTrackRows (change.automation, false, true);

    // The callback comes last, after views and repaints, so listeners see a settled timeline.
    if (primaryLost && onClipSelected)
        onClipSelected (-1);
}

void TimelineComponent::readHeardTracks()
{
    const auto tracks = model.tracks();
    bool anySolo = false;
    // Any soloed track makes every unsoloed track unheard, and a muted track is always unheard.
    // Example: with A soloed, B muted and C plain, B and C are unheard.
    for (const auto& track : tracks)
        anySolo = anySolo || TreeRead::readBool (track, IDs::solo);

    std::unordered_set<int> unheard;
    for (const auto& track : tracks)
        if (TreeRead::readBool (track, IDs::mute) || (anySolo && ! TreeRead::readBool (track, IDs::solo)))
            unheard.insert (TreeRead::readInt (track, IDs::trackId, -1));
    if (unheard == unheardTracks)
        return;

    // Only tracks whose heard state flipped (the symmetric difference) repaint their lanes.
    std::unordered_set<int> flipped;
    for (int id : unheard)
        if (unheardTracks.count (id) == 0)
            flipped.insert (id);
    for (int id : unheardTracks)
        if (unheard.count (id) == 0)
            flipped.insert (id);
    unheardTracks = std::move (unheard);

    for (int id : flipped)
        if (const auto row = rowOfTrack.find (id); row != rowOfTrack.end())
            repaintLanes (rowArea (row->second, lanes.getWidth()));
}

int TimelineComponent::readRows()
{
    std::vector<int> order;
    const auto tracks = model.tracks();
    for (const auto& track : tracks)
        order.push_back (readInt (track, IDs::trackId, -1));

    rowOfTrack.clear();
    for (size_t row = 0; row < order.size(); ++row)
        rowOfTrack[order[row]] = (int) row;

    // The mismatch gives the first index where the old and new orders differ, or where one of them
    // ends. Example: old [3, 5, 7] and new [3, 7] give 1; old [3, 5] and new [3, 5, 9] give 2;
    // identical orders give -1.
    const auto firstDifference = std::mismatch (order.begin(), order.end(), trackOrder.begin(), trackOrder.end());
    const int firstMoved = firstDifference.first == order.end() && firstDifference.second == trackOrder.end()
                               ? -1 : (int) std::distance (order.begin(), firstDifference.first);
    trackOrder = std::move (order);
    return firstMoved;
}

void TimelineComponent::readSampleNames()
{
    sampleNames.clear();
    // emplace keeps the first name if two samples share an id.
    for (const auto& s : model.library())
        sampleNames.emplace (readInt (s, IDs::sampleId, -1), readString (s, IDs::name));
}

void TimelineComponent::readLane (const juce::ValueTree& track, std::unordered_set<int>& seen)
{
    const int trackId = readInt (track, IDs::trackId, -1);
    const auto colour = colourFromHex (readString (track, IDs::color), juce::Colours::grey);
    const double bpm = model.getBpm();

    // A new track gets its entry here; its clip list and end beat are rebuilt from the tree on
    // every read.
    auto& lane = laneClips[trackId];
    lane.clipIds.clear();
    lane.endBeats = 0.0;

    for (const auto& clip : track.getChildWithName (IDs::CLIPS))
    {
        const int clipId = readInt (clip, IDs::clipId, -1);
        const auto data = readClip (clip, colour, bpm);
        seen.insert (clipId);
        lane.clipIds.push_back (clipId);
        lane.endBeats = juce::jmax (lane.endBeats, data.start + data.length);

        auto* c = findClipComponent (clipId);
        if (c == nullptr)
        {
            addClipView (clipId, trackId, data);
            continue;
        }

        // Also where only its row moved (a track above it came or went).
        c->setTrackId (trackId);
        // The value setData returns is passed as lookChanged, so a clip that stays in place still
        // repaints when its data changed its look.
        placeClip (*c, c->setData (data));
    }
}

ClipComponent::Data TimelineComponent::readClip (const juce::ValueTree& clip, juce::Colour colour, double bpm) const
{
    ClipComponent::Data d;
    d.sampleId = readInt (clip, IDs::sampleId, -1);
    d.start = readDouble (clip, IDs::startBeats);
    d.length = readDouble (clip, IDs::lenBeats);
    d.fadeIn = readDouble (clip, IDs::fadeIn);
    d.fadeOut = readDouble (clip, IDs::fadeOut);
    d.srcOffset = readDouble (clip, IDs::srcOffset);
    d.srcLen = readDouble (clip, IDs::srcLen);
    d.loop = TreeRead::readBool (clip, IDs::loop);
    d.reverse = TreeRead::readBool (clip, IDs::reverse);
    // A clip without a gain reads as unity gain.
    d.gain = readDouble (clip, IDs::gain, 1.0);
    d.colour = colour;

    d.label = readString (clip, IDs::clipLabel);
    if (d.label.isEmpty())
    {
        const auto name = sampleNames.find (d.sampleId);
        // A clip's own label wins; without one, the sample's name is used, and "?" when the sample
        // is unknown.
        d.label = name != sampleNames.end() ? name->second : juce::String ("?");
    }

    const auto warpMode = readString (clip, IDs::warpMode, "off");
    // A missing, empty or "off" warp mode means no warp.
    d.warp = warpMode.isNotEmpty() && warpMode != "off";
    d.sample = model.getSampleStore().get (d.sampleId);

    // Drawn at the tempo it plays at, so transients line up with what is heard.
    ProjectModel::WarpRequest request;
    // The ratio stays 1 for unwarped clips and when the model gives no warp request.
    d.playRatio = d.warp && model.warpRequestFor (clip, bpm, request) ? request.ratio : 1.0;
    return d;
}

void TimelineComponent::addClipView (int clipId, int trackId, const ClipComponent::Data& data)
{
    auto c = std::make_unique<ClipComponent> (*this, clipId);
    c->setTrackId (trackId);
    c->setData (data);
    // A new view picks up a selection made before it existed.
    c->setSelected (clipId == selectedClipId || selection.count (clipId) > 0);
    if (automationMode)
    {
        c->setInterceptsMouseClicks (false, false);
        c->setAlpha (automationClipAlpha);
    }

    c->setBounds (clipBounds (*c));
    lanes.addAndMakeVisible (*c);
    repaintLanes (c->getBounds());

    // clipIndex maps each id to its position in clips, and the two must stay in step.
    clipIndex[clipId] = clips.size();
    clips.push_back (std::move (c));
}

void TimelineComponent::removeClipView (int clipId)
{
    const auto it = clipIndex.find (clipId);
    if (it == clipIndex.end())
        return;

    const size_t index = it->second;
    auto& c = clips[index];
    // The old area repaints before removal, so it is redrawn without the clip.
    repaintLanes (c->getBounds());
    lanes.removeChildComponent (c.get());

    // The last component takes the freed place, so removal never shifts the rest.
    if (index + 1 != clips.size())
    {
        // Example: clips [a, b, c]; removing a gives [c, b], and c's index becomes 0. The erase
        // below also covers the case where the clip was last.
        std::swap (clips[index], clips.back());
        clipIndex[clips[index]->getClipId()] = index;
    }
    clips.pop_back();
    clipIndex.erase (clipId);
}

bool TimelineComponent::pruneSelection()
{
    // The selection never names a clip that is gone (undo, a tool, a removed track).
    for (auto it = selection.begin(); it != selection.end();)
        it = clipIndex.count (*it) > 0 ? std::next (it) : selection.erase (it);

    // The callback is not fired here; reconcile fires it after repainting.
    const bool primaryLost = selectedClipId >= 0 && clipIndex.count (selectedClipId) == 0;
    if (primaryLost)
    {
        selectedClipId = -1;
        model.setSelectedClip (-1);
    }
    return primaryLost;
}

void TimelineComponent::repaintMarkers()
{
    std::vector<double> beats;
    for (const auto& marker : model.markers())
        beats.push_back (readDouble (marker, IDs::beat));

    // The labels live in the ruler; in the lanes only the lines of the markers
    // that were and that are.
    ruler.repaint();
    lastChangeRepaint.add (ruler.getBounds());
    // Both the previous and the current marker positions repaint, so a moved or deleted marker
    // line is erased and the new one drawn.
    for (const auto* list : { &drawnMarkerBeats, &beats })
        for (double beat : *list)
        {
            // Each strip is 3 pixels wide around the floored x of the line.
            const int x = (int) std::floor (beatToX (beat));
            repaintLanes ({ x - markerStripHalf, 0, 2 * markerStripHalf + 1, lanes.getHeight() });
        }

    drawnMarkerBeats = std::move (beats);
}

void TimelineComponent::repaintTrackRows (const std::set<int>& trackIds, bool headersToo, bool lanesToo)
{
    for (int trackId : trackIds)
    {
        const auto row = rowOfTrack.find (trackId);
        if (row == rowOfTrack.end())
            continue;

        if (headersToo)
        {
            // Rows scrolled out of the header area give an empty area and cost no repaint.
            const auto area = rowArea (row->second, headers.getWidth()).getIntersection (headers.getLocalBounds());
            if (! area.isEmpty())
            {
                headers.repaint (area);
                lastChangeRepaint.add (area + headers.getPosition());
            }
        }
        if (lanesToo)
            repaintLanes (rowArea (row->second, lanes.getWidth()));
    }
}

void TimelineComponent::settle (int clipId)
{
    // Read before the commit: whether the change it sends covers the clip's lane.
    const auto* c = findClipComponent (clipId);
    // With no view (a plain settle () or a removed clip), nothing extra is read back.
    const bool laneIsNamed = c == nullptr || model.getPendingChange().clipsChangedOn (c->getTrackId());

    model.commitChanges();

    // A gesture the model refused changed nothing, and so sent nothing: the
    // clip still shows its preview until its lane is read back.
    if (! laneIsNamed)
        if (auto* still = findClipComponent (clipId))
        {
            ProjectChange lane;
            lane.clips.insert (still->getTrackId());
            projectChanged (lane);
        }
}

juce::Rectangle<int> TimelineComponent::rowArea (int row, int width) const
{
    // The y coordinate is in lane and header coordinates, shifted by the vertical scroll.
    return { 0, row * laneHeight - (int) scrollY, width, laneHeight };
}

juce::Rectangle<int> TimelineComponent::clipBounds (const ClipComponent& c) const
{
    const auto row = rowOfTrack.find (c.getTrackId());
    // A clip is at least minClipWidth pixels wide, so very short clips stay visible. A clip on an
    // unknown track is placed on row 0.
    return { juce::roundToInt (beatToX (c.getStartBeats())),
             (row != rowOfTrack.end() ? row->second : 0) * laneHeight - (int) scrollY,
             juce::jmax (minClipWidth, (int) (c.getLenBeats() * pixelsPerBeat)),
             clipHeight };
}

void TimelineComponent::placeClip (ClipComponent& c, bool lookChanged)
{
    const auto before = c.getBounds();
    const auto after = clipBounds (c);
    // The old area repaints only when the clip moved; the new area repaints when it moved or its
    // look changed.
    if (after != before)
    {
        c.setBounds (after);
        repaintLanes (before);
    }
    if (after != before || lookChanged)
        repaintLanes (after);
}

void TimelineComponent::repaintLanes (juce::Rectangle<int> area)
{
    // The area is clipped to the lanes and recorded in timeline coordinates by adding the lanes'
    // position.
    area = area.getIntersection (lanes.getLocalBounds());
    if (area.isEmpty())
        return;
    lanes.repaint (area);
    lastChangeRepaint.add (area + lanes.getPosition());
}

bool TimelineComponent::clampScroll()
{
    // Scroll positions stay within the content, also after tracks or clips went away.
    const double visible = visibleBeats();
    // Example: with 100 beats of content and 40 visible, the maximum scroll is 60, so a scroll of
    // 80 becomes 60. Content shorter than the view forces a scroll of 0.
    const double beats = juce::jlimit (0.0, juce::jmax (0.0, juce::jmax (contentBeats(), visible) - visible), scrollBeats);

    const double viewHeight = juce::jmax (1, lanes.getHeight());
    const double content = juce::jmax (viewHeight, (double) contentHeight());
    // The vertical scroll is only pulled down when it is past the end; below that it is kept as it
    // is.
    const double y = scrollY > content - viewHeight ? juce::jmax (0.0, content - viewHeight) : scrollY;

    // The return value tells reconcile whether a full relayout and repaint are needed.
    const bool moved = beats != scrollBeats || y != scrollY;
    scrollBeats = beats;
    scrollY = y;
    return moved;
}

void TimelineComponent::updateScrollBars()
{
    const double visible = visibleBeats();
    const double viewHeight = juce::jmax (1, lanes.getHeight());
    // The limits are at least the visible span, so the thumb never exceeds its track.
    hScroll.setRangeLimits (0.0, juce::jmax (contentBeats(), visible), juce::dontSendNotification);
    hScroll.setCurrentRange (scrollBeats, visible, juce::dontSendNotification);
    vScroll.setRangeLimits (0.0, juce::jmax (viewHeight, (double) contentHeight()), juce::dontSendNotification);
    vScroll.setCurrentRange (scrollY, viewHeight, juce::dontSendNotification);
}

void TimelineComponent::layoutChildren()
{
    // The scroll is clamped first, so the clip bounds use valid scroll positions.
    clampScroll();
    for (auto& c : clips)
        c->setBounds (clipBounds (*c));
    updateScrollBars();
}

ClipComponent* TimelineComponent::findClipComponent (int clipId) const
{
    const auto it = clipIndex.find (clipId);
    return it != clipIndex.end() ? clips[it->second].get() : nullptr;
}

//==============================================================================
void TimelineComponent::resized()
{
    auto r = getLocalBounds();

    // The bottom strip is taken first, then the ruler at the top, then the vertical bar and the
    // headers. The ruler and the horizontal bar are trimmed to line up with the lanes.
    auto bottom = r.removeFromBottom (scrollBarThickness);
    hScroll.setBounds (bottom.withTrimmedLeft (headerWidth).withTrimmedRight (scrollBarThickness));

    auto top = r.removeFromTop (rulerHeight);
    ruler.setBounds (top.withTrimmedLeft (headerWidth).withTrimmedRight (scrollBarThickness));

    vScroll.setBounds (r.removeFromRight (scrollBarThickness));
    headers.setBounds (r.removeFromLeft (headerWidth));
    lanes.setBounds (r);

    layoutChildren();
}

void TimelineComponent::paint (juce::Graphics& g)
{
    // Only the four empty corners show through.
    g.fillAll (Theme::bg);
}

bool TimelineComponent::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    const bool cmd = mods.isCommandDown();
    const int code = key.getKeyCode();
    // Matches the key code in either upper or lower case.
    auto isLetter = [code] (char c) { return code == c || code == juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) c); };

    // Delete or Backspace acts only without modifiers.
    if ((code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey) && ! mods.isAnyModifierKeyDown())
    {
        removeSelectedClip();
        return true;
    }

    if (cmd && isLetter ('C')) { copySelected(); return true; }
    if (cmd && isLetter ('X')) { cutSelected(); return true; }
    if (cmd && isLetter ('V')) { pasteClip(); return true; }
    // S without Command splits at the playhead.
    if (! cmd && isLetter ('S')) { splitSelectedAtPlayhead(); return true; }

    // Unhandled keys go on to other components.
    return false;
}

void TimelineComponent::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // Ctrl zooms around the pointer, Shift turns the wheel sideways.
    if (e.mods.isCommandDown())
    {
        // A purely horizontal wheel also zooms. Example: a delta of 0.14 gives a factor of 4^0.14,
        // about 1.21, and a reversed wheel zooms the other way.
        const float delta = wheel.deltaY != 0.0f ? wheel.deltaY : wheel.deltaX;
        if (delta != 0.0f)
            zoomAroundX (std::pow (wheelZoomPerStep, (double) delta * (wheel.isReversed ? -1.0 : 1.0)),
                         e.getEventRelativeTo (&lanes).position.x);
        return;
    }
    // Shift with a vertical wheel scrolls sideways; a positive delta moves back in time. Example:
    // a delta of 1 at 20 pixels per beat is 12 beats.
    if (e.mods.isShiftDown() && wheel.deltaX == 0.0f)
    {
        scrollBy (-wheel.deltaY * wheelPixelsPerStep / pixelsPerBeat);
        return;
    }
    // Both axes are handled, so a two-axis scroll moves the view in both directions.
    if (wheel.deltaY != 0.0f)
        setScrollY (scrollY - wheel.deltaY * laneHeight * wheelRowsPerStep);
    if (wheel.deltaX != 0.0f)
        scrollBy (-wheel.deltaX * wheelPixelsPerStep / pixelsPerBeat);
}

void TimelineComponent::mouseMagnify (const juce::MouseEvent& e, float scale)
{
    // Scales of zero or less are ignored.
    if (scale <= 0.0f)
        return;

    zoomAroundX (scale, e.getEventRelativeTo (&lanes).position.x);
}

//==============================================================================
void TimelineComponent::repaintPlayheadAt (double beats)
{
    const int x = (int) std::floor (beatToX (beats));

    const auto laneStrip = juce::Rectangle<int> (x - playheadStripHalf, 0, 2 * playheadStripHalf + 1, lanes.getHeight());
    if (laneStrip.intersects (lanes.getLocalBounds()))
    {
        lanes.repaint (laneStrip);
        lastPlayheadRepaint.add (laneStrip + lanes.getPosition());
    }

    const auto marker = juce::Rectangle<int> (x - playheadMarkerHalf, 0, 2 * playheadMarkerHalf + 1, playheadMarkerHeight);
    if (marker.intersects (ruler.getLocalBounds()))
    {
        ruler.repaint (marker);
        lastPlayheadRepaint.add (marker + ruler.getPosition());
    }
}

void TimelineComponent::timerCallback()
{
    // lastPlayheadRepaint holds only this tick's repaints, and it is cleared even when the
    // playhead stood still.
    lastPlayheadRepaint.clear();

    const double now = engine.getPlayheadBeats();
    if (std::abs (now - playheadBeats) <= playheadEpsilon)
        return;

    // Only the strips the playhead left and entered, never the whole arrangement.
    const double before = playheadBeats;
    playheadBeats = now;

    // Page when the playhead leaves the view (or wraps back to the loop start):
    // it goes back to the left edge, so the view turns a page and never crawls.
    if (followPlayhead && engine.isPlaying())
    {
        const double x = beatToX (now);
        // When the playhead passes either edge, it becomes the new left edge. Example: in a view
        // of beats 0 to 32, reaching beat 32 scrolls to 32; a loop wrapping to beat 0 gives x < 0
        // and scrolls back to 0.
        if (x >= lanes.getWidth() || x < 0.0)
        {
            const double old = scrollBeats;
            scrollBeats = juce::jmax (0.0, now);
            layoutChildren();
            // If clamping kept the scroll where it was, no page turned, and only the strips
            // repaint.
            if (scrollBeats != old)
            {
                repaint();
                lastPlayheadRepaint.add (getLocalBounds());
                return;
            }
        }
    }

    // The strip at the old position erases the previous playhead line.
    repaintPlayheadAt (before);
    repaintPlayheadAt (now);
}

void TimelineComponent::scrollBarMoved (juce::ScrollBar* bar, double newRangeStart)
{
    if (bar == &vScroll)
    {
        // Scroll bar moves only set the scroll here; layoutChildren clamps the value and moves the
        // clips before the repaint.
        scrollY = juce::jmax (0.0, newRangeStart);
        layoutChildren();
        lanes.repaint();
        headers.repaint();
    }
    else if (bar == &hScroll)
    {
        scrollBeats = juce::jmax (0.0, newRangeStart);
        layoutChildren();
        repaint();
    }
}
