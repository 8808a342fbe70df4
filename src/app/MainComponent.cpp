/*
 * Builds the main window's content. It owns the settings, the document and the command manager,
 * and it lays out the toolbar, the sidebar, the central view, the docked assistant panel and the
 * status bar. It routes commands, key presses and child callbacks to the model, the engine and the
 * views. Most edits end in model.commitChanges, which publishes them to the listeners. A timer
 * refreshes the playhead position, the level meters, the toolbar, the title and the animated face.
 * The divider sizes are read from the settings and written back to them.
 */
#include "app/MainComponent.h"
#include "base/Log.h"
#include "look/Theme.h"
#include "assistant/Kaomoji.h"

namespace
{
    // Indexed by the auto-target box's selected id minus one, so the box's item ids 1 to 5 map to
    // these names in this order.
    const juce::StringArray autoTargetNames { "gain", "pan", "eqLow", "eqMid", "eqHigh" };
    // Indexed by the snap box's selected id minus one: id 1 gives 4.0 beats and id 4 gives 0.0.
    const double snapBeats[] { 4.0, 1.0, 0.5, 0.0 };   // bar, beat, 1/2, off
    // The face advances one animation frame every this many timer ticks.
    constexpr int faceFrameTicks = 11;
    // Each tick the meter keeps the larger of the new peak and the old level times this, so a
    // level of 1.0 falls to 0.85, then to about 0.72, while the sound stays silent.
    constexpr float meterDecay = 0.85f;
    // Zoom in multiplies the pixels per beat by this factor; zoom out divides by it.
    constexpr double zoomStep = 1.25;

    // Copies only the two options the document uses from the window's options.
    Document::Options documentOptions (const MainComponent::Options& o)
    {
        Document::Options d;
        d.openAudioDevice = o.openAudioDevice;
        d.recoveryFolder = o.recoveryFolder;
        return d;
    }
}

MainComponent::MainComponent() : MainComponent (Options {}) {}

// An unset settingsFile in the options falls back to Settings::defaultFile. The children are added
// before the wiring, and the model is committed once before the toolbar's first refresh, so every
// view starts from the model's state.
MainComponent::MainComponent (const Options& opts)
    : options (opts),
      settings (std::make_unique<Settings> (opts.settingsFile == juce::File() ? Settings::defaultFile() : opts.settingsFile)),
      document (documentOptions (opts))
{
    setLookAndFeel (&lnf);
    // Also made the default look, so dialogs and menus created elsewhere share it. The destructor
    // resets the default only if it is still this one.
    juce::LookAndFeel::setDefaultLookAndFeel (&lnf);

    commandManager.registerAllCommandsForTarget (this);
    commandManager.setFirstCommandTarget (this);
    document.setInteraction (dialogs.interaction());
    // The window's own menus use the same dialogs as the document; setInteractionForTests replaces
    // both.
    menus = dialogs.interaction();

    addAndMakeVisible (toolbar);
    addAndMakeVisible (sampleList);
    addAndMakeVisible (inspector);
    addAndMakeVisible (timeline);
    // These start hidden; setView, the move review or the help toggle shows them later.
    addChildComponent (mixer);
    addChildComponent (fxRack);
    addChildComponent (pianoRoll);
    addChildComponent (melodyList);
    addChildComponent (moveCard);
    addAndMakeVisible (brainPanel);
    addAndMakeVisible (statusBar);
    addAndMakeVisible (sidebarDivider);
    addChildComponent (assistantDivider);
    addChildComponent (helpOverlay);
    addAndMakeVisible (splash);
    // The splash stays on top of everything by default, since it is added last and covers the
    // whole window in resized.
    if (! options.showSplash)
        splash.setVisible (false);

    wireToolbar();
    wireCallbacks();
    wireDividers();
    model.addListener (this);

    model.commitChanges();
    toolbar.refresh();
    Log::get().info ("Tessik ready");
    // After "Tessik ready", so the status bar starts on which output plays.
    document.logAudioOutput();

    setWantsKeyboardFocus (true);
    setSize (defaultWidth, defaultHeight);
    startTimerHz (timerHz);

    attachKeysToWindow();
    // The assistant panel is checked separately because it may sit in a pop-out window, outside
    // this component's children.
    typingShortcuts = std::make_unique<TypingShortcuts> (commandManager, [this] (juce::Component& c)
    {
        return isParentOf (&c) || brainPanel.isParentOf (&c);
    });

    // The assistant's settings open by themselves on a first start only: not
    // once a key is stored or "Not now" was chosen, and never over the
    // crash-recovery question, which comes first.
    if (options.settingsDialogOnStart && ! settings->hasKey() && ! settings->setupDeclined())
        openSettingsWhenFree (settingsDialogDelayMs);
}

// While the recovery question is open, this re-arms itself every recoveryPollMs and opens the
// settings only after the question has closed. The SafePointer makes a callback that fires after
// deletion do nothing.
void MainComponent::openSettingsWhenFree (int delayMs)
{
    juce::Component::SafePointer<MainComponent> safe (this);
    juce::Timer::callAfterDelay (delayMs, [safe]
    {
        if (safe == nullptr)
            return;
        if (safe->document.isRecoveryQuestionOpen())
            safe->openSettingsWhenFree (recoveryPollMs);
        else
            safe->openSettingsDialog();
    });
}

// The listener and the timer go first, so no model callback or tick reaches members that are being
// torn down. The key listener is then removed from the window it was attached to.
MainComponent::~MainComponent()
{
    model.removeListener (this);
    stopTimer();
    typingShortcuts.reset();
    if (auto* window = keysWindow.getComponent())
        window->removeKeyListener (commandManager.getKeyMappings());
    // The audio settings dialog edits the engine's device manager: it goes first.
    if (auto* dialog = audioDialog.getComponent())
        delete dialog;
    popout.reset();
    commandManager.setFirstCommandTarget (nullptr);
    // Clears the global default only if it still points at this look, which is about to be
    // destroyed.
    if (&juce::LookAndFeel::getDefaultLookAndFeel() == &lnf)
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    setLookAndFeel (nullptr);
}

// menus takes a copy before the document takes i by move.
void MainComponent::setInteractionForTests (Interaction i)
{
    menus = i;
    document.setInteraction (std::move (i));
}

//==============================================================================
void MainComponent::wireToolbar()
{
    auto& bpmSlider = toolbar.getBpmSlider();
    bpmSlider.setValue (model.getBpm(), juce::dontSendNotification);
    // Every tempo change is an undo step, a rebuild and warp renders: a drag
    // applies once when it ends; typed values and the arrow keys apply at once.
    bpmSlider.onDragStart = [this] { bpmDragging = true; };
    // Ignored during a drag; onDragEnd applies the final value once.
    bpmSlider.onValueChange = [this]
    {
        if (bpmDragging)
            return;
        model.setBpm (toolbar.getBpmSlider().getValue());
        model.commitChanges();
    };
    bpmSlider.onDragEnd = [this]
    {
        bpmDragging = false;
        const double value = toolbar.getBpmSlider().getValue();
        // A drag that ends on the current tempo adds no undo step.
        if (std::abs (value - model.getBpm()) > 1.0e-9)
        {
            model.setBpm (value);
            model.commitChanges();
        }
    };

    auto& snapBox = toolbar.getSnapBox();
    snapBox.onChange = [this]
    {
        // Selected id 0, meaning nothing is chosen, clamps to index 0 (a bar); ids past the table
        // clamp to the last entry, which is off.
        const int index = juce::jlimit (0, (int) std::size (snapBeats) - 1, toolbar.getSnapBox().getSelectedId() - 1);
        timeline.setSnap (snapBeats[index]);
    };

    auto& autoTargetBox = toolbar.getAutoTargetBox();
    autoTargetBox.onChange = [this]
    {
        // The same clamping as the snap box: nothing chosen gives "gain".
        const int index = juce::jlimit (0, autoTargetNames.size() - 1, toolbar.getAutoTargetBox().getSelectedId() - 1);
        timeline.setAutoTarget (autoTargetNames[index]);
    };

    toolbar.setFace (Kaomoji::face (Kaomoji::Mood::Idle, 0));
}

void MainComponent::wireCallbacks()
{
    document.getSampleAnalyser().onSampleAnalysed = [this] { sampleList.refresh(); };
    document.onProgress = [this] (double fraction, const juce::String& text) { statusBar.setProgress (fraction, text); };
    document.onOpeningChanged = [this] (bool opening)
    {
        // Disabling the whole window blocks mouse edits while a project opens; getCommandInfo
        // blocks the keyboard commands.
        setEnabled (! opening);
        toolbar.refresh();
    };
    document.onProjectReplacing = [this] { projectReplacing(); };
    document.onProjectReplaced = [this] { projectReplaced(); };
    document.onContentChanged = [this] { model.commitChanges(); };
    document.onLibraryChanged = [this] { sampleList.refresh(); };
    // The view state is handed to the model just before a save, so the saved project carries the
    // current zoom, scroll, loop and view.
    document.onSaving = [this] { model.setViewState (captureViewState()); };
    document.onFileUsed = [this] (const juce::File& file) { getSettings().addRecentProject (file); };

    timeline.onAutomationChanged = [this] { toolbar.refresh(); };
    // Gives the timeline's clip menu the key text of the matching command, so the menu shows the
    // current key mappings.
    timeline.clipMenuKeyText = [] (TimelineComponent::ClipMenuKey key)
    {
        using K = TimelineComponent::ClipMenuKey;
        switch (key)
        {
            case K::split:  return Commands::keysText (Commands::split);
            case K::copy:   return Commands::keysText (Commands::copy);
            case K::cut:    return Commands::keysText (Commands::cut);
            case K::merge:  return Commands::keysText (Commands::merge);
            case K::remove: return Commands::keysText (Commands::deleteClips);
            case K::duplicate: return Commands::keysText (Commands::duplicate);
        }
        // Reached only for a key value that the switch does not list.
        return juce::String();
    };
    timeline.onClipSelected = [this] (int clipId)
    {
        inspector.setClip (clipId);
        pianoRoll.setClip (clipId);
        // The layout depends on the clip, because the inspector takes sidebar space only while it
        // has one.
        resized();
    };

    sampleList.onAddSamples = [this] { document.loadSample(); };
    sampleList.onEditSample = [this] (int sampleId) { editSampleTags (sampleId); };

    melodyList.onClipChosen = [this] (int clipId)
    {
        pianoRoll.setClip (clipId);
        melodyList.setSelectedClip (clipId);
        model.setSelectedClip (clipId);
    };

    // The move card shows the review's current state; it applies, skips or ends the review, and an
    // applied move is committed like any other edit.
    moveReview.onChanged = [this] { showMoveReview(); };
    moveReview.onApplied = [this] { model.commitChanges(); };
    moveCard.onApply = [this] { moveReview.apply(); };
    moveCard.onSkip = [this] { moveReview.next(); };
    moveCard.onClose = [this] { moveReview.end(); };

    brainPanel.onPlanApplied = [this] { model.commitChanges(); };
    brainPanel.onPopOut = [this] { popOutBrain(); };
    brainPanel.onLayoutChanged = [this] { resized(); };
    brainPanel.onClose = [this] { setBrainShown (false); };
}

//==============================================================================
void MainComponent::setView (View view)
{
    // Stored first, because resized and getCommandInfo read currentView to place and enable
    // things.
    currentView = view;

    const bool arrange = view == View::Arrange;
    timeline.setVisible (arrange);
    inspector.setVisible (arrange);
    mixer.setVisible (view == View::Mix);
    fxRack.setVisible (view == View::Fx);
    pianoRoll.setVisible (view == View::Notes);
    melodyList.setVisible (view == View::Notes);
    // The Notes view uses the sidebar for the melody list instead of the samples.
    sampleList.setVisible (view != View::Notes);
    toolbar.setArrangeToolsVisible (arrange);

    // Automation mode and the move review work on the timeline, so leaving Arrange ends both.
    if (! arrange)
    {
        if (timeline.isAutomationMode())
            timeline.setAutomationMode (false);
        if (moveReview.isActive())
            moveReview.end();
    }

    toolbar.refresh();
    resized();
}

void MainComponent::projectChanged (const ProjectChange& change)
{
    // Set without notification, so the update does not feed back into model.setBpm as a new undo
    // step.
    if (change.tempo || change.document)
        toolbar.getBpmSlider().setValue (model.getBpm(), juce::dontSendNotification);
}

// Four beats to a bar, with bars and beats counted from 1. For example, 9.5 beats gives bar 3,
// beat 2, shown as "003 . 2". Before zero, -0.5 floors to -1, which gives bar 0, and (-1 % 4 + 4)
// % 4 + 1 = 4, shown as "000 . 4".
juce::String MainComponent::positionText (double beats)
{
    const auto b = std::floor (beats);
    const int bar = (int) std::floor (beats / 4.0) + 1;
    const int beat = (int) (((juce::int64) b % 4 + 4) % 4) + 1;
    return juce::String::formatted ("%03d . %d", bar, beat);
}

// Called before the new project takes over, so no view keeps a clip id that the new project might
// give to another clip.
void MainComponent::projectReplacing()
{
    // The selection, the move review and a pending plan name clips of the old
    // project: they go before its ids are reused.
    moveReview.end();
    brainPanel.projectReplaced();
    timeline.deselectAll();
    timeline.clearHighlight();
    inspector.setClip (-1);
    pianoRoll.setClip (-1);
    melodyList.setSelectedClip (-1);
    model.setSelectedClip (-1);
}

void MainComponent::projectReplaced()
{
    model.commitChanges();
    // Only a project with a valid view node restores it; otherwise the window keeps its current
    // zoom, scroll and view.
    if (const auto view = model.getViewState(); view.isValid())
        applyViewState (view);
    resized();
    // Takes the focus back from any dialog, so the shortcuts work right after an open.
    grabKeyboardFocus();
}

juce::ValueTree MainComponent::captureViewState() const
{
    // The keys set here are the ones applyViewState reads back.
    juce::ValueTree view (ProjectModel::viewNode);
    view.setProperty ("pixelsPerBeat", timeline.getPixelsPerBeat(), nullptr);
    view.setProperty ("scrollBeats", timeline.getScrollBeats(), nullptr);
    view.setProperty ("scrollY", timeline.getScrollY(), nullptr);
    view.setProperty ("view", (int) currentView, nullptr);
    view.setProperty ("loopStart", timeline.loopStartBeats(), nullptr);
    view.setProperty ("loopEnd", timeline.loopEndBeats(), nullptr);
    view.setProperty ("loopOn", timeline.isLoopEnabled(), nullptr);
    view.setProperty ("assistantShown", brainShown, nullptr);
    view.setProperty ("followPlayhead", timeline.isFollowingPlayhead(), nullptr);
    return view;
}

void MainComponent::applyViewState (const juce::ValueTree& view)
{
    using namespace TreeRead;
    // Values from a file: anything missing or out of range keeps what the window has.
    const double ppb = readDouble (view, "pixelsPerBeat", timeline.getPixelsPerBeat());
    // The stored value becomes a factor on the current zoom: a stored 60 with a current 30 zooms
    // by 2.
    if (std::isfinite (ppb) && ppb > 0.0)
        timeline.zoom (ppb / timeline.getPixelsPerBeat());

    const double loopStart = readDouble (view, "loopStart", -1.0), loopEnd = readDouble (view, "loopEnd", -1.0);
    if (std::isfinite (loopStart) && std::isfinite (loopEnd) && loopStart >= 0.0 && loopEnd > loopStart)
        timeline.setLoopRegion (loopStart, loopEnd);
    timeline.setLoopEnabled (readBool (view, "loopOn", timeline.isLoopEnabled()));
    // A file without followPlayhead turns following on rather than keeping the window's setting.
    timeline.setFollowPlayhead (readBool (view, "followPlayhead", true));

    const int shown = readInt (view, "view", (int) currentView);
    // Only numbers from View::Arrange to View::Notes are accepted, so any other stored number
    // leaves the view as it is.
    if (shown >= (int) View::Arrange && shown <= (int) View::Notes)
        setView ((View) shown);
    setBrainShown (readBool (view, "assistantShown", brainShown));

    // Scroll last: it is kept within the content, which the zoom and the view decide.
    timeline.scrollBy (readDouble (view, "scrollBeats", 0.0) - timeline.getScrollBeats());
    timeline.setScrollY (readDouble (view, "scrollY", 0.0));
}

void MainComponent::setBrainShown (bool shouldShow)
{
    brainShown = shouldShow;

    // Hiding a popped-out panel closes its window: the panel comes home hidden.
    if (! shouldShow && brainPoppedOut)
        dockBrain();
    else if (shouldShow && brainPoppedOut && popout != nullptr)
        popout->toFront (true);

    // A popped-out panel lives in its own window, so its visibility here is left alone.
    if (! brainPoppedOut)
        brainPanel.setVisible (shouldShow);
    toolbar.refresh();
    resized();
    if (shouldShow)
        brainPanel.focusPrompt();
}

void MainComponent::toggleHelp()
{
    helpOverlay.toggle();
}

//==============================================================================
// Commands
void MainComponent::getAllCommands (juce::Array<juce::CommandID>& ids)
{
    for (auto& info : Commands::all())
        ids.add (info.id);
}

void MainComponent::getCommandInfo (juce::CommandID id, juce::ApplicationCommandInfo& result)
{
    // An unknown id leaves the result untouched.
    auto* info = Commands::find (id);
    if (info == nullptr)
        return;
    Commands::describe (id, result);

    // Commands marked arrangeOnly are inactive in the other views.
    bool active = ! info->arrangeOnly || currentView == View::Arrange;
    bool ticked = false;
    switch (id)
    {
        case Commands::undo:             active = active && model.canUndo(); break;
        case Commands::redo:             active = active && model.canRedo(); break;
        case Commands::toggleLoop:       ticked = engine.isLoopEnabled(); break;
        case Commands::toggleMetronome:  ticked = engine.isMetronomeOn(); break;
        case Commands::toggleAssistant:  ticked = brainShown; break;
        case Commands::showArrange:      ticked = currentView == View::Arrange; break;
        case Commands::showMix:          ticked = currentView == View::Mix; break;
        case Commands::showFx:           ticked = currentView == View::Fx; break;
        case Commands::showNotes:        ticked = currentView == View::Notes; break;
        case Commands::toggleAutomation: ticked = timeline.isAutomationMode(); break;
        case Commands::followTempo:      ticked = model.followTempoOnDrop(); break;
        case Commands::followPlayhead:   ticked = timeline.isFollowingPlayhead(); break;
        default: break;
    }

    // While a project opens, the window takes no edits the open would throw
    // away: only the transport, the views and the help keep working.
    static const juce::CommandID whileOpening[] { Commands::play, Commands::pause, Commands::stop, Commands::playPause,
                                                  Commands::showArrange, Commands::showMix, Commands::showFx,
                                                  Commands::showNotes, Commands::toggleHelp };
    // A linear search over the short list of commands that stay active while a project opens.
    if (document.isOpening() && std::find (std::begin (whileOpening), std::end (whileOpening), id) == std::end (whileOpening))
        active = false;

    result.setActive (active);
    result.setTicked (ticked);
}

bool MainComponent::perform (const InvocationInfo& info)
{
    switch (info.commandID)
    {
        case Commands::play:             engine.play(); break;
        case Commands::pause:            engine.pause(); break;
        case Commands::stop:             engine.stop(); break;
        case Commands::playPause:        if (engine.isPlaying()) engine.pause(); else engine.play(); break;
        // Set through the timeline, while getCommandInfo reads the tick from the engine.
        case Commands::toggleLoop:       timeline.setLoopEnabled (! engine.isLoopEnabled()); break;
        case Commands::toggleMetronome:  engine.setMetronome (! engine.isMetronomeOn()); break;
        case Commands::undo:             model.performUndo(); break;
        case Commands::redo:             model.performRedo(); break;
        case Commands::save:             document.saveProject(); break;
        case Commands::saveAs:           document.saveProjectAs(); break;
        case Commands::open:             document.openProject(); break;
        case Commands::openRecent:       showRecentMenu(); break;
        case Commands::quit:
            // The document decides through a callback, which may come after it has asked about
            // unsaved changes. The app quits only if the document agrees and an application
            // instance exists.
            document.requestQuit ([] (bool mayQuit)
            {
                if (mayQuit && juce::JUCEApplicationBase::getInstance() != nullptr)
                    juce::JUCEApplicationBase::quit();
            });
            break;
        case Commands::newProject:       document.newProject(); break;
        case Commands::exportMenu:       showExportMenu(); break;
        case Commands::importReference:  showReferenceMenu(); break;
        case Commands::technoMenu:       showTechnoMenu(); break;
        case Commands::suggestMoves:     startMoveReview(); break;
        case Commands::toggleAssistant:  setBrainShown (! brainShown); break;
        case Commands::showArrange:      setView (View::Arrange); break;
        case Commands::showMix:          setView (View::Mix); break;
        case Commands::showFx:           setView (View::Fx); break;
        case Commands::showNotes:        setView (View::Notes); break;
        case Commands::toggleHelp:       toggleHelp(); break;
        case Commands::settings:         openSettingsDialog(); break;
        case Commands::audioSettings:    openAudioSettings(); break;
        case Commands::addTrack:
            // The new track is named after the count: with 3 tracks it becomes "Track 4".
            model.addTrack ("Track " + juce::String (timeline.getNumTracks() + 1));
            model.commitChanges();
            break;
        case Commands::toggleAutomation: timeline.toggleAutomation(); break;
        case Commands::followTempo:      model.setFollowTempoOnDrop (! model.followTempoOnDrop()); break;
        case Commands::zoomIn:           timeline.zoomAroundPlayhead (zoomStep); break;
        case Commands::zoomOut:          timeline.zoomAroundPlayhead (1.0 / zoomStep); break;
        case Commands::zoomToFit:        timeline.zoomToFit(); break;
        case Commands::followPlayhead:   timeline.setFollowPlayhead (! timeline.isFollowingPlayhead()); break;
        case Commands::selectAll:        timeline.selectAllClips(); break;
        case Commands::merge:            timeline.mergeSelectedClips(); break;
        case Commands::copy:             timeline.copySelected(); break;
        case Commands::cut:              timeline.cutSelected(); break;
        case Commands::paste:            timeline.pasteClip(); break;
        case Commands::split:            timeline.splitSelectedAtPlayhead(); break;
        case Commands::deleteClips:      timeline.removeSelectedClip(); break;
        case Commands::duplicate:        timeline.duplicateSelection(); break;
        case Commands::repeat:           timeline.showRepeatDialog(); break;
        // An unhandled id returns false, so the command manager may try another target.
        default:                         return false;
    }

    // Runs after every handled command, so ticks and enabled states follow at once.
    toolbar.refresh();
    return true;
}

juce::CommandID MainComponent::commandForKey (const juce::KeyPress& key)
{
    const auto id = commandManager.getKeyMappings()->findCommandForKeyPress (key);
    // An inactive command reports 0, just as a key with no mapping does.
    return id != 0 && isCommandActive (id) ? id : 0;
}

void MainComponent::parentHierarchyChanged()
{
    attachKeysToWindow();
}

void MainComponent::attachKeysToWindow()
{
    // The mappings listen on the top-level window: every key its focused
    // child leaves unused reaches them there.
    auto* window = getTopLevelComponent();
    // The same window means nothing to move, so the mappings are never added twice.
    if (window == keysWindow.getComponent())
        return;
    auto* mappings = commandManager.getKeyMappings();
    if (auto* old = keysWindow.getComponent())
        old->removeKeyListener (mappings);
    keysWindow = window;
    // Before the component is put in a window, its top level is the component itself;
    // parentHierarchyChanged moves the listener once it is.
    window->addKeyListener (mappings);
}

//==============================================================================
void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (Theme::bg);
    g.setColour (Theme::line);
    // The separator below the toolbar.
    g.drawHorizontalLine (toolbarHeight, 0.0f, (float) getWidth());
}

void MainComponent::paintOverChildren (juce::Graphics&)
{
    // Runs once for every painted region of the window: the paint benchmark counts it.
    ++paintCount;
}

void MainComponent::wireDividers()
{
    // An assistant size of -1 means no height is stored, and getAssistantHeight then uses the
    // panel's preferred height.
    sidebarSize = settings->layoutSize (Settings::keySidebarWidth, sidebarWidth);
    assistantSize = settings->layoutSize (Settings::keyAssistantHeight, -1);

    sidebarDivider.onDragStart = [this] { dragStartSize = getSidebarWidth(); };
    assistantDivider.onDragStart = [this] { dragStartSize = getAssistantHeight(); };
    sidebarDivider.onDrag = [this] (int delta)
    {
        // Set raw, then clamped through getSidebarWidth, so the stored size never leaves the
        // allowed range.
        sidebarSize = dragStartSize + delta;
        sidebarSize = getSidebarWidth();
        resized();
    };
    assistantDivider.onDrag = [this] (int delta)
    {
        // Dragging up makes the panel taller.
        assistantSize = juce::jmax (minAssistantHeight, dragStartSize - delta);
        assistantSize = getAssistantHeight();
        resized();
    };
    // Saves both sizes when either drag ends; the assistant height is saved only once it has been
    // dragged.
    auto keep = [this]
    {
        settings->setLayoutSize (Settings::keySidebarWidth, sidebarSize);
        if (assistantSize >= 0)
            settings->setLayoutSize (Settings::keyAssistantHeight, assistantSize);
        settings->commit();
    };
    sidebarDivider.onDragEnd = keep;
    assistantDivider.onDragEnd = keep;
}

juce::Rectangle<int> MainComponent::openingBounds (juce::Rectangle<int> workArea)
{
    // A work area smaller than the default size still gets the default size; the result keeps the
    // work area's top-left corner, so it can reach past the work area.
    const int w = juce::jmax (defaultWidth, workArea.getWidth());
    const int h = juce::jmax (defaultHeight, workArea.getHeight());
    return workArea.withSizeKeepingCentre (w, h).withPosition (workArea.getPosition());
}

int MainComponent::getSidebarWidth() const
{
    // The largest width leaves minCentreWidth plus the divider for the centre. If the window is
    // too narrow for both, minSidebarWidth wins.
    const int most = juce::jmin (maxSidebarWidth, getWidth() - minCentreWidth - Divider::thickness);
    return juce::jmax (minSidebarWidth, juce::jmin (sidebarSize, most));
}

int MainComponent::getAssistantHeight() const
{
    // A collapsed panel keeps its bar; otherwise the dragged height, or the panel's own.
    if (brainPanel.isCollapsed() || assistantSize < 0)
        return brainPanel.preferredHeight();
    // The room is whatever remains after the toolbar, the status bar, the minimum centre height
    // and the divider; minAssistantHeight wins if that is less.
    const int room = getHeight() - toolbarHeight - statusBar.preferredHeight() - minCentreHeight - Divider::thickness;
    return juce::jmax (minAssistantHeight, juce::jmin (assistantSize, room));
}

void MainComponent::resized()
{
    // The overlay and the splash cover the whole window. The rest is carved from r in order: the
    // toolbar at the top, the status bar at the bottom, the docked assistant and its divider above
    // it, then the sidebar and its divider on the left. What remains is the centre view.
    auto r = getLocalBounds();
    helpOverlay.setBounds (r);
    splash.setBounds (r);

    toolbar.setBounds (r.removeFromTop (toolbarHeight));
    statusBar.setBounds (r.removeFromBottom (statusBar.preferredHeight()));
    const bool docked = brainShown && ! brainPoppedOut;
    // The divider shows only for a docked, expanded panel; a collapsed panel has no height to
    // drag.
    assistantDivider.setVisible (docked && ! brainPanel.isCollapsed());
    if (docked)
    {
        brainPanel.setBounds (r.removeFromBottom (getAssistantHeight()));
        if (assistantDivider.isVisible())
            assistantDivider.setBounds (r.removeFromBottom (Divider::thickness));
    }

    auto sidebar = r.removeFromLeft (getSidebarWidth());
    sidebarDivider.setBounds (r.removeFromLeft (Divider::thickness));
    if (currentView == View::Notes)
    {
        melodyList.setBounds (sidebar);
        // In Notes the inspector gets empty bounds, since the melody list takes the whole sidebar.
        inspector.setBounds ({});
    }
    else
    {
        // With a clip selected, the inspector takes inspectorHeight from the sidebar's bottom and
        // the sample list gets the rest.
        inspector.setBounds (inspector.hasClip() ? sidebar.removeFromBottom (inspectorHeight) : juce::Rectangle<int>());
        sampleList.setBounds (sidebar);
    }

    switch (currentView)
    {
        case View::Arrange: timeline.setBounds (r); break;
        case View::Mix:     mixer.setBounds (r); break;
        case View::Fx:      fxRack.setBounds (r); break;
        case View::Notes:   pianoRoll.setBounds (r); break;
    }

    // The move card floats at the top centre of the timeline, 12 px down, as wide as maxWidth
    // allows but 24 px narrower than the timeline.
    if (moveCard.isVisible())
    {
        const auto t = timeline.getBounds();
        const int w = juce::jmin (MoveReviewCard::maxWidth, t.getWidth() - 24);
        moveCard.setBounds (t.getCentreX() - w / 2, t.getY() + 12, w, MoveReviewCard::cardHeight);
        // Raised without focus, so it stays above the timeline without taking the keyboard.
        moveCard.toFront (false);
    }
}

//==============================================================================
juce::String MainComponent::windowTitle (const juce::File& project, bool unsaved)
{
    // Shows the file name without its extension, or "Untitled" when there is no file; a "*"
    // follows when there are unsaved changes, then the fixed suffix.
    const auto name = project == juce::File() ? juce::String ("Untitled") : project.getFileNameWithoutExtension();
    return name + (unsaved ? "*" : "") + juce::String::fromUTF8 (" \xe2\x80\x94 Tessik");
}

void MainComponent::timerCallback()
{
    toolbar.getPositionLabel().setText (positionText (engine.getPlayheadBeats()), juce::dontSendNotification);

    const auto peak = engine.takeOutputPeaks();
    // The peaks are taken once per tick, and the decay keeps the meter from dropping to zero
    // between ticks.
    meterLevels[0] = juce::jmax (peak.left, meterLevels[0] * meterDecay);
    meterLevels[1] = juce::jmax (peak.right, meterLevels[1] * meterDecay);
    toolbar.getLevelMeter().setLevels (meterLevels[0], meterLevels[1]);

    // Undo and redo availability, the loop: what changed since the last tick.
    toolbar.refresh();

    updateTitle();

    // Tempo changes made elsewhere (the clip menu, a plan) reach the slider too.
    auto& bpmSlider = toolbar.getBpmSlider();
    // Skipped during a drag, so a value set elsewhere does not overwrite the user's drag.
    if (! bpmDragging && bpmSlider.getValue() != model.getBpm())
        bpmSlider.setValue (model.getBpm(), juce::dontSendNotification);

    // Every faceFrameTicks ticks the frame steps on, and updateFace still runs each tick, so a
    // mood change shows at once.
    if (++tickCount % faceFrameTicks == 0)
        ++faceFrame;

    updateFace();
}

void MainComponent::updateFace()
{
    // Thinking wins over Playing, and Playing wins over Idle.
    const auto mood = brainPanel.isAsking() ? Kaomoji::Mood::Thinking
                    : engine.isPlaying()    ? Kaomoji::Mood::Playing
                                            : Kaomoji::Mood::Idle;
    const auto face = Kaomoji::face (mood, faceFrame);
    // An unchanged face means no repaint and no title update.
    if (face == lastFace)
        return;

    lastFace = face;
    toolbar.setFace (face);
    brainPanel.setFace (face);
    // The title includes the face, so it changes with it.
    updateTitle();
}

void MainComponent::updateTitle()
{
    auto* window = findParentComponentOfClass<juce::DocumentWindow>();
    if (window == nullptr)
        return;
    // The face follows the title after three spaces; with no face there is no suffix.
    const auto title = windowTitle (document.getCurrentFile(), model.hasUnsavedChanges())
                     + (lastFace.isNotEmpty() ? "   " + lastFace : juce::String());
    // Renamed only on change, since this runs on every timer tick.
    if (window->getName() != title)
        window->setName (title);
}
