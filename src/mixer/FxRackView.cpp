/*
 * Builds the FX rack's top bar (track box, preset menu with Apply, effect type menu with Add) and
 * a scrolling column of FxUnitPanel objects for the chain of activeTrack, where -1 stands for the
 * master. Model notifications arrive in projectChanged. Track-level changes go through
 * refreshTracks, which keeps or replaces the chosen chain. Changes to that chain's effects go
 * through syncChain, which either refreshes the panels in place or calls rebuildChain. Every
 * action the view takes itself ends in rebuildChain, which recreates all panels and lays them out.
 */
#include "mixer/FxRackView.h"
#include "model/ProjectModel.h"
#include "model/TreeRead.h"

namespace
{
    const juce::Colour rackBackground { 16, 17, 22 };
    constexpr int outerMargin = 10, barGap = 8, panelX = 4, panelTop = 4;
}

FxRackView::FxRackView (ProjectModel& m) : model (m)
{
    setOpaque (true);

    for (auto* l : { &trackLabel, &presetLabel, &addLabel })
        addAndMakeVisible (*l);

    // Track items carry trackId + 1, so track 0 gets id 1; id 0 means nothing is selected and is
    // ignored.
    trackBox.onChange = [this]
    {
        const int id = trackBox.getSelectedId();
        if (id > 0)
            setActiveTrack (id - 1);
    };
    addAndMakeVisible (trackBox);

    // Preset ids are 1-based indices; applyPreset sends the selected text, not the id.
    for (int i = 0; i < ProjectModel::fxPresetNames.size(); ++i)
        presetBox.addItem (ProjectModel::fxPresetNames[i], i + 1);
    presetBox.setSelectedId (1, juce::dontSendNotification);
    addAndMakeVisible (presetBox);

    applyButton.onClick = [this] { applyPreset(); };
    addAndMakeVisible (applyButton);

    typeBox.addItem ("Filter", 1);
    typeBox.addItem ("Delay", 2);
    typeBox.addItem ("Reverb", 3);
    typeBox.addItem ("Compressor", 4);
    typeBox.setSelectedId (1, juce::dontSendNotification);
    addAndMakeVisible (typeBox);

    addButton.onClick = [this] { addEffect(); };
    addAndMakeVisible (addButton);

    viewport.setScrollBarsShown (true, false);
    viewport.setViewedComponent (&content, false);
    addAndMakeVisible (viewport);

    // Registered before the first refresh. The destructor removes it first, so no notification
    // reaches a half-destroyed view.
    model.addListener (this);
    refreshTracks();
}

FxRackView::~FxRackView()
{
    model.removeListener (this);
    // The viewport does not own content, and content is destroyed before the viewport, so it is
    // detached here first.
    viewport.setViewedComponent (nullptr, false);
}

juce::String FxRackView::typeForItem (int itemId)
{
    static const char* const types[] = { "filter", "delay", "reverb", "comp" };
    // Out-of-range ids clamp: 0 gives "filter" and 7 gives "comp".
    return types[juce::jlimit (1, 4, itemId) - 1];
}

void FxRackView::refreshTracks()
{
    trackBox.clear (juce::dontSendNotification);

    int firstTrack = -1;
    bool activeExists = activeTrack < 0;   // the master always exists
    for (const auto& track : model.tracks())
    {
        // Children of any other type in the track list are skipped.
        if (! track.hasType (IDs::TRACK))
            continue;
        const int id = TreeRead::readInt (track, IDs::trackId, -1);
        trackBox.addItem (TreeRead::readString (track, IDs::name), id + 1);
        if (firstTrack < 0)
            firstTrack = id;
        if (id == activeTrack)
            activeExists = true;
    }
    trackBox.addItem ("MASTER", masterItemId);

    // Until the user picks a chain the first track is shown; after that the pick
    // holds (the master included) until its track is removed.
    if (! activeExists || (! targetChosen && activeTrack < 0))
    {
        // Example: the user picked track 3 and it is removed. activeExists stays false, so the
        // view falls back to the first track (or to the master when there are no tracks) and
        // targetChosen is cleared. A user who picked the master keeps it, because activeExists
        // starts true and targetChosen is set.
        activeTrack = firstTrack;
        if (! activeExists)
            targetChosen = false;
    }

    // dontSendNotification keeps onChange from calling setActiveTrack, which would mark this
    // fallback as the user's choice.
    trackBox.setSelectedId (activeTrack < 0 ? masterItemId : activeTrack + 1, juce::dontSendNotification);
    syncChain();
}

// Any document, track-list or track-property change rereads the track box. Otherwise only an
// effect change on the shown chain matters, and changes to other chains are ignored.
void FxRackView::projectChanged (const ProjectChange& change)
{
    // Names show in the track box; a removed track may take the chosen chain with it.
    if (change.document || change.tracks || ! change.trackProps.empty())
        refreshTracks();
    else if (change.fx.count (activeTrack) > 0)   // the master's chain is ProjectChange::masterId, as here
        syncChain();
}

void FxRackView::syncChain()
{
    const auto chain = model.getFxChain (activeTrack);
    // The panels match when their count, and the track id and effect type at each position, agree
    // with the chain; in that case only values can differ.
    bool same = (int) panels.size() == chain.getNumChildren();
    for (int i = 0; same && i < chain.getNumChildren(); ++i)
        same = panels[(size_t) i]->getTrackId() == activeTrack
            && panels[(size_t) i]->getType() == TreeRead::readString (chain.getChild (i), IDs::fxType);

    if (! same)
    {
        rebuildChain();
        return;
    }

    for (auto& p : panels)
        p->refresh();
}

void FxRackView::setActiveTrack (int trackId)
{
    // The track box hands over its MASTER item as masterItemId - 1.
    activeTrack = (trackId < 0 || trackId == masterItemId - 1) ? -1 : trackId;
    // From now on, refreshTracks keeps this chain for as long as it exists.
    targetChosen = true;
    trackBox.setSelectedId (activeTrack < 0 ? masterItemId : activeTrack + 1, juce::dontSendNotification);
    rebuildChain();
}

void FxRackView::applyPreset()
{
    model.applyFxPreset (activeTrack, presetBox.getText());
    // The chain's units may have changed, so the panels are recreated from the model.
    rebuildChain();
}

void FxRackView::addEffect()
{
    model.addFx (activeTrack, typeForItem (typeBox.getSelectedId()));
    rebuildChain();
}

void FxRackView::rebuildChain()
{
    // Panels are detached from content before the vector destroys them.
    for (auto& p : panels)
        content.removeChildComponent (p.get());
    panels.clear();

    const auto chain = model.getFxChain (activeTrack);
    for (int i = 0; i < chain.getNumChildren(); ++i)
    {
        auto panel = std::make_unique<FxUnitPanel> (model, activeTrack, i);
        // Panels call onChainChanged from a posted message, so this view may already be gone; the
        // SafePointer turns that call into nothing.
        juce::Component::SafePointer<FxRackView> safe (this);
        panel->onChainChanged = [safe] { if (safe != nullptr) safe->rebuildChain(); };
        content.addAndMakeVisible (*panel);
        panels.push_back (std::move (panel));
    }

    layoutPanels();
    repaint();   // the hint for an empty chain comes and goes
}

juce::String FxRackView::emptyHint()
{
    return "No effects on this track yet: choose one under Add FX and press Add.";
}

void FxRackView::layoutPanels()
{
    // Panels fill the viewport less 16 px but never drop below 320: a 500 px viewport gives 484,
    // and a 200 px one gives 320.
    const int panelWidth = juce::jmax (minPanelWidth, viewport.getWidth() - 16);
    int y = panelTop;
    for (auto& panel : panels)
    {
        panel->setBounds (panelX, y, panelWidth, FxUnitPanel::panelHeight);
        y += panelPitch;
    }

    // The height grows with the chain: three panels end at y = 4 + 3 * 120 = 364, so content is at
    // least 372 tall, and never shorter than the viewport.
    content.setSize (juce::jmax (viewport.getWidth(), panelWidth + 8),
                     juce::jmax (viewport.getHeight(), y + 8));
}

void FxRackView::paint (juce::Graphics& g)
{
    g.fillAll (rackBackground);
    if (panels.empty())
    {
        g.setColour (juce::Colours::white.withAlpha (0.5f));
        g.setFont (juce::Font (13.0f));
        // Drawn in the top 40 px of the viewport area, inset by 8 px, in at most two lines.
        g.drawFittedText (emptyHint(), viewport.getBounds().reduced (8).removeFromTop (40),
                          juce::Justification::centredLeft, 2);
    }
}

void FxRackView::resized()
{
    auto r = getLocalBounds().reduced (outerMargin);

    // The Add controls move to a second row rather than leave the view.
    constexpr int firstGroup = 44 + 160 + 16 + 48 + 130 + 60, addGroup = 52 + 130 + 54, groupGap = 16;
    // The first group needs 458 px and the Add group 236, so a single row needs at least 710 px of
    // inner width.
    const bool oneRow = r.getWidth() >= firstGroup + groupGap + addGroup;
    auto bar = r.removeFromTop (topBarHeight);
    trackLabel.setBounds (bar.removeFromLeft (44));
    trackBox.setBounds (bar.removeFromLeft (160));
    bar.removeFromLeft (16);
    presetLabel.setBounds (bar.removeFromLeft (48));
    presetBox.setBounds (bar.removeFromLeft (130));
    applyButton.setBounds (bar.removeFromLeft (60));
    if (oneRow)
    {
        bar.removeFromLeft (groupGap);
    }
    else
    {
        // On the second row, the Add group starts at the left edge, 4 px below the first row.
        r.removeFromTop (barGap / 2);
        bar = r.removeFromTop (topBarHeight);
    }
    addLabel.setBounds (bar.removeFromLeft (52));
    typeBox.setBounds (bar.removeFromLeft (130));
    addButton.setBounds (bar.removeFromLeft (54));

    r.removeFromTop (barGap);
    viewport.setBounds (r);
    // Panel width depends on the viewport width, so the panels are laid out again after every
    // resize.
    layoutPanels();
}
