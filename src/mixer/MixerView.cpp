/*
 * Keeps one ChannelStrip per track in step with the model and feeds their meters. Track strips
 * live in a content component inside the viewport. The master strip is a direct child placed by
 * hand, so it stays at the right edge and follows only vertical scrolling. Model changes go
 * through reconcileStrips, which reuses strips by track id, and then refresh only the strips whose
 * ids the change lists. A timer runs only while the view is visible and ticks every meter.
 */
#include "mixer/MixerView.h"
#include "model/ProjectModel.h"
#include "model/TreeRead.h"
#include "engine/AudioEngine.h"
#include <unordered_map>

namespace
{
    const juce::Colour viewBackground { 16, 17, 22 };
}

MixerView::MixerView (ProjectModel& m, AudioEngine& e) : model (m), engine (e)
{
    setOpaque (true);
    viewport.setScrollBarsShown (true, true);
    // false: the viewport does not own content, which is a member of this view.
    viewport.setViewedComponent (&content, false);
    addAndMakeVisible (viewport);

    masterStrip = std::make_unique<ChannelStrip> (model, engine, ProjectChange::masterId, true);
    addAndMakeVisible (*masterStrip);
    viewport.onScroll = [this] { placeMaster(); };

    model.addListener (this);
    reconcileStrips();
}

MixerView::~MixerView()
{
    model.removeListener (this);
    stopTimer();
    // Members are destroyed in reverse order, content before viewport, so the viewport is detached
    // from content first.
    viewport.setViewedComponent (nullptr, false);
}

void MixerView::refreshStrips()
{
    reconcileStrips();
    for (auto& s : strips)
        s->refresh();
    masterStrip->refresh();
}

void MixerView::projectChanged (const ProjectChange& change)
{
    if (change.document || change.tracks)
        reconcileStrips();

    if (change.document)
    {
        // Track ids start again in another project: every strip reads its track afresh.
        for (auto& s : strips)
            s->refresh();
        masterStrip->refresh();
        return;
    }

    // The set merges the three id lists, so a track named in several of them refreshes once.
    std::set<int> touched (change.mixer);
    touched.insert (change.fx.begin(), change.fx.end());
    touched.insert (change.trackProps.begin(), change.trackProps.end());
    for (int trackId : touched)
    {
        if (trackId == ProjectChange::masterId)
            masterStrip->refresh();
        else if (auto* s = findStrip (trackId))
            s->refresh();
    }
}

void MixerView::reconcileStrips()
{
    // Strips are parked by track id, then taken back in model order. A strip that is taken back
    // keeps its component and state, so reordering tracks only reorders strips.
    std::unordered_map<int, std::unique_ptr<ChannelStrip>> byTrack;
    for (auto& s : strips)
        byTrack[s->getTrackId()] = std::move (s);
    strips.clear();

    for (const auto& track : model.tracks())
    {
        if (! track.hasType (IDs::TRACK))
            continue;

        const int trackId = TreeRead::readInt (track, IDs::trackId, -1);
        if (auto kept = byTrack.find (trackId); kept != byTrack.end())
        {
            strips.push_back (std::move (kept->second));
            byTrack.erase (kept);
            continue;
        }

        strips.push_back (std::make_unique<ChannelStrip> (model, engine, trackId, false));
        // Only new strips are added to content; kept ones are children already.
        content.addAndMakeVisible (*strips.back());
    }

    // What was not taken over belongs to a track that is gone.
    for (auto& [trackId, strip] : byTrack)
        content.removeChildComponent (strip.get());

    // resized places every strip by its new index.
    resized();
}

ChannelStrip* MixerView::findStrip (int trackId) const noexcept
{
    for (auto& s : strips)
        if (s->getTrackId() == trackId)
            return s.get();
    return nullptr;
}

void MixerView::timerCallback()
{
    for (auto& s : strips)
        if (s->updateMeter())
            ++meterRepaints;
    if (masterStrip != nullptr && masterStrip->updateMeter())
        ++meterRepaints;
}

void MixerView::visibilityChanged()
{
    if (isVisible())
    {
        // Peaks gathered while hidden are old news: drop them before the first tick.
        for (auto& s : strips)
            engine.takeTrackPeak (s->getTrackId());
        engine.takeMasterPeak();
        // 24 ticks per second, matching LevelMeter::holdTicks, so a peak hold lasts one second.
        startTimerHz (meterRateHz);
    }
    else
    {
        stopTimer();
    }
}

void MixerView::paint (juce::Graphics& g)
{
    g.fillAll (viewBackground);
}

void MixerView::resized()
{
    // The master keeps its column at the right; the tracks scroll beside it.
    const int masterColumn = stripWidth + stripInset + masterGap;
    viewport.setBounds (getLocalBounds().withTrimmedRight (masterColumn));

    const int n = (int) strips.size();
    // A short view scrolls vertically rather than squeezing the faders flat.
    const int contentHeight = juce::jmax (getHeight() - scrollBarRoom, ChannelStrip::minHeight + 2 * stripInset);
    // True only when the minimum height forced the content taller than the view. The vertical
    // scroll bar then takes width from the strips.
    const bool scrollsVertically = contentHeight > getHeight() - scrollBarRoom;
    const int visibleWidth = viewport.getWidth() - (scrollsVertically ? viewport.getScrollBarThickness() : 0);
    // Five strips need 6 + 133 * 5 + 6 = 677 px; a wider view stretches the content instead.
    const int contentWidth = juce::jmax (visibleWidth, stripInset + stripPitch * n + contentSlack);
    content.setSize (contentWidth, contentHeight);

    const int stripHeight = juce::jmax (0, contentHeight - 2 * stripInset);
    for (int i = 0; i < n; ++i)
        strips[(size_t) i]->setBounds (stripInset + stripPitch * i, stripInset, stripWidth, stripHeight);
    placeMaster();
}

void MixerView::placeMaster()
{
    if (masterStrip == nullptr)
        return;
    const int stripHeight = juce::jmax (0, content.getHeight() - 2 * stripInset);
    // Subtracting the scroll offset moves the master up with the tracks, while x stays pinned to
    // the view's right edge.
    masterStrip->setBounds (getWidth() - stripWidth - stripInset, stripInset - viewport.getViewPositionY(),
                            stripWidth, stripHeight);
}
