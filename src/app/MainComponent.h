#pragma once

#include "look/TessikLNF.h"
#include "app/Commands.h"
#include "app/Document.h"
#include "app/Interaction.h"
#include "app/MoveReview.h"
#include "app/Settings.h"
#include "app/Divider.h"
#include "app/StatusBar.h"
#include "app/HelpOverlay.h"
#include "app/SplashScreen.h"
#include "app/PopoutWindow.h"
#include "app/Toolbar.h"
#include "app/TypingShortcuts.h"
#include "app/WindowDialogs.h"
#include "mixer/MixerView.h"
#include "mixer/FxRackView.h"
#include "arrange/SampleListComponent.h"
#include "arrange/ClipInspector.h"
#include "arrange/TimelineComponent.h"
#include "melody/ui/PianoRoll.h"
#include "melody/ui/MelodyList.h"
#include "assistant/ui/MoveReviewCard.h"
#include "assistant/ui/BrainPanel.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

// The window's content: lays out the toolbar, the views, the panels and the
// overlays, switches the central view, and hosts the window's commands (every
// toolbar button and global key, see Commands.h). Its command manager's key
// mappings sit on whatever top-level window holds it, so keys reach the
// commands from any focused child. The document (engine, model, file flows)
// and the move review are plain objects it owns and shows; it polls the
// transport at 30 Hz. Owns, in order (destroyed in reverse): the look and
// feel, the settings, the document, the commands, the toolbar, the views and
// panels, the status bar and the overlays. Message thread only.
class MainComponent : public juce::Component,
                      public juce::DragAndDropContainer,
                      public juce::ApplicationCommandTarget,
                      private juce::Timer,
                      private ProjectModel::Listener
{
public:
    struct Options
    {
        bool openAudioDevice = true;          // false: no device, the engine runs at 44100 Hz
        bool settingsDialogOnStart = true;    // the settings dialog 1400 ms after start when no key is stored
        juce::File settingsFile;              // empty: Settings::defaultFile()
        bool showSplash = true;
        juce::File recoveryFolder;            // empty: no crash recovery (the application passes Document::defaultRecoveryFolder())
    };

    MainComponent();
    explicit MainComponent (const Options&);
    ~MainComponent() override;

    // Test seam for everything that would open a window of its own: set
    // members receive the requests (the document's choosers, questions and
    // text fields, and the window's menus) instead of real dialogs.
    void setInteractionForTests (Interaction);

    enum class View { Arrange = 0, Mix = 1, Fx = 2, Notes = 3 };

    static constexpr int defaultWidth = 1200;
    static constexpr int defaultHeight = 720;
    // The window's smallest: every toolbar control in reach, the mixer's faders whole.
    static constexpr int minimumHeight = 660;
    static int minimumWidth() { return Toolbar::minimumWidth(); }
    // What the window opens at: the work area, but never below the default size.
    static juce::Rectangle<int> openingBounds (juce::Rectangle<int> workArea);
    static constexpr int toolbarHeight = Toolbar::height;
    static constexpr int sidebarWidth = 300;   // until the user drags the divider
    static constexpr int minSidebarWidth = 180, maxSidebarWidth = 560, minCentreWidth = 420;
    static constexpr int minAssistantHeight = 90, minCentreHeight = 200;
    static constexpr int inspectorHeight = 312;
    static constexpr int timerHz = 30;
    static constexpr int settingsDialogDelayMs = 1400;

    //==============================================================================
    void setView (View);
    View getView() const noexcept { return currentView; }

    // "001 . 1" for beat 0: bar and beat, four beats per bar.
    static juce::String positionText (double beats);
    // "Warehouse_Tool* — Tessik": the project's name, a star while unsaved.
    static juce::String windowTitle (const juce::File& project, bool unsaved);
    void updateTitle();
    // The last projects, newest first, as a menu; choosing one opens it (after the unsaved-changes question).
    void showRecentMenu();
    juce::PopupMenu buildRecentMenu() const;
    void openSettingsWhenFree (int delayMs);
    static constexpr int recoveryPollMs = 300;
    // The zoom, scroll, view, loop and assistant panel as kept with the project.
    juce::ValueTree captureViewState() const;
    void applyViewState (const juce::ValueTree&);

    //==============================================================================
    // Commands
    juce::ApplicationCommandManager& getCommandManager() noexcept { return commandManager; }
    // The command a key runs here and now (0: the key is not consumed): the
    // view decides for the Arrange-only keys, and a command that cannot run
    // (nothing to undo) takes no key.
    juce::CommandID commandForKey (const juce::KeyPress&);

    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands (juce::Array<juce::CommandID>&) override;
    void getCommandInfo (juce::CommandID, juce::ApplicationCommandInfo&) override;
    bool perform (const InvocationInfo&) override;

    //==============================================================================
    // Menus: build, show (asynchronous) and handle the result (0 = dismissed).
    juce::PopupMenu buildExportMenu() const;
    void showExportMenu();
    void handleExportMenuResult (int result);

    juce::PopupMenu buildTechnoMenu() const;
    void showTechnoMenu();
    void handleTechnoMenuResult (int result);

    juce::PopupMenu buildReferenceMenu() const;
    void showReferenceMenu();
    void handleReferenceMenuResult (int result);

    int findOrCreateTrack (const juce::String& name);

    void openAudioSettings();
    void openSettingsDialog();
    void toggleHelp();

    // Sample tags: the dialog and its completion.
    void editSampleTags (int sampleId);
    void applySampleTags (int sampleId, int result, const juce::String& source, const juce::String& bpmText,
                          const juce::String& keyText, const juce::String& tagsText);

    // Assistant panel placement.
    void popOutBrain();
    void dockBrain();
    void setBrainShown (bool shouldShow);
    bool isBrainShown() const noexcept { return brainShown; }
    bool isBrainPoppedOut() const noexcept { return brainPoppedOut; }
    PopoutWindow* getPopout() const noexcept { return popout.get(); }

    // Move review: shows the arrangement and starts a review (not while one is loading).
    void startMoveReview();
    MoveReview& getMoveReview() noexcept { return moveReview; }

    // How often the window has been painted (every painted region counts once).
    int getPaintCount() const noexcept { return paintCount; }

    //==============================================================================
    // Access for tests.
    Document& getDocument() noexcept { return document; }
    ProjectModel& getModel() noexcept { return document.getModel(); }
    SidecarClient& getSidecar() noexcept { return document.getSidecar(); }
    AssistantService& getAssistant() noexcept { return document.getAssistant(); }
    AudioEngine& getEngine() noexcept { return document.getEngine(); }
    Settings& getSettings() noexcept { return *settings; }
    Divider& getSidebarDivider() noexcept { return sidebarDivider; }
    Divider& getAssistantDivider() noexcept { return assistantDivider; }
    // The sizes in force, limited to the window.
    int getSidebarWidth() const;
    int getAssistantHeight() const;
    Toolbar& getToolbar() noexcept { return toolbar; }
    TimelineComponent& getTimeline() noexcept { return timeline; }
    MixerView& getMixer() noexcept { return mixer; }
    FxRackView& getFxRack() noexcept { return fxRack; }
    PianoRoll& getPianoRoll() noexcept { return pianoRoll; }
    MelodyList& getMelodyList() noexcept { return melodyList; }
    SampleListComponent& getSampleList() noexcept { return sampleList; }
    ClipInspector& getInspector() noexcept { return inspector; }
    MoveReviewCard& getMoveCard() noexcept { return moveCard; }
    BrainPanel& getBrainPanel() noexcept { return brainPanel; }
    StatusBar& getStatusBar() noexcept { return statusBar; }
    HelpOverlay& getHelpOverlay() noexcept { return helpOverlay; }
    SplashScreen& getSplash() noexcept { return splash; }
    LevelMeter& getLevelMeter() noexcept { return toolbar.getLevelMeter(); }
    juce::Label& getPositionLabel() noexcept { return toolbar.getPositionLabel(); }
    juce::Slider& getBpmSlider() noexcept { return toolbar.getBpmSlider(); }
    juce::ComboBox& getSnapBox() noexcept { return toolbar.getSnapBox(); }
    juce::ComboBox& getAutoTargetBox() noexcept { return toolbar.getAutoTargetBox(); }
    juce::Button* findToolbarButton (const juce::String& name) { return toolbar.findButton (name); }

    // juce::Component
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    void parentHierarchyChanged() override;

    // The 30 Hz poll; public so tests can drive it.
    void timerCallback() override;

private:
    // The views follow the model themselves; the toolbar's tempo box follows it here.
    void projectChanged (const ProjectChange&) override;
    void wireToolbar();
    void wireCallbacks();
    void updateFace();
    void projectReplacing();
    void projectReplaced();
    void showMoveReview();
    void showMenu (Interaction::MenuRequest);
    void attachKeysToWindow();

    Options options;

    TessikLNF lnf;
    std::unique_ptr<Settings> settings;
    Document document;
    ProjectModel& model { document.getModel() };
    AudioEngine& engine { document.getEngine() };

    juce::ApplicationCommandManager commandManager;
    WindowDialogs dialogs { *this };
    Interaction menus;                      // who shows the window's menus
    Toolbar toolbar { commandManager };

    SampleListComponent sampleList { model, *this };
    ClipInspector inspector { model };
    TimelineComponent timeline { model, engine, document.getMelodyTools() };
    MixerView mixer { model, engine };
    FxRackView fxRack { model };
    PianoRoll pianoRoll { model, document.getMelodyTools() };
    MelodyList melodyList { model };
    MoveReviewCard moveCard;
    MoveReview moveReview { document.getAssistant(), [this] (const juce::String& prompt, MoveReview::Batch done)
                            {
                                document.getAssistant().requestMoves (prompt, {}, std::move (done));
                            } };
    BrainPanel brainPanel { model, document.getAssistant() };
    StatusBar statusBar;
    HelpOverlay helpOverlay;
    SplashScreen splash;
    juce::TooltipWindow tooltips { this };

    // Dragged pane sizes, kept in the settings; -1: the panel's own height.
    Divider sidebarDivider { true }, assistantDivider { false };
    int sidebarSize = sidebarWidth, assistantSize = -1;
    int dragStartSize = 0;
    void wireDividers();

    bool brainShown = true;
    bool brainPoppedOut = false;
    std::unique_ptr<PopoutWindow> popout;
    View currentView = View::Arrange;
    int tickCount = 0;
    int faceFrame = 0;
    juce::String lastFace;
    float meterLevels[2] { 0.0f, 0.0f };
    juce::Component::SafePointer<juce::DialogWindow> audioDialog;
    int paintCount = 0;
    bool bpmDragging = false;

    juce::Component::SafePointer<juce::Component> keysWindow;   // where the key mappings listen
    std::unique_ptr<TypingShortcuts> typingShortcuts;

    JUCE_DECLARE_WEAK_REFERENCEABLE (MainComponent)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
