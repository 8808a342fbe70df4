#include "mixer/MixerView.h"
#include "model/ProjectModel.h"
#include "model/TreeRead.h"
#include "engine/AudioEngine.h"

namespace
{
    const juce::Colour viewBackground { 16, 17, 22 };
}

MixerView::MixerView (ProjectModel& m, AudioEngine& e) : model (m), engine (e)
{
    setOpaque (true);
    viewport.setScrollBarsShown (true, true);
    addAndMakeVisible (viewport);
}

MixerView::~MixerView()
{
    stopTimer();
    viewport.setViewedComponent (nullptr, false);
}

void MixerView::rebuildStrips()
{
    content.removeAllChildren();
    strips.clear();
    masterStrip.reset();

    for (const auto& track : model.tracks())
    {
        if (! track.hasType (IDs::TRACK))
            continue;
        auto strip = std::make_unique<ChannelStrip> (model, engine, TreeRead::readInt (track, IDs::trackId, -1), false);
        content.addAndMakeVisible (*strip);
        strips.push_back (std::move (strip));
    }

    masterStrip = std::make_unique<ChannelStrip> (model, engine, -1, true);
    content.addAndMakeVisible (*masterStrip);

    viewport.setVisible (true);
    if (viewport.getViewedComponent() != &content)
        viewport.setViewedComponent (&content, false);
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
    viewport.setBounds (getLocalBounds());

    const int n = (int) strips.size();
    const int total = n + (masterStrip != nullptr ? 1 : 0);
    // A short view scrolls vertically rather than squeezing the faders flat.
    const int contentHeight = juce::jmax (getHeight() - scrollBarRoom, ChannelStrip::minHeight + 2 * stripInset);
    const bool scrollsVertically = contentHeight > getHeight() - scrollBarRoom;
    const int visibleWidth = getWidth() - (scrollsVertically ? viewport.getScrollBarThickness() : 0);
    const int contentWidth = juce::jmax (visibleWidth, stripPitch * total + contentSlack);
    content.setSize (contentWidth, contentHeight);

    const int stripHeight = juce::jmax (0, contentHeight - 2 * stripInset);
    for (int i = 0; i < n; ++i)
        strips[(size_t) i]->setBounds (stripInset + stripPitch * i, stripInset, stripWidth, stripHeight);
    if (masterStrip != nullptr)
        masterStrip->setBounds (stripInset + stripPitch * n + masterGap, stripInset, stripWidth, stripHeight);
}
