// The toolbar's menus (export, techno, reference import) and dialogs (audio
// settings, the assistant's settings) of the main component.
#include "app/MainComponent.h"
#include "app/AudioDeviceSelector.h"
#include "app/SettingsDialog.h"
#include "base/Log.h"
#include "look/Theme.h"

using namespace TreeRead;

namespace
{
    // Bar count passed to both applyTechnoTemplate and arrangeTechno, and spelled into the
    // confirmation text shown before arranging.
    constexpr int technoBars = 128;
    // Fixed pixel size of the audio device selector; the dialog is launched with resizable off, so
    // the user sees this size.
    constexpr int audioSelectorWidth = 500;
    constexpr int audioSelectorHeight = 320;
}

// Wraps the request's result callback, then gives the request to menus.menu when one is installed.
// Without one, the wrapped callback is called at once with 0, which no handler here acts on.
void MainComponent::showMenu (Interaction::MenuRequest request)
{
    // Every result is dropped once the window is gone, whoever answers.
    juce::Component::SafePointer<MainComponent> safe (this);
    request.result = [safe, result = std::move (request.result)] (int id)
    {
        if (safe != nullptr && result)
            result (id);
    };

    // With no presenter, the answer arrives synchronously, before showMenu returns.
    if (menus.menu)
        menus.menu (request);
    else
        request.result (0);
}

//==============================================================================
// Export
juce::PopupMenu MainComponent::buildExportMenu() const
{
    juce::PopupMenu menu;
    // While an export runs, both export items are disabled and only the cancel item (id 3) can be
    // chosen.
    const bool exporting = document.isExporting();
    menu.addItem (1, "Export stems (folder)...", ! exporting);
    menu.addItem (2, "Export mixdown (WAV)...", ! exporting);
    if (exporting)
    {
        menu.addSeparator();
        menu.addItem (3, "Cancel export");
    }
    return menu;
}

void MainComponent::showExportMenu()
{
    // The handler captures a raw this; the SafePointer wrapper added in showMenu guards it.
    showMenu ({ "export", buildExportMenu(), [this] (int r) { handleExportMenuResult (r); },
                findToolbarButton ("export") });
}

void MainComponent::handleExportMenuResult (int result)
{
    if (result == 1)
        document.chooseStemsFolder();
    else if (result == 2)
        document.chooseMixdownFile();
    else if (result == 3)
        document.cancelExport();
}

//==============================================================================
// Techno
juce::PopupMenu MainComponent::buildTechnoMenu() const
{
    juce::PopupMenu menu;
    menu.addSectionHeader ("Arrangement");
    menu.addItem (2, "Arrange clips into techno structure");
    menu.addItem (1, "Section markers only (128 bars)");
    menu.addSeparator();
    menu.addSectionHeader ("Add connector at playhead");
    menu.addItem (10, "Riser (2 bars)");
    menu.addItem (11, "Sweep (2 bars)");
    menu.addItem (12, "Downlifter (2 bars)");
    menu.addItem (13, "Impact (hit)");
    return menu;
}

void MainComponent::showTechnoMenu()
{
    showMenu ({ "techno", buildTechnoMenu(), [this] (int r) { handleTechnoMenuResult (r); },
                findToolbarButton ("techno") });
}

void MainComponent::handleTechnoMenuResult (int result)
{
    // Id 2 is the full arrangement and id 1 is markers only, so the ids do not follow menu order.
    if (result == 2)
    {
        // An arrangement already laid out (a lane with more than one clip) is replaced only when the user says so.
        int arrangedLanes = 0;
        // A lane counts once if its CLIPS child holds two or more clips. For example, tracks with
        // 1, 3 and 0 clips give arrangedLanes 1, and the prompt reads "1 lane holds".
        for (const auto& track : model.tracks())
            arrangedLanes += track.getChildWithName (IDs::CLIPS).getNumChildren() > 1 ? 1 : 0;

        // Runs either immediately or later from the answer callback, which checks its own
        // SafePointer first.
        auto arrange = [this]
        {
            model.arrangeTechno (technoBars);
            model.commitChanges();
            Log::get().info ("Arranged clips into techno structure");
        };
        if (arrangedLanes == 0)
        {
            arrange();
            return;
        }
        document.askUser ({ "Techno",
                        "Arranging replaces the clips on every lane with a " + juce::String (technoBars)
                            + "-bar techno form, built from each lane's first clip (" + juce::String (arrangedLanes)
                            + (arrangedLanes == 1 ? " lane holds" : " lanes hold") + " an arrangement now). Undo brings it back.",
                        { "Replace", "Cancel" },
                        [safe = juce::Component::SafePointer<MainComponent> (this), arrange] (int answer)
                        {
                            // Only an answer of 1 runs the arrangement; any other answer leaves
                            // the model untouched.
                            if (safe != nullptr && answer == 1)
                                arrange();
                        } });
        return;
    }

    if (result == 1)
    {
        model.applyTechnoTemplate (technoBars);
        model.commitChanges();
        Log::get().info ("Applied techno template");
        return;
    }

    // Maps menu ids 10 to 13 to a transition type and a length in bars. Later, lengths become
    // beats at 4 per bar, so a 2-bar connector spans 8 beats.
    struct Connector { int id; ProjectModel::TransitionType type; double bars; };
    static const Connector connectors[] {
        { 10, ProjectModel::transitionRiser, 2.0 },
        { 11, ProjectModel::transitionSweep, 2.0 },
        { 12, ProjectModel::transitionDownlifter, 2.0 },
        { 13, ProjectModel::transitionImpact, 0.5 },
    };

    for (const auto& c : connectors)
    {
        if (c.id != result)
            continue;

        const auto name = ProjectModel::transitionName (c.type);
        // A riser leads into the moment: it ends at the playhead; the others start there.
        const double playhead = juce::jmax (0.0, engine.getPlayheadBeats());
        // The riser start is clamped at 0. A playhead at beat 20 gives a start of 12, and a
        // playhead at beat 6 gives a start of 0.
        const double beat = c.type == ProjectModel::transitionRiser ? juce::jmax (0.0, playhead - c.bars * 4.0) : playhead;
        // The named transaction groups the track creation and the clip insertion into one undo
        // step. The bare beginNewTransaction afterwards closes it, so later edits start a new
        // step.
        model.getUndoManager().beginNewTransaction ("Add " + name);
        const int trackId = findOrCreateTrack ("Transitions");
        const int clipId = model.addTransition (c.type, trackId, beat, c.bars);
        model.getUndoManager().beginNewTransaction();
        model.commitChanges();

        // addTransition reports failure with a negative clip id; the transaction and commit have
        // already happened either way.
        if (clipId < 0)
            Log::get().error ("Could not add " + name);
        else
            Log::get().info (name + " added");
        return;
    }
}

// Returns the id of the first TRACK with exactly this name; a match without a trackId property
// yields -1. Otherwise it adds a track and commits it immediately.
int MainComponent::findOrCreateTrack (const juce::String& name)
{
    for (const auto& t : model.tracks())
        if (t.hasType (IDs::TRACK) && readString (t, IDs::name) == name)
            return readInt (t, IDs::trackId, -1);

    const int id = model.addTrack (name);
    model.commitChanges();
    return id;
}

//==============================================================================
// Reference import
juce::PopupMenu MainComponent::buildReferenceMenu() const
{
    juce::PopupMenu menu;
    menu.addSectionHeader ("Import reference");
    menu.addItem (1, "From file -> split into stems");
    menu.addItem (2, "From file -> import whole");
    menu.addItem (3, "From YouTube URL -> split into stems");
    menu.addItem (4, "From YouTube URL -> import whole");
    return menu;
}

void MainComponent::showReferenceMenu()
{
    showMenu ({ "reference", buildReferenceMenu(), [this] (int r) { handleReferenceMenuResult (r); },
                findToolbarButton ("import") });
}

void MainComponent::handleReferenceMenuResult (int result)
{
    // Ignores 0 (no choice) and any id outside the four items.
    if (result < 1 || result > 4)
        return;

    // Odd ids split into stems, ids 1 and 2 pick a file, and ids 3 and 4 ask for a link. For
    // example, 3 calls askReferenceLink with separate true.
    const bool separate = result == 1 || result == 3;
    if (result <= 2)
        document.chooseReferenceFile (separate);
    else
        document.askReferenceLink (separate);
}

//==============================================================================
// Dialogs
void MainComponent::openAudioSettings()
{
    // While the earlier window is still alive, a second call brings it forward instead of opening
    // another.
    if (auto* open = audioDialog.getComponent())
    {
        open->toFront (true);
        return;
    }

    // Allows no input channels and 0 to 2 output channels. The four flags turn off the MIDI input
    // options, the MIDI output selector and stereo-pair grouping, and leave the advanced options
    // visible.
    auto* selector = new juce::AudioDeviceSelectorComponent (engine.getDeviceManager(), 0, 0, 0, 2,
                                                             false, false, false, false);
    selector->setSize (audioSelectorWidth, audioSelectorHeight);

    juce::DialogWindow::LaunchOptions o;
    // The dialog takes ownership of the selector and deletes it with the window.
    o.content.setOwned (selector);
    o.dialogTitle = "Audio Settings";
    o.dialogBackgroundColour = Theme::panel;
    o.escapeKeyTriggersCloseButton = true;
    o.useNativeTitleBar = true;
    o.resizable = false;
    o.componentToCentreAround = this;
    // The returned window is kept so the check at the top can find it on the next call.
    audioDialog = o.launchAsync();
}

void MainComponent::openSettingsDialog()
{
    SettingsDialog::show (getSettings());
}

//==============================================================================
// Open recent
juce::PopupMenu MainComponent::buildRecentMenu() const
{
    juce::PopupMenu menu;
    const auto files = settings->recentProjects();
    if (files.isEmpty())
        menu.addItem (-1, "No recent projects", false);
    for (int i = 0; i < files.size(); ++i)
        menu.addItem (i + 1, files[i].getFileNameWithoutExtension() + "   " + files[i].getParentDirectory().getFullPathName());
    return menu;
}

void MainComponent::showRecentMenu()
{
    // The list is copied into the callback, so ids map to the same files even if the recent list
    // changes while the menu is open.
    const auto files = settings->recentProjects();
    showMenu ({ "recent", buildRecentMenu(), [this, files] (int r)
                {
                    if (r < 1 || r > files.size())
                        return;
                    const auto file = files[r - 1];
                    // file is captured by value because whenChangesAreSafe receives the open as a
                    // callback that may run after this lambda returns.
                    document.whenChangesAreSafe ([this, file] { document.openProjectChosen (file); });
                },
                findToolbarButton ("open") });
}
