#include "app/MainComponent.h"
#include "base/Log.h"
#include "look/Theme.h"
#include "assistant/Kaomoji.h"

namespace
{
    constexpr int rowInsetX = 8;
    constexpr int rowInsetY = 5;
    constexpr int buttonGap = 3;
    constexpr int groupGap = 5;
    constexpr int transportIconMargin = 8;
    constexpr float positionFontHeight = 20.0f;

    juce::Path trianglePath()
    {
        juce::Path p;
        p.addTriangle (0.0f, 0.0f, 0.0f, 100.0f, 92.0f, 50.0f);
        return p;
    }

    juce::Path pausePath()
    {
        juce::Path p;
        p.addRectangle (0.0f, 0.0f, 34.0f, 100.0f);
        p.addRectangle (58.0f, 0.0f, 34.0f, 100.0f);
        return p;
    }

    juce::Path stopPath()
    {
        juce::Path p;
        p.addRectangle (0.0f, 0.0f, 92.0f, 92.0f);
        return p;
    }

    const juce::StringArray autoTargetNames { "gain", "pan", "eqLow", "eqMid", "eqHigh" };
}

MainComponent::MainComponent() : MainComponent (Options {}) {}

MainComponent::MainComponent (const Options& opts)
    : options (opts),
      settings (std::make_unique<Settings> (opts.settingsFile == juce::File() ? Settings::defaultFile() : opts.settingsFile)),
      engine (opts.openAudioDevice)
{
    setLookAndFeel (&lnf);
    juce::LookAndFeel::setDefaultLookAndFeel (&lnf);

    buildToolbar();

    addAndMakeVisible (sampleList);
    addAndMakeVisible (inspector);
    addAndMakeVisible (timeline);
    addChildComponent (mixer);
    addChildComponent (fxRack);
    addChildComponent (pianoRoll);
    addChildComponent (melodyList);
    addChildComponent (moveCard);
    addAndMakeVisible (brainPanel);
    addAndMakeVisible (statusBar);
    addChildComponent (helpOverlay);
    addAndMakeVisible (splash);
    if (! options.showSplash)
        splash.setVisible (false);

    wireCallbacks();
    model.addListener (this);

    addDefaultLanes();
    model.commitChanges();
    Log::get().info ("Tessik ready");
    // After "Tessik ready", so the status bar starts on which output plays.
    logAudioOutput();
    deviceWatcher = std::make_unique<DeviceWatcher> (*this);

    setWantsKeyboardFocus (true);
    setSize (defaultWidth, defaultHeight);
    startTimerHz (timerHz);

    if (options.recoveryFolder != juce::File())
        recoveryTimer.startTimer (recoveryIntervalMs);

    if (options.settingsDialogOnStart && ! settings->hasKey())
    {
        juce::Component::SafePointer<MainComponent> safe (this);
        juce::Timer::callAfterDelay (settingsDialogDelayMs, [safe]
        {
            if (safe != nullptr)
                safe->openSettingsDialog();
        });
    }
}

MainComponent::~MainComponent()
{
    model.removeListener (this);
    stopTimer();
    recoveryTimer.stopTimer();
    // The audio settings dialog edits the engine's device manager: it goes first.
    if (auto* dialog = audioDialog.getComponent())
        delete dialog;
    chooser.reset();
    popout.reset();
    if (&juce::LookAndFeel::getDefaultLookAndFeel() == &lnf)
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    setLookAndFeel (nullptr);
}

//==============================================================================
void MainComponent::buildToolbar()
{
    playButton.setShape (trianglePath(), false, true, false);
    pauseButton.setShape (pausePath(), false, true, false);
    stopButton.setShape (stopPath(), false, true, false);
    for (auto* b : { &playButton, &pauseButton, &stopButton })
    {
        // The shapes keep their proportions inside a margin, so they read as
        // icons beside the text buttons rather than filling the row.
        b->setBorderSize (juce::BorderSize<int> (transportIconMargin));
    }
    for (auto* b : { &playButton, &pauseButton, &stopButton })
        addAndMakeVisible (b);

    playButton.onClick = [this] { engine.play(); };
    pauseButton.onClick = [this] { engine.pause(); };
    stopButton.onClick = [this] { engine.stop(); };

    loopButton.setClickingTogglesState (true);
    loopButton.onClick = [this] { timeline.setLoopEnabled (loopButton.getToggleState()); };
    addAndMakeVisible (loopButton);

    // The transport display keeps its own bold font; other labels use the look and feel's.
    positionLabel.setFont (juce::Font (positionFontHeight, juce::Font::bold));
    positionLabel.getProperties().set (TessikLNF::ownFontProperty, true);
    positionLabel.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (positionLabel);

    bpmLabel.setJustificationType (juce::Justification::centredRight);
    bpmLabel.setColour (juce::Label::textColourId, Theme::dim);
    addAndMakeVisible (bpmLabel);

    bpmSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    bpmSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 48, 22);
    bpmSlider.setRange (60.0, 200.0, 1.0);
    bpmSlider.setValue (model.getBpm(), juce::dontSendNotification);
    // Every tempo change is an undo step, a rebuild and warp renders: a drag
    // applies once when it ends; typed values and the arrow keys apply at once.
    bpmSlider.onDragStart = [this] { bpmDragging = true; };
    bpmSlider.onValueChange = [this]
    {
        if (bpmDragging)
            return;
        model.setBpm (bpmSlider.getValue());
        model.commitChanges();
    };
    bpmSlider.onDragEnd = [this]
    {
        bpmDragging = false;
        if (std::abs (bpmSlider.getValue() - model.getBpm()) > 1.0e-9)
        {
            model.setBpm (bpmSlider.getValue());
            model.commitChanges();
        }
    };
    addAndMakeVisible (bpmSlider);
    addAndMakeVisible (levelMeter);

    saveButton.onClick = [this] { saveProject(); };
    openButton.onClick = [this] { openProject(); };
    exportButton.onClick = [this] { showExportMenu(); };
    importButton.onClick = [this] { showReferenceMenu(); };
    technoButton.onClick = [this] { showTechnoMenu(); };
    suggestButton.setTooltip ("Brain suggests moves you review on the grid (check to apply, skip for the next)");
    suggestButton.onClick = [this] { startMoveReview(); };

    brainButton.setButtonText (Kaomoji::face (Kaomoji::Mood::Idle, 0));
    brainButton.getProperties().set (TessikLNF::faceTextProperty, true);
    brainButton.setClickingTogglesState (true);
    brainButton.setToggleState (true, juce::dontSendNotification);
    brainButton.onClick = [this] { setBrainShown (brainButton.getToggleState()); };

    undoButton.onClick = [this] { model.performUndo(); };
    redoButton.onClick = [this] { model.performRedo(); };

    const std::pair<juce::TextButton*, View> viewButtons[] {
        { &arrangeButton, View::Arrange }, { &mixButton, View::Mix }, { &fxButton, View::Fx }, { &notesButton, View::Notes }
    };
    for (auto [button, view] : viewButtons)
    {
        button->setRadioGroupId (1);
        button->setClickingTogglesState (true);
        const auto v = view;
        button->onClick = [this, button, v]
        {
            if (button->getToggleState())
                setView (v);
        };
    }
    arrangeButton.setToggleState (true, juce::dontSendNotification);

    helpButton.onClick = [this] { toggleHelp(); };
    settingsButton.setButtonText (juce::String::fromUTF8 (u8"\u2699"));
    settingsButton.onClick = [this] { openSettingsDialog(); };
    addTrackButton.onClick = [this]
    {
        model.addTrack ("Track " + juce::String (timeline.getNumTracks() + 1));
        model.commitChanges();
    };

    for (auto* b : { &saveButton, &openButton, &exportButton, &importButton, &technoButton, &suggestButton,
                     &brainButton, &undoButton, &redoButton, &arrangeButton, &mixButton, &fxButton, &notesButton,
                     &helpButton, &settingsButton, &addTrackButton })
        addAndMakeVisible (b);

    snapLabel.setJustificationType (juce::Justification::centredRight);
    snapLabel.setColour (juce::Label::textColourId, Theme::dim);
    addAndMakeVisible (snapLabel);
    snapBox.addItemList ({ "bar", "beat", "1/2", "off" }, 1);
    snapBox.setSelectedId (2, juce::dontSendNotification);
    snapBox.onChange = [this]
    {
        static const double snaps[] { 4.0, 1.0, 0.5, 0.0 };
        const int index = juce::jlimit (0, 3, snapBox.getSelectedId() - 1);
        timeline.setSnap (snaps[index]);
    };
    addAndMakeVisible (snapBox);

    autoButton.setClickingTogglesState (true);
    autoButton.setTooltip ("Automation mode (A): draw EQ / filter / gain / pan curves over time");
    autoButton.onClick = [this] { timeline.setAutomationMode (autoButton.getToggleState()); };
    addAndMakeVisible (autoButton);

    autoTargetBox.addItemList ({ "Gain", "Pan", "EQ Low", "EQ Mid", "EQ High" }, 1);
    autoTargetBox.setSelectedId (1, juce::dontSendNotification);
    autoTargetBox.onChange = [this]
    {
        const int index = juce::jlimit (0, 4, autoTargetBox.getSelectedId() - 1);
        timeline.setAutoTarget (autoTargetNames[index]);
    };
    addAndMakeVisible (autoTargetBox);

    followTempoButton.setButtonText (juce::String::fromUTF8 (u8"\u21c4"));
    followTempoButton.setClickingTogglesState (true);
    followTempoButton.setTooltip ("Follow tempo on drop: warp dropped loops to the project tempo");
    followTempoButton.onClick = [this] { model.setFollowTempoOnDrop (followTempoButton.getToggleState()); };
    addAndMakeVisible (followTempoButton);

    zoomInButton.onClick = [this] { timeline.zoom (1.25); };
    zoomOutButton.onClick = [this] { timeline.zoom (0.8); };
    audioButton.onClick = [this] { openAudioSettings(); };
    for (auto* b : { &zoomInButton, &zoomOutButton, &audioButton })
        addAndMakeVisible (b);
}

void MainComponent::wireCallbacks()
{
    model.onSampleAnalysed = [this] { sampleList.refresh(); };
    model.onProgress = [this] (double fraction, const juce::String& text) { statusBar.setProgress (fraction, text); };

    timeline.onAutomationChanged = [this]
    {
        autoButton.setToggleState (timeline.isAutomationMode(), juce::dontSendNotification);
    };
    timeline.onClipSelected = [this] (int clipId)
    {
        inspector.setClip (clipId);
        pianoRoll.setClip (clipId);
        resized();
    };

    sampleList.onAddSamples = [this] { loadSample(); };
    sampleList.onEditSample = [this] (int sampleId) { editSampleTags (sampleId); };

    melodyList.onClipChosen = [this] (int clipId)
    {
        pianoRoll.setClip (clipId);
        melodyList.setSelectedClip (clipId);
        model.setSelectedClip (clipId);
    };

    moveCard.onApply = [this] { applyCurrentMove(); };
    moveCard.onSkip = [this] { nextMove(); };
    moveCard.onClose = [this] { endMoveReview(); };

    brainPanel.onPlanApplied = [this] { model.commitChanges(); };
    brainPanel.onPopOut = [this] { popOutBrain(); };
    brainPanel.onLayoutChanged = [this] { resized(); };
    brainPanel.onClose = [this] { setBrainShown (false); };
}

//==============================================================================
void MainComponent::setView (View view)
{
    currentView = view;

    const bool arrange = view == View::Arrange;
    timeline.setVisible (arrange);
    inspector.setVisible (arrange);
    mixer.setVisible (view == View::Mix);
    fxRack.setVisible (view == View::Fx);
    pianoRoll.setVisible (view == View::Notes);
    melodyList.setVisible (view == View::Notes);
    sampleList.setVisible (view != View::Notes);

    for (juce::Component* c : { (juce::Component*) &snapLabel, (juce::Component*) &snapBox,
                                (juce::Component*) &zoomInButton, (juce::Component*) &zoomOutButton,
                                (juce::Component*) &addTrackButton, (juce::Component*) &autoButton,
                                (juce::Component*) &autoTargetBox, (juce::Component*) &followTempoButton })
        c->setVisible (arrange);

    if (! arrange)
    {
        if (timeline.isAutomationMode())
            timeline.setAutomationMode (false);
        if (moveCard.isVisible() || movesLoading)
            endMoveReview();
    }

    resized();
}

void MainComponent::addDefaultLanes()
{
    for (int i = 1; i <= 4; ++i)
        model.addTrack ("Lane " + juce::String (i));
    // The empty lanes are where a project starts, not an edit to undo or save.
    model.getUndoManager().clearUndoHistory();
    model.markSaved();
}

void MainComponent::projectChanged (const ProjectChange& change)
{
    if (change.tempo || change.document)
        bpmSlider.setValue (model.getBpm(), juce::dontSendNotification);
}

juce::String MainComponent::positionText (double beats)
{
    const auto b = std::floor (beats);
    const int bar = (int) std::floor (beats / 4.0) + 1;
    const int beat = (int) (((juce::int64) b % 4 + 4) % 4) + 1;
    return juce::String::formatted ("%03d . %d", bar, beat);
}

juce::Button* MainComponent::findToolbarButton (const juce::String& name)
{
    const std::pair<const char*, juce::Button*> table[] {
        { "play", &playButton }, { "pause", &pauseButton }, { "stop", &stopButton }, { "loop", &loopButton },
        { "save", &saveButton }, { "open", &openButton }, { "export", &exportButton }, { "import", &importButton },
        { "techno", &technoButton }, { "suggest", &suggestButton }, { "brain", &brainButton },
        { "undo", &undoButton }, { "redo", &redoButton }, { "arrange", &arrangeButton }, { "mix", &mixButton },
        { "fx", &fxButton }, { "notes", &notesButton }, { "help", &helpButton }, { "settings", &settingsButton },
        { "addTrack", &addTrackButton }, { "auto", &autoButton }, { "followTempo", &followTempoButton },
        { "zoomIn", &zoomInButton }, { "zoomOut", &zoomOutButton }, { "audio", &audioButton }
    };
    for (auto [n, b] : table)
        if (name == n)
            return b;
    return nullptr;
}

void MainComponent::setBrainShown (bool shouldShow)
{
    brainShown = shouldShow;
    brainButton.setToggleState (shouldShow, juce::dontSendNotification);

    // Hiding a popped-out panel closes its window: the panel comes home hidden.
    if (! shouldShow && brainPoppedOut)
        dockBrain();
    else if (shouldShow && brainPoppedOut && popout != nullptr)
        popout->toFront (true);

    if (! brainPoppedOut)
        brainPanel.setVisible (shouldShow);
    resized();
    if (shouldShow)
        brainPanel.focusPrompt();
}

void MainComponent::toggleHelp()
{
    helpOverlay.toggle();
}

//==============================================================================
void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (Theme::bg);
    g.setColour (Theme::panel);
    g.fillRect (0, 0, getWidth(), toolbarHeight);
    g.setColour (Theme::line);
    g.drawHorizontalLine (toolbarHeight, 0.0f, (float) getWidth());
    for (int x : separators)
        g.drawVerticalLine (x, 8.0f, 76.0f);
}

void MainComponent::paintOverChildren (juce::Graphics&)
{
    // Runs once for every painted region of the window: the paint benchmark counts it.
    ++paintCount;
}

void MainComponent::resized()
{
    auto r = getLocalBounds();
    helpOverlay.setBounds (r);
    splash.setBounds (r);
    separators.clear();

    auto toolbar = r.removeFromTop (toolbarHeight);
    auto upper = toolbar.removeFromTop (toolbarRowHeight).reduced (rowInsetX, rowInsetY);
    auto lower = toolbar.reduced (rowInsetX, rowInsetY);

    // A group of buttons from the left, each followed by a gap, then a separator.
    auto leftGroup = [this] (juce::Rectangle<int>& row, std::initializer_list<std::pair<juce::Component*, int>> items)
    {
        for (auto [c, w] : items)
        {
            c->setBounds (row.removeFromLeft (w));
            row.removeFromLeft (buttonGap);
        }
        row.removeFromLeft (groupGap);
        separators.push_back (row.getX() - 4);
        row.removeFromLeft (groupGap);
    };

    leftGroup (upper, { { &playButton, 38 }, { &pauseButton, 38 }, { &stopButton, 38 }, { &loopButton, 50 } });
    positionLabel.setBounds (upper.removeFromLeft (78));
    upper.removeFromLeft (6);
    bpmLabel.setBounds (upper.removeFromLeft (30));
    bpmSlider.setBounds (upper.removeFromLeft (150));
    upper.removeFromLeft (8);
    separators.push_back (upper.getX() - 4);
    upper.removeFromLeft (6);
    levelMeter.setBounds (upper.removeFromLeft (90).withSizeKeepingCentre (90, 12));

    helpButton.setBounds (upper.removeFromRight (28));
    upper.removeFromRight (3);
    settingsButton.setBounds (upper.removeFromRight (28));
    upper.removeFromRight (6);
    notesButton.setBounds (upper.removeFromRight (54));
    upper.removeFromRight (3);
    fxButton.setBounds (upper.removeFromRight (44));
    upper.removeFromRight (3);
    mixButton.setBounds (upper.removeFromRight (50));
    upper.removeFromRight (3);
    arrangeButton.setBounds (upper.removeFromRight (66));

    leftGroup (lower, { { &saveButton, 50 }, { &openButton, 50 }, { &exportButton, 64 } });
    leftGroup (lower, { { &importButton, 64 }, { &technoButton, 60 }, { &suggestButton, 68 }, { &brainButton, 74 } });
    leftGroup (lower, { { &undoButton, 52 }, { &redoButton, 52 } });

    audioButton.setBounds (lower.removeFromRight (56));
    lower.removeFromRight (4);
    zoomOutButton.setBounds (lower.removeFromRight (28));
    zoomInButton.setBounds (lower.removeFromRight (28));
    lower.removeFromRight (6);
    snapBox.setBounds (lower.removeFromRight (62));
    snapLabel.setBounds (lower.removeFromRight (38));
    lower.removeFromRight (8);
    autoTargetBox.setBounds (lower.removeFromRight (74));
    autoButton.setBounds (lower.removeFromRight (52));
    lower.removeFromRight (8);
    followTempoButton.setBounds (lower.removeFromRight (30));
    lower.removeFromRight (8);
    addTrackButton.setBounds (lower.removeFromRight (76));

    statusBar.setBounds (r.removeFromBottom (statusBar.preferredHeight()));
    if (brainShown && ! brainPoppedOut)
        brainPanel.setBounds (r.removeFromBottom (brainPanel.preferredHeight()));

    auto sidebar = r.removeFromLeft (sidebarWidth);
    if (currentView == View::Notes)
    {
        melodyList.setBounds (sidebar);
        inspector.setBounds ({});
    }
    else
    {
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

    if (moveCard.isVisible())
    {
        const auto t = timeline.getBounds();
        const int w = juce::jmin (MoveReviewCard::maxWidth, t.getWidth() - 24);
        moveCard.setBounds (t.getCentreX() - w / 2, t.getY() + 12, w, MoveReviewCard::cardHeight);
        moveCard.toFront (false);
    }
}

//==============================================================================
MainComponent::KeyAction MainComponent::keyActionFor (const juce::KeyPress& key, View view)
{
    const auto mods = key.getModifiers();
    const bool cmd = mods.isCommandDown();
    const bool shift = mods.isShiftDown();
    const int code = key.getKeyCode();
    // Letters by key code, so they work in either case.
    auto is = [code] (char upper) { return code == upper || code == juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) upper); };

    // The order matters: Cmd+S saves before S can split.
    if (cmd && is ('Z') && ! shift)              return KeyAction::Undo;
    if (cmd && ((is ('Z') && shift) || is ('Y'))) return KeyAction::Redo;
    if (cmd && is ('S') && shift)                return KeyAction::SaveAs;
    if (cmd && is ('S'))                         return KeyAction::Save;
    if (cmd && is ('O'))                         return KeyAction::Open;
    if (cmd && is ('N'))                         return KeyAction::New;
    if (cmd && is ('E'))                         return KeyAction::Export;

    if (! cmd && code >= '1' && code <= '4')
        return (KeyAction) ((int) KeyAction::ShowArrange + (code - '1'));

    if (key.getTextCharacter() == '?' || code == juce::KeyPress::F1Key)
        return KeyAction::ToggleHelp;
    if (code == juce::KeyPress::spaceKey)
        return KeyAction::PlayPause;

    if (view != View::Arrange)
        return KeyAction::None;

    if (cmd && is ('A'))   return KeyAction::SelectAll;
    if (! cmd && is ('A')) return KeyAction::ToggleAutomation;
    if (cmd && is ('J'))   return KeyAction::Merge;
    if (cmd && is ('C'))   return KeyAction::Copy;
    if (cmd && is ('X'))   return KeyAction::Cut;
    if (cmd && is ('V'))   return KeyAction::Paste;
    if (! cmd && is ('S')) return KeyAction::Split;
    if (code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey)
        return KeyAction::Delete;
    return KeyAction::None;
}

void MainComponent::performKeyAction (KeyAction action)
{
    switch (action)
    {
        case KeyAction::None:             break;
        case KeyAction::Undo:             model.performUndo(); break;
        case KeyAction::Redo:             model.performRedo(); break;
        case KeyAction::Save:             saveProject(); break;
        case KeyAction::SaveAs:           saveProjectAs(); break;
        case KeyAction::Open:             openProject(); break;
        case KeyAction::New:              newProject(); break;
        case KeyAction::Export:           showExportMenu(); break;
        case KeyAction::ShowArrange:      arrangeButton.setToggleState (true, juce::sendNotificationSync); break;
        case KeyAction::ShowMix:          mixButton.setToggleState (true, juce::sendNotificationSync); break;
        case KeyAction::ShowFx:           fxButton.setToggleState (true, juce::sendNotificationSync); break;
        case KeyAction::ShowNotes:        notesButton.setToggleState (true, juce::sendNotificationSync); break;
        case KeyAction::ToggleHelp:       toggleHelp(); break;
        case KeyAction::PlayPause:        if (engine.isPlaying()) engine.pause(); else engine.play(); break;
        case KeyAction::SelectAll:        timeline.selectAllClips(); break;
        case KeyAction::ToggleAutomation: timeline.toggleAutomation(); break;
        case KeyAction::Merge:            timeline.mergeSelectedClips(); break;
        case KeyAction::Copy:             timeline.copySelected(); break;
        case KeyAction::Cut:              timeline.cutSelected(); break;
        case KeyAction::Paste:            timeline.pasteClip(); break;
        case KeyAction::Split:            timeline.splitSelectedAtPlayhead(); break;
        case KeyAction::Delete:           timeline.removeSelectedClip(); break;
    }
}

bool MainComponent::keyPressed (const juce::KeyPress& key)
{
    const auto action = keyActionFor (key, currentView);
    if (action == KeyAction::None)
        return false;
    performKeyAction (action);
    return true;
}

//==============================================================================
void MainComponent::timerCallback()
{
    positionLabel.setText (positionText (engine.getPlayheadBeats()), juce::dontSendNotification);

    meterLevel = juce::jmax (engine.takeOutputPeak(), meterLevel * 0.85f);
    levelMeter.setLevel (meterLevel);

    undoButton.setEnabled (model.canUndo());
    redoButton.setEnabled (model.canRedo());
    loopButton.setToggleState (engine.isLoopEnabled(), juce::dontSendNotification);

    // Tempo changes made elsewhere (the clip menu, a plan) reach the slider too.
    if (! bpmDragging && bpmSlider.getValue() != model.getBpm())
        bpmSlider.setValue (model.getBpm(), juce::dontSendNotification);

    if (++tickCount % 11 == 0)
        ++faceFrame;

    updateFace();
}

void MainComponent::updateFace()
{
    const auto mood = brainPanel.isAsking() ? Kaomoji::Mood::Thinking
                    : engine.isPlaying()    ? Kaomoji::Mood::Playing
                                            : Kaomoji::Mood::Idle;
    const auto face = Kaomoji::face (mood, faceFrame);
    if (face == lastFace)
        return;

    lastFace = face;
    brainButton.setButtonText (face);
    brainPanel.setFace (face);
    if (auto* window = findParentComponentOfClass<juce::DocumentWindow>())
        window->setName ("Tessik   " + face);
}
