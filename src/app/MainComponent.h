#pragma once

#include "look/TessikLNF.h"
#include "app/Settings.h"
#include "app/StatusBar.h"
#include "app/HelpOverlay.h"
#include "app/SplashScreen.h"
#include "app/PopoutWindow.h"
#include "engine/AudioEngine.h"
#include "model/ProjectModel.h"
#include "mixer/LevelMeter.h"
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
#include <vector>

struct RenderResult;

// The window's content: owns the look and feel, the settings, the audio engine,
// the project model, the toolbar, every view and panel, the status bar and the
// overlays, in that order (destroyed in reverse). Lays them out, switches the
// central view, handles the global keys, polls the transport at 30 Hz and runs
// the file flows and menus. Every flow is split into a "choose" half (opens a
// chooser, menu or dialog asynchronously) and a completion that tests can call
// directly. Message thread only.
class MainComponent : public juce::Component,
                      public juce::DragAndDropContainer,
                      private juce::Timer
{
public:
    struct Options
    {
        bool openAudioDevice = true;          // false: no device, the engine runs at 44100 Hz
        bool settingsDialogOnStart = true;    // the settings dialog 1400 ms after start when no key is stored
        juce::File settingsFile;              // empty: Settings::defaultFile()
        bool showSplash = true;
        juce::File recoveryFolder;            // empty: no crash recovery (the application passes defaultRecoveryFolder())
    };

    // Test seam for everything that would open a window of its own: when a
    // member is set it receives the request instead, and the test answers it
    // through the request's callback. Unset members open the real dialog.
    struct ChooserRequest
    {
        juce::String title;
        juce::File initialFile;
        juce::String patterns;
        int flags = 0;                                          // juce::FileBrowserComponent flags
        std::function<void (const juce::Array<juce::File>&)> chosen;   // empty array: cancelled
    };
    struct QuestionRequest
    {
        juce::String title, message;
        juce::StringArray buttons;                              // the last one is the cancel button
        std::function<void (int)> answer;                       // 1, 2, ... in button order; 0 for the last
    };
    struct MenuRequest
    {
        juce::String name;                                      // "export", "techno", "reference"
        juce::PopupMenu menu;
        std::function<void (int)> result;                       // 0: dismissed
    };
    struct TextRequest
    {
        juce::String title, message;
        std::function<void (int, const juce::String&)> answer;  // result 1 with the text, 0 cancelled
    };
    struct Interaction
    {
        std::function<void (const ChooserRequest&)> chooser;
        std::function<void (const QuestionRequest&)> question;
        std::function<void (const MenuRequest&)> menu;
        std::function<void (const TextRequest&)> text;
    };
    void setInteractionForTests (Interaction i) { interaction = std::move (i); }

    MainComponent();
    explicit MainComponent (const Options&);
    ~MainComponent() override;

    enum class View { Arrange = 0, Mix = 1, Fx = 2, Notes = 3 };

    static constexpr int defaultWidth = 1200;
    static constexpr int defaultHeight = 720;
    static constexpr int toolbarHeight = 84;
    static constexpr int toolbarRowHeight = 42;
    static constexpr int sidebarWidth = 300;
    static constexpr int inspectorHeight = 312;
    static constexpr int timerHz = 30;
    static constexpr int settingsDialogDelayMs = 1400;

    //==============================================================================
    void setView (View);
    View getView() const noexcept { return currentView; }
    void refreshAllViews();

    // "001 . 1" for beat 0: bar and beat, four beats per bar.
    static juce::String positionText (double beats);

    // What a key does in a view; None when it is not consumed there.
    enum class KeyAction { None, Undo, Redo, Save, SaveAs, Open, New, Export, ShowArrange, ShowMix, ShowFx, ShowNotes,
                           ToggleHelp, PlayPause, SelectAll, ToggleAutomation, Merge, Copy, Cut, Paste,
                           Split, Delete };
    static KeyAction keyActionFor (const juce::KeyPress&, View);
    void performKeyAction (KeyAction);

    // The file a save writes when the chooser returned this one: ".tessik" is
    // appended unless the name already ends in ".tessik" or ".plinthmoor".
    static juce::File projectFileFor (const juce::File& chosen);
    // A mixdown always ends in ".wav" (another extension is replaced).
    static juce::File mixdownFileFor (const juce::File& chosen);
    // The stem files an export into this folder writes, in track order.
    juce::Array<juce::File> stemFilesFor (const juce::File& folder) const;
    // A reference-import outcome that is not a success, to be logged as an error.
    static bool isImportFailure (const juce::String& message);

    // Long work in progress (opening, adding samples, exporting).
    bool isBusy() const noexcept { return busyOpening || busyAdding || busyExporting; }
    bool isExporting() const noexcept { return busyExporting; }

    // File flows: choose (asynchronous chooser) and chosen (the completion; an
    // empty File means cancelled).
    void saveProject();
    void saveProjectChosen (const juce::File&);
    void saveProjectAs();
    void openProject();
    void openProjectChosen (const juce::File&);
    void loadSample();
    void loadSampleChosen (const juce::Array<juce::File>&);
    void newProject();
    // Asks "Save changes to NAME?" when there are unsaved changes, then runs
    // proceed unless the user cancelled (or the save failed or was cancelled).
    void whenChangesAreSafe (std::function<void()> proceed);

    // Menus: build, show (asynchronous) and handle the result (0 = dismissed).
    juce::PopupMenu buildExportMenu() const;
    void showExportMenu();
    void handleExportMenuResult (int result);
    void exportStemsChosen (const juce::File& folder);
    void exportMixdownChosen (const juce::File& file);

    juce::PopupMenu buildTechnoMenu() const;
    void showTechnoMenu();
    void handleTechnoMenuResult (int result);

    juce::PopupMenu buildReferenceMenu() const;
    void showReferenceMenu();
    void handleReferenceMenuResult (int result);
    void referenceFileChosen (const juce::File&, bool separate);
    void referenceUrlEntered (int result, const juce::String& url, bool separate);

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

    // Move review.
    void startMoveReview();
    void showCurrentMove();
    void applyCurrentMove();
    void nextMove();
    void endMoveReview();
    void handleMoveBatch (bool ok, const std::vector<ProjectModel::BrainMove>& moves, const juce::String& error);
    const std::vector<ProjectModel::BrainMove>& getMoves() const noexcept { return moves; }
    int getCurrentMoveIndex() const noexcept { return currentMove; }
    bool isMoveFetchLoading() const noexcept { return movesLoading; }

    // Quitting: asks about unsaved changes first. The callback receives true when
    // the application may quit; the crash-recovery file is removed then.
    void requestQuit (std::function<void (bool)> onDecision);
    // The application is shutting down. A quit nobody answered the question for
    // (Ctrl+C in a terminal, the session ending) keeps unsaved work as a
    // recovery copy; one that went through requestQuit leaves nothing behind.
    void applicationClosing();
    // A project file handed over by the command line or a second launch.
    void openFileFromCommandLine (const juce::File&);

    // Crash recovery: while there are unsaved changes the project is copied every
    // two minutes into the recovery folder (never over the user's own file).
    static constexpr int recoveryIntervalMs = 2 * 60 * 1000;
    static juce::File defaultRecoveryFolder();     // $XDG_DATA_HOME/Tessik or ~/.local/share/Tessik
    juce::File recoveryFile() const;               // empty without a recovery folder
    bool saveRecoveryNow();                        // true when a copy was written
    void removeRecovery();
    // At start: offers to restore a recovery file left by a run that did not quit.
    void offerRecovery();
    void recoveryAnswered (int result);            // 1 restore, 0 discard

    // "Audio output: ..." or the warning that there is none.
    static juce::String audioOutputText (juce::AudioDeviceManager&);
    void logAudioOutput();

    // How often the window has been painted (every painted region counts once).
    int getPaintCount() const noexcept { return paintCount; }

    //==============================================================================
    // Access for tests.
    ProjectModel& getModel() noexcept { return model; }
    AudioEngine& getEngine() noexcept { return engine; }
    Settings& getSettings() noexcept { return *settings; }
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
    LevelMeter& getLevelMeter() noexcept { return levelMeter; }
    juce::Label& getPositionLabel() noexcept { return positionLabel; }
    juce::Slider& getBpmSlider() noexcept { return bpmSlider; }
    juce::ComboBox& getSnapBox() noexcept { return snapBox; }
    juce::ComboBox& getAutoTargetBox() noexcept { return autoTargetBox; }
    juce::Button* findToolbarButton (const juce::String& name);
    const juce::File& getCurrentFile() const noexcept { return currentFile; }

    // juce::Component
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;

    // The 30 Hz poll; public so tests can drive it.
    void timerCallback() override;

private:
    void buildToolbar();
    void wireCallbacks();
    void updateFace();
    void projectReplaced();
    void addDefaultLanes();
    // Shows the card loading and asks for one batch of moves for the current review.
    void requestMoveBatch (const juce::String& prompt);

    // The flows' building blocks (MainComponentFlows.cpp).
    void launchChooser (ChooserRequest);
    void ask (QuestionRequest);
    void showMenu (MenuRequest, juce::Component& target);
    void askText (TextRequest);
    void confirmReplace (const juce::String& question, std::function<void()> proceed);
    void writeProject (const juce::File&, std::function<void()> afterSave);
    void saveProjectAsThen (std::function<void()> then);
    bool startOpening (const juce::File&);      // false: not a project, nothing changed
    void finishOpening (const juce::File&, int openId);
    void startExport (bool stems, const juce::File& target);
    void exportStep();
    void exportFinished (bool stems, const juce::File& target, const RenderResult& result, int expected);
    void setBusyProgress (double fraction, const juce::String& text);
    void restoreRecovery();

    struct ExportState;
    class RecoveryTimer : public juce::Timer
    {
    public:
        explicit RecoveryTimer (MainComponent& m) : owner (m) {}
        void timerCallback() override { owner.saveRecoveryNow(); }
    private:
        MainComponent& owner;
    };

    Options options;

    TessikLNF lnf;
    std::unique_ptr<Settings> settings;
    AudioEngine engine;
    ProjectModel model { engine };

    juce::ShapeButton playButton { "play", juce::Colour (231, 233, 240), juce::Colours::white, juce::Colour (0, 210, 168) };
    juce::ShapeButton pauseButton { "pause", juce::Colour (231, 233, 240), juce::Colours::white, juce::Colour (0, 210, 168) };
    juce::ShapeButton stopButton { "stop", juce::Colour (231, 233, 240), juce::Colours::white, juce::Colour (255, 107, 107) };
    juce::TextButton loopButton { "Loop" };
    juce::Label positionLabel { "position", "001 . 1" };
    juce::Label bpmLabel { "bpm", "BPM" };
    juce::Slider bpmSlider;
    LevelMeter levelMeter;
    juce::TextButton saveButton { "Save" }, openButton { "Open" }, exportButton { "Export" },
                     importButton { "Import" }, technoButton { "Techno" }, suggestButton { "Suggest" },
                     brainButton, undoButton { "Undo" }, redoButton { "Redo" },
                     arrangeButton { "Arrange" }, mixButton { "Mix" }, fxButton { "FX" }, notesButton { "Notes" },
                     helpButton { "?" }, settingsButton, addTrackButton { "+ Track" };
    juce::Label snapLabel { "snap", "Snap" };
    juce::ComboBox snapBox;
    juce::TextButton autoButton { "Auto" };
    juce::ComboBox autoTargetBox;
    juce::TextButton followTempoButton, zoomInButton { "+" }, zoomOutButton { "-" }, audioButton { "Audio" };

    SampleListComponent sampleList { model, *this };
    ClipInspector inspector { model };
    TimelineComponent timeline { model, engine };
    MixerView mixer { model, engine };
    FxRackView fxRack { model };
    PianoRoll pianoRoll { model };
    MelodyList melodyList { model };
    MoveReviewCard moveCard;
    std::vector<ProjectModel::BrainMove> moves;
    int currentMove = -1;
    int movesFetched = 0;
    bool movesLoading = false;
    int reviewGeneration = 0;   // bumped when a review ends, so a late batch is dropped
    int reviewProjectGeneration = 0;   // the project the review's moves were suggested for
    BrainPanel brainPanel { model };
    StatusBar statusBar;
    HelpOverlay helpOverlay;
    SplashScreen splash;

    bool brainShown = true;
    bool brainPoppedOut = false;
    std::unique_ptr<PopoutWindow> popout;
    View currentView = View::Arrange;
    int tickCount = 0;
    int faceFrame = 0;
    juce::String lastFace;
    float meterLevel = 0.0f;
    std::unique_ptr<juce::FileChooser> chooser;
    std::vector<int> separators;
    juce::File currentFile;

    Interaction interaction;
    std::function<void()> afterSave;       // what a pending save-as continues with
    bool busyOpening = false, busyAdding = false, busyExporting = false;
    int openRequests = 0;                  // drops a superseded open's decoded audio
    std::shared_ptr<ExportState> exportState;
    RecoveryTimer recoveryTimer { *this };
    juce::Component::SafePointer<juce::DialogWindow> audioDialog;
    int paintCount = 0;
    bool bpmDragging = false;
    bool quitAnswered = false;
    bool restoring = false;                // the open in progress restores the recovery copy
    juce::File restoredOriginal;

    // Logs the audio output again when the device changes (the Audio button,
    // a device that went away), so the status bar always says what plays.
    struct DeviceWatcher : public juce::ChangeListener
    {
        explicit DeviceWatcher (MainComponent&);
        ~DeviceWatcher() override;
        void changeListenerCallback (juce::ChangeBroadcaster*) override;
        MainComponent& owner;
        juce::String lastText;
    };
    std::unique_ptr<DeviceWatcher> deviceWatcher;

    JUCE_DECLARE_WEAK_REFERENCEABLE (MainComponent)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
