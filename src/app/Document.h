#pragma once

#include "app/Interaction.h"
#include "engine/AudioEngine.h"
#include "model/ProjectModel.h"
#include "base/SidecarClient.h"
#include "assistant/AssistantService.h"
#include "assistant/SampleAnalyser.h"
#include "melody/MelodyTools.h"
#include "reference/ReferenceImporter.h"
#include <atomic>
#include <functional>
#include <memory>

struct RenderResult;

// The open project: owns the audio engine and the project model (and the
// services beside the model), and runs everything that replaces, writes or
// exports the document: new, open, save, save as, adding samples, reference
// import, export, the unsaved-changes question, quitting, crash recovery and
// the report of which audio output plays.
//
// Non-visual: it asks through an Interaction (choosers, questions, text) and
// tells the window through its callbacks, so tests drive every flow without a
// window. Every flow is split into a "choose" half that asks and a completion
// ("...Chosen") that tests can call directly; completions do nothing once the
// document is gone. Message thread only.
class Document
{
public:
    struct Options
    {
        bool openAudioDevice = true;          // false: no device, the engine runs at 44100 Hz
        juce::File recoveryFolder;            // empty: no crash recovery
    };

    explicit Document (const Options&);
    ~Document();

    AudioEngine& getEngine() noexcept { return engine; }
    ProjectModel& getModel() noexcept { return model; }
    SidecarClient& getSidecar() noexcept { return sidecar; }
    AssistantService& getAssistant() noexcept { return assistant; }
    SampleAnalyser& getSampleAnalyser() noexcept { return sampleAnalyser; }
    MelodyTools& getMelodyTools() noexcept { return melodyTools; }
    ReferenceImporter& getReferenceImporter() noexcept { return referenceImporter; }

    // Who answers the choosers, questions and text requests (the menu member is not used here).
    void setInteraction (Interaction i) { interaction = std::move (i); }

    //==============================================================================
    // What the window hears.
    std::function<void (double fraction, const juce::String& text)> onProgress;   // the status bar's progress
    std::function<void (bool opening)> onOpeningChanged;   // the window takes no edits while a project opens
    std::function<void()> onProjectReplacing;              // before another project replaces this one
    std::function<void()> onProjectReplaced;               // after New or Open put the new project in place
    std::function<void()> onContentChanged;                // a flow changed tracks, clips or the library
    std::function<void()> onLibraryChanged;                // samples were added
    std::function<void()> onSaving;                        // before a save or a recovery copy: the view goes along
    std::function<void (const juce::File&)> onFileUsed;    // a project was saved or opened: the recent list

    //==============================================================================
    // The file a save writes when the chooser returned this one: ".tessik" is
    // appended unless the name already ends in ".tessik" or ".plinthmoor".
    static juce::File projectFileFor (const juce::File& chosen);
    // A mixdown always ends in ".wav" (another extension is replaced).
    static juce::File mixdownFileFor (const juce::File& chosen);
    // The stem files an export into this folder writes, in track order.
    juce::Array<juce::File> stemFilesFor (const juce::File& folder) const;
    // A reference-import outcome that is not a success, to be logged as an error.
    static bool isImportFailure (const juce::String& message);

    const juce::File& getCurrentFile() const noexcept { return currentFile; }

    // Long work in progress (opening, adding samples, exporting).
    bool isBusy() const noexcept { return busyOpening || busyAdding || busyExporting; }
    bool isOpening() const noexcept { return busyOpening; }
    bool isExporting() const noexcept { return busyExporting; }

    //==============================================================================
    // File flows: choose (asynchronous chooser) and chosen (the completion; an
    // empty File means cancelled).
    void saveProject();
    void saveProjectAs();
    void saveProjectChosen (const juce::File&);
    void openProject();
    void openProjectChosen (const juce::File&);
    // A project file handed over by the command line or a second launch.
    void openFileFromCommandLine (const juce::File&);
    void newProject();
    void loadSample();
    void loadSampleChosen (const juce::Array<juce::File>&);
    // Asks "Save changes to NAME?" when there are unsaved changes, then runs
    // proceed unless the user cancelled (or the save failed or was cancelled).
    void whenChangesAreSafe (std::function<void()> proceed);

    // Reference import: a file through the chooser or a link through a text field.
    void chooseReferenceFile (bool separate);
    void askReferenceLink (bool separate);
    void referenceFileChosen (const juce::File&, bool separate);
    void referenceUrlEntered (int result, const juce::String& url, bool separate);

    // Export: the chooser, then a render that waits for warp renders without
    // blocking and writes on a worker thread, with progress.
    void chooseStemsFolder();
    void chooseMixdownFile();
    void exportStemsChosen (const juce::File& folder);
    void exportMixdownChosen (const juce::File& file);
    // Stops the running export (waiting for warp renders or rendering): it
    // ends as "Export cancelled" and leaves no partial or temporary file.
    void cancelExport();
    // The crash-recovery question is waiting for its answer: nothing else opens over it.
    bool isRecoveryQuestionOpen() const noexcept { return recoveryQuestionOpen; }

    // Where a chooser starts: the folder last used for that kind when it still
    // exists, else the project's folder, else the music folder, else home;
    // never a folder that does not exist.
    juce::File startFolder (const juce::File& lastUsed) const;
    // A mixdown above full scale: the user lowers it to clipTargetDb, writes it as it is, or cancels.
    static constexpr float clipTargetDb = -1.0f;

    // Quitting: asks about unsaved changes (and a running export) first. The
    // callback receives true when the application may quit; the crash-recovery
    // file is removed then.
    void requestQuit (std::function<void (bool)> onDecision);
    // The application is shutting down. A quit nobody answered the question for
    // (Ctrl+C in a terminal, the session ending) keeps unsaved work as a
    // recovery copy; one that went through requestQuit leaves nothing behind.
    void applicationClosing();

    //==============================================================================
    // Crash recovery: while there are unsaved changes the project is copied every
    // two minutes into the recovery folder (never over the user's own file).
    static constexpr int recoveryIntervalMs = 2 * 60 * 1000;
    static juce::File defaultRecoveryFolder();     // $XDG_DATA_HOME/Tessik or ~/.local/share/Tessik
    juce::File recoveryFile() const;               // empty without a recovery folder
    bool saveRecoveryNow();                        // true when a copy was written
    void removeRecovery();
    // At start: offers to restore a recovery file left by a run that did not quit,
    // with the reason a fatal signal left in the crash report (CrashReport), if any.
    void offerRecovery();
    static constexpr const char* crashReportName = "crash-report.txt";
    void recoveryAnswered (int result);            // 1 restore, 0 discard

    //==============================================================================
    // "Audio output: ..." or the warning that there is none; logged again
    // whenever the device changes, so the status bar always says what plays.
    static juce::String audioOutputText (juce::AudioDeviceManager&);
    void logAudioOutput();

    // A question to the user through the window's interaction (the window's own flows use it too).
    void askUser (Interaction::QuestionRequest request) { ask (std::move (request)); }

private:
    // The seams: asks through the interaction; completions run only while the document lives.
    void launchChooser (Interaction::ChooserRequest);
    void ask (Interaction::QuestionRequest);
    void askText (Interaction::TextRequest);
    void confirmReplace (const juce::String& question, std::function<void()> proceed);
    void setBusyProgress (double fraction, const juce::String& text);
    void setOpening (bool);

    void addDefaultLanes();
    void writeProject (const juce::File&, std::function<void()> afterSave);
    void saveProjectAsThen (std::function<void()> then);
    bool startOpening (const juce::File&);      // false: not a project, nothing changed
    void finishOpening (const juce::File&, int openId);
    void restoreRecovery();

    struct ExportState;
    void startExport (bool stems, const juce::File& target);
    void exportStep();
    void exportFinished (bool stems, const juce::File& target, const RenderResult& result, int expected);
    // The export job is private to DocumentExport.cpp; these take it opaquely.
    void askAboutClipping (std::shared_ptr<void> job);
    void convertClippingMix (std::shared_ptr<void> job, float gain);

    struct RecoveryTimer : public juce::Timer
    {
        explicit RecoveryTimer (Document& d) : owner (d) {}
        void timerCallback() override { owner.saveRecoveryNow(); }
        Document& owner;
    };

    struct DeviceWatcher : public juce::ChangeListener
    {
        explicit DeviceWatcher (Document&);
        ~DeviceWatcher() override;
        void changeListenerCallback (juce::ChangeBroadcaster*) override;
        Document& owner;
        juce::String lastText;
    };

    const Options options;
    AudioEngine engine;
    ProjectModel model { engine };
    // The services beside the model, sharing one sidecar client; destroyed before both.
    SidecarClient sidecar;
    SampleAnalyser sampleAnalyser { model, sidecar };
    MelodyTools melodyTools { model, sidecar };
    AssistantService assistant { model, sidecar };
    ReferenceImporter referenceImporter { model, sidecar };

    Interaction interaction;
    juce::File currentFile;
    std::function<void()> afterSave;       // what a pending save-as continues with
    juce::File lastSamplesFolder, lastProjectsFolder, lastExportFolder;
    bool recoveryQuestionOpen = false;
    bool busyOpening = false, busyAdding = false, busyExporting = false;
    int openRequests = 0;                  // drops a superseded open's decoded audio
    bool quitAnswered = false;
    bool restoring = false;                // the open in progress restores the recovery copy
    juce::File restoredOriginal;
    std::shared_ptr<ExportState> exportState;
    std::shared_ptr<std::atomic<bool>> exportCancel;   // shared with the export's worker
    RecoveryTimer recoveryTimer { *this };
    std::unique_ptr<DeviceWatcher> deviceWatcher;

    JUCE_DECLARE_WEAK_REFERENCEABLE (Document)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Document)
};
