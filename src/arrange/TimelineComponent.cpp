#include "arrange/TimelineComponent.h"
#include "arrange/ClipComponent.h"
#include "base/Log.h"
#include "look/Theme.h"
#include "model/ProjectModel.h"
#include "engine/AudioEngine.h"
#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

using TreeRead::readDouble;
using TreeRead::readInt;
using TreeRead::readString;

namespace
{
    constexpr int timerHz = 30;
    constexpr double playheadEpsilon = 1.0e-6;
    constexpr double wheelRowsPerStep = 4.0;
    constexpr double wheelPixelsPerStep = 240.0;
    constexpr float automationClipAlpha = 0.45f;

    // Half-width of the strip repainted around the playhead line in the lanes,
    // and of the triangle's box in the ruler.
    constexpr int playheadStripHalf = 2;
    constexpr int playheadMarkerHalf = 7;
    constexpr int playheadMarkerHeight = 12;

    // Row index by clip id, from one scan of the tree.
    std::unordered_map<int, int> clipRows (const juce::ValueTree& tracks)
    {
        std::unordered_map<int, int> rows;
        for (int row = 0; row < tracks.getNumChildren(); ++row)
            for (const auto& clip : tracks.getChild (row).getChildWithName (IDs::CLIPS))
                rows.emplace (readInt (clip, IDs::clipId, -1), row);
        return rows;
    }
}

TimelineComponent::TimelineComponent (ProjectModel& m, AudioEngine& e, MelodyTools& tools)
    : model (m), engine (e), melodyTools (tools)
{
    setOpaque (true);

    addAndMakeVisible (ruler);
    addAndMakeVisible (headers);
    addAndMakeVisible (lanes);
    addAndMakeVisible (hScroll);
    addAndMakeVisible (vScroll);

    hScroll.setRangeLimits (0.0, minContentBeats, juce::dontSendNotification);
    vScroll.setRangeLimits (0.0, 1.0, juce::dontSendNotification);
    hScroll.setAutoHide (false);
    vScroll.setAutoHide (false);
    for (auto* bar : { &hScroll, &vScroll })
        bar->setColour (juce::ScrollBar::thumbColourId, Theme::line.brighter (0.5f));
    hScroll.addListener (this);
    vScroll.addListener (this);

    setWantsKeyboardFocus (true);
    startTimerHz (timerHz);
}

TimelineComponent::~TimelineComponent()
{
    stopTimer();
    hScroll.removeListener (this);
    vScroll.removeListener (this);
    // Clip components are children of the lane area; detach them all at once
    // rather than one search of the child list per clip.
    lanes.removeAllChildren();
    clips.clear();
}

//==============================================================================
double TimelineComponent::xToBeat (double x) const  { return scrollBeats + x / pixelsPerBeat; }
double TimelineComponent::beatToX (double beat) const { return (beat - scrollBeats) * pixelsPerBeat; }

double TimelineComponent::snapBeat (double beat) const
{
    if (snap > 0.0)
        beat = std::round (beat / snap) * snap;   // std::round takes halves away from zero
    return juce::jmax (0.0, beat);
}

juce::Colour TimelineComponent::colourFromHex (const juce::String& text, juce::Colour fallback)
{
    if (text.isEmpty())
        return fallback;
    return juce::Colour ((juce::uint32) text.getHexValue64());
}

int TimelineComponent::getNumTracks() const
{
    return model.tracks().getNumChildren();
}

int TimelineComponent::trackIdForIndex (int row) const
{
    const auto tracks = model.tracks();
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
    double end = minContentBeats;
    for (const auto& track : model.tracks())
        for (const auto& clip : track.getChildWithName (IDs::CLIPS))
            end = juce::jmax (end, readDouble (clip, IDs::startBeats) + readDouble (clip, IDs::lenBeats) + contentTailBeats);
    return end;
}

int TimelineComponent::contentHeight() const
{
    return getNumTracks() * laneHeight;
}

double TimelineComponent::visibleBeats() const
{
    return juce::jmax (1.0, lanes.getWidth() / pixelsPerBeat);
}

//==============================================================================
void TimelineComponent::zoom (double factor)
{
    pixelsPerBeat = juce::jlimit (minPixelsPerBeat, maxPixelsPerBeat, pixelsPerBeat * factor);
    layoutChildren();
    repaint();
}

void TimelineComponent::scrollBy (double beats)
{
    scrollBeats = juce::jmax (0.0, scrollBeats + beats);
    layoutChildren();
    repaint();
}

void TimelineComponent::scrollToBeat (double beat)
{
    scrollBeats = juce::jmax (0.0, beat - scrollLeadInBeats);
    layoutChildren();
    repaint();
}

void TimelineComponent::setScrollY (double pixels)
{
    const double viewHeight = juce::jmax (1, lanes.getHeight());
    const double content = juce::jmax (viewHeight, (double) contentHeight());
    scrollY = juce::jlimit (0.0, juce::jmax (0.0, content - viewHeight), pixels);
    layoutChildren();
    lanes.repaint();
    headers.repaint();
}

void TimelineComponent::setSnap (double beats)
{
    snap = beats;
}

//==============================================================================
void TimelineComponent::setLoopEnabled (bool shouldLoop)
{
    engine.setLoopEnabled (shouldLoop);
    ruler.repaint();
    lanes.repaint();
}

void TimelineComponent::setLoopRegion (double a, double b)
{
    engine.setLoop (true, juce::jmin (a, b), juce::jmax (a, b));
    ruler.repaint();
    lanes.repaint();
}

bool TimelineComponent::isLoopEnabled() const   { return engine.isLoopEnabled(); }
double TimelineComponent::loopStartBeats() const { return engine.getLoopStartBeats(); }
double TimelineComponent::loopEndBeats() const   { return engine.getLoopEndBeats(); }

void TimelineComponent::seekToX (double x)
{
    model.seekToBeat (juce::jmax (0.0, xToBeat (x)));
}

//==============================================================================
void TimelineComponent::selectClip (int clipId)
{
    selectedClipId = clipId;
    selection.clear();
    selection.insert (clipId);
    model.setSelectedClip (clipId);

    for (auto& c : clips)
        c->setSelected (c->getClipId() == clipId);

    if (onClipSelected)
        onClipSelected (clipId);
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

    selectedClipId = clips.empty() ? -1 : clips.front()->getClipId();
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

    if (model.splitClip (selectedClipId, playheadBeats) < 0)
        return;

    refreshClips();
    Log::get().info ("Split clip at playhead");
}

void TimelineComponent::mergeSelectedClips()
{
    if (selection.size() < 2)
        return;

    juce::Array<int> ids;
    for (int id : selection)   // std::set keeps them ascending
        ids.add (id);

    model.mergeClips (ids);
    selection.clear();
    selectedClipId = -1;
    model.setSelectedClip (-1);
    if (onClipSelected)
        onClipSelected (-1);

    refreshClips();
    Log::get().info ("Merged " + juce::String (ids.size()) + " clips");
}

void TimelineComponent::removeSelectedClip()
{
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

    refreshClips();
}

void TimelineComponent::copySelected()
{
    if (selectedClipId < 0)
        return;

    model.copyClip (selectedClipId);
    Log::get().info ("Clip copied");
}

void TimelineComponent::cutSelected()
{
    if (selectedClipId < 0)
        return;

    model.cutClip (selectedClipId);
    selection.erase (selectedClipId);
    selectedClipId = -1;
    model.setSelectedClip (-1);
    if (onClipSelected)
        onClipSelected (-1);

    refreshClips();
}

void TimelineComponent::pasteClip()
{
    if (! model.hasClipboard())
    {
        Log::get().warn ("Nothing to paste");
        return;
    }

    const int row = pasteTrackIndex >= 0 ? pasteTrackIndex : 0;
    const double beat = pasteTrackIndex >= 0 ? pasteBeat : playheadBeats;
    const int trackId = trackIdForIndex (row);
    if (trackId < 0)
        return;

    const int newId = model.pasteClipTo (trackId, beat);
    refreshClips();

    if (newId >= 0)
    {
        selectClip (newId);
        Log::get().info ("Clip pasted");
    }
}

void TimelineComponent::setPasteTarget (int row, double beat)
{
    pasteTrackIndex = row;
    pasteBeat = beat;
}

void TimelineComponent::removeTrackAtIndex (int row)
{
    const int trackId = trackIdForIndex (row);
    if (trackId >= 0)
        model.removeTrack (trackId);
    refreshClips();
}

void TimelineComponent::dropSampleAt (int sampleId, int row, double beat)
{
    const int trackId = trackIdForIndex (row);
    if (trackId < 0)
        return;

    const double length = model.sampleLengthBeats (sampleId);
    const int clipId = model.addClip (trackId, sampleId, beat, length);

    if (clipId >= 0 && model.followTempoOnDrop())
    {
        const double detected = model.clipDetectedBpm (clipId);
        if (detected > 0.0 && std::abs (detected - model.getBpm()) > 0.5)
            model.setClipFollowTempo (clipId, true);
    }

    if (model.trackHasDefaultName (trackId))
    {
        const auto role = readString (model.findSampleNode (sampleId), IDs::role);
        if (role.isNotEmpty() && role != "other")
            model.setTrackName (trackId, role.substring (0, 1).toUpperCase() + role.substring (1));
    }

    refreshClips();
}

//==============================================================================
void TimelineComponent::commitClipMove (int clipId, int row, double beat)
{
    const int trackId = trackIdForIndex (row);
    if (trackId >= 0)
        model.moveClip (clipId, trackId, beat);
    refreshClips();
}

void TimelineComponent::commitClipResize (int clipId, double newLenBeats)
{
    model.resizeClipRight (clipId, newLenBeats);
    refreshClips();
}

void TimelineComponent::commitClipTrimLeft (int clipId, double deltaBeats)
{
    model.trimClipLeft (clipId, deltaBeats);
    refreshClips();
}

void TimelineComponent::commitClipFades (int clipId, double fadeIn, double fadeOut)
{
    model.setClipFades (clipId, fadeIn, fadeOut);
    refreshClips();
}

void TimelineComponent::clipDragFinished()
{
    if (refreshPending)
        refreshClips();
    else
        layoutChildren();   // puts back a clip that moved by a few pixels without a commit
}

//==============================================================================
void TimelineComponent::setAutomationMode (bool on)
{
    if (on == automationMode)
        return;

    automationMode = on;
    for (auto& c : clips)
    {
        c->setInterceptsMouseClicks (! on, ! on);
        c->setAlpha (on ? automationClipAlpha : 1.0f);
    }

    lanes.repaint();
    if (onAutomationChanged)
        onAutomationChanged();
}

void TimelineComponent::setAutoTarget (const juce::String& name)
{
    if (ProjectModel::autoTargetIndex (name) < 0 || name == autoTarget)
        return;

    autoTarget = name;
    lanes.repaint();
    if (onAutomationChanged)
        onAutomationChanged();
}

//==============================================================================
void TimelineComponent::addMarkerAtX (double x)
{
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
}

void TimelineComponent::applyNewMarker (int result, const juce::String& name, double beat)
{
    if (result != 1)
        return;

    if (name.isNotEmpty())
        model.addMarker (name, beat);

    ruler.repaint();
    lanes.repaint();
}

//==============================================================================
void TimelineComponent::highlightRegion (const juce::Array<int>& ids, double a, double b)
{
    highlightTracks = ids;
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
void TimelineComponent::refreshClips()
{
    // Rebuilding now would delete the clip under the pointer and lose its gesture.
    for (auto& c : clips)
    {
        if (c->isBeingDragged())
        {
            refreshPending = true;
            return;
        }
    }
    refreshPending = false;

    lanes.removeAllChildren();
    clips.clear();

    const auto tracks = model.tracks();
    const auto library = model.library();
    const double bpm = model.getBpm();

    std::unordered_map<int, juce::String> sampleNames;
    for (const auto& s : library)
        sampleNames.emplace (readInt (s, IDs::sampleId, -1), readString (s, IDs::name));

    bool primaryStillThere = false;
    std::unordered_set<int> existing;

    for (int row = 0; row < tracks.getNumChildren(); ++row)
    {
        const auto colour = trackColour (row);

        for (const auto& clip : tracks.getChild (row).getChildWithName (IDs::CLIPS))
        {
            const int clipId = readInt (clip, IDs::clipId, -1);
            const int sampleId = readInt (clip, IDs::sampleId, -1);
            existing.insert (clipId);
            primaryStillThere = primaryStillThere || clipId == selectedClipId;

            juce::String label = "?";
            if (auto it = sampleNames.find (sampleId); it != sampleNames.end())
                label = it->second;
            const auto clipLabel = readString (clip, IDs::clipLabel);
            if (clipLabel.isNotEmpty())
                label = clipLabel;

            const auto warpMode = readString (clip, IDs::warpMode, "off");
            const bool warped = warpMode.isNotEmpty() && warpMode != "off";

            auto c = std::make_unique<ClipComponent> (*this, clipId);
            c->setData (sampleId, readDouble (clip, IDs::startBeats), readDouble (clip, IDs::lenBeats), colour, label,
                        model.getSampleStore().get (sampleId), readDouble (clip, IDs::fadeIn),
                        readDouble (clip, IDs::fadeOut), readDouble (clip, IDs::srcOffset),
                        readDouble (clip, IDs::srcLen), TreeRead::readBool (clip, IDs::loop), warped);

            // Drawn at the tempo it plays at, so transients line up with what is heard.
            ProjectModel::WarpRequest request;
            c->setPlayRatio (model.warpRequestFor (clip, bpm, request) ? request.ratio : 1.0);

            if (clipId == selectedClipId || selection.count (clipId) > 0)
                c->setSelected (true);

            if (automationMode)
            {
                c->setInterceptsMouseClicks (false, false);
                c->setAlpha (automationClipAlpha);
            }

            lanes.addAndMakeVisible (*c);
            clips.push_back (std::move (c));
        }
    }

    // The selection never names a clip that is gone (undo, a tool, a removed track).
    for (auto it = selection.begin(); it != selection.end();)
        it = existing.count (*it) > 0 ? std::next (it) : selection.erase (it);

    const bool primaryLost = selectedClipId >= 0 && ! primaryStillThere;
    if (primaryLost)
    {
        selectedClipId = -1;
        model.setSelectedClip (-1);
    }

    layoutChildren();
    headers.repaint();
    lanes.repaint();
    ruler.repaint();

    if (primaryLost && onClipSelected)
        onClipSelected (-1);
}

void TimelineComponent::layoutChildren()
{
    const auto tracks = model.tracks();

    // Scroll positions stay within the content, also after tracks or clips went away.
    const double visible = visibleBeats();
    const double beatLimit = juce::jmax (contentBeats(), visible);
    scrollBeats = juce::jlimit (0.0, juce::jmax (0.0, beatLimit - visible), scrollBeats);

    const double viewHeight = juce::jmax (1, lanes.getHeight());
    const double content = juce::jmax (viewHeight, (double) contentHeight());
    if (scrollY > content - viewHeight)
        scrollY = juce::jmax (0.0, content - viewHeight);

    if (! clips.empty())
    {
        const auto rows = clipRows (tracks);
        const int scrollPixels = (int) scrollY;

        for (auto& c : clips)
        {
            const auto it = rows.find (c->getClipId());
            const int row = it != rows.end() ? it->second : 0;
            c->setBounds (juce::roundToInt (beatToX (c->getStartBeats())),
                          row * laneHeight - scrollPixels,
                          juce::jmax (minClipWidth, (int) (c->getLenBeats() * pixelsPerBeat)),
                          clipHeight);
        }
    }

    hScroll.setRangeLimits (0.0, beatLimit, juce::dontSendNotification);
    hScroll.setCurrentRange (scrollBeats, visible, juce::dontSendNotification);
    vScroll.setRangeLimits (0.0, content, juce::dontSendNotification);
    vScroll.setCurrentRange (scrollY, viewHeight, juce::dontSendNotification);
}

ClipComponent* TimelineComponent::findClipComponent (int clipId) const
{
    for (auto& c : clips)
        if (c->getClipId() == clipId)
            return c.get();
    return nullptr;
}

//==============================================================================
void TimelineComponent::resized()
{
    auto r = getLocalBounds();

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
    auto isLetter = [code] (char c) { return code == c || code == juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) c); };

    if ((code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey) && ! mods.isAnyModifierKeyDown())
    {
        removeSelectedClip();
        return true;
    }

    if (cmd && isLetter ('C')) { copySelected(); return true; }
    if (cmd && isLetter ('X')) { cutSelected(); return true; }
    if (cmd && isLetter ('V')) { pasteClip(); return true; }
    if (! cmd && isLetter ('S')) { splitSelectedAtPlayhead(); return true; }

    return false;
}

void TimelineComponent::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    if (wheel.deltaY != 0.0f)
        setScrollY (scrollY - wheel.deltaY * laneHeight * wheelRowsPerStep);
    if (wheel.deltaX != 0.0f)
        scrollBy (-wheel.deltaX * wheelPixelsPerStep / pixelsPerBeat);
}

void TimelineComponent::mouseMagnify (const juce::MouseEvent& e, float scale)
{
    if (scale <= 0.0f)
        return;

    const double pointerX = e.getEventRelativeTo (&lanes).position.x;
    const double beatUnderPointer = xToBeat (pointerX);
    pixelsPerBeat = juce::jlimit (minPixelsPerBeat, maxPixelsPerBeat, pixelsPerBeat * scale);
    scrollBeats = juce::jmax (0.0, beatUnderPointer - pointerX / pixelsPerBeat);
    layoutChildren();
    repaint();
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
    lastPlayheadRepaint.clear();

    const double now = engine.getPlayheadBeats();
    if (std::abs (now - playheadBeats) <= playheadEpsilon)
        return;

    // Only the strips the playhead left and entered, never the whole arrangement.
    const double before = playheadBeats;
    playheadBeats = now;
    repaintPlayheadAt (before);
    repaintPlayheadAt (now);
}

void TimelineComponent::scrollBarMoved (juce::ScrollBar* bar, double newRangeStart)
{
    if (bar == &vScroll)
    {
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
