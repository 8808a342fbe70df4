// File flows, menus and dialogs of the main component: new, open, save, save
// as, add samples, export, the techno, export and reference menus, the audio
// settings dialog, the unsaved-changes question and crash recovery.
#include "app/MainComponent.h"
#include "app/AudioDeviceSelector.h"
#include "base/Log.h"
#include "app/SettingsDialog.h"
#include "look/Theme.h"
#include "base/BackgroundTask.h"
#include "model/ExportPlanner.h"
#include <atomic>

using namespace TreeRead;

namespace
{
    // Chooser patterns for projects. Open accepts both extensions, and projectFileFor keeps either
    // one on save.
    const juce::String projectPatterns { "*.tessik;*.plinthmoor" };
    const juce::String audioPatterns { "*.wav;*.aif;*.aiff;*.flac;*.mp3;*.ogg;*.m4a" };
    const juce::String recoveryName { "recovery.tessik" };
    const juce::String recoverySourceName { "recovery-source.txt" };
    // Project files above 64 MiB (67,108,864 bytes) are refused before they are parsed.
    constexpr juce::int64 maxProjectBytes = 64 * 1024 * 1024;
    // Timer period of the export state machine, about 20 steps a second.
    constexpr int exportPollMs = 50;

    // File choosers here start in the user's desktop folder.
    juce::File desktop()
    {
        return juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
    }

    juce::String documentName (const juce::File& file)
    {
        // An unset file is called "Untitled" in the unsaved-changes question.
        return file == juce::File() ? juce::String ("Untitled") : file.getFileName();
    }

    juce::File firstOf (const juce::Array<juce::File>& files)
    {
        // A cancelled chooser gives an empty array. It becomes the default File, which every
        // caller treats as "nothing chosen".
        return files.isEmpty() ? juce::File() : files.getFirst();
    }

    // Audio files decoded on a worker thread, handed to the model's store later.
    using Decoded = std::vector<std::pair<juce::File, LoadedSample::Ptr>>;

    // Decodes the files with a store of the worker's own; reports after each one.
    Decoded decodeAll (const juce::Array<juce::File>& files, double rate,
                       const std::function<void (int done)>& onEach)
    {
        Decoded decoded;
        // A store local to the worker, so the model's store is never touched off the message
        // thread. The decoded samples reach it later through addPredecoded.
        SampleStore local;
        for (int i = 0; i < files.size(); ++i)
        {
            // Files that fail to load are left out of the result but still count for progress, so
            // the last report is always done == files.size().
            if (auto sample = local.load (files[i], rate))
                decoded.emplace_back (files[i], sample);
            onEach (i + 1);
        }
        return decoded;
    }

    // What a background export needs, shared with its worker thread; the result
    // is read on the message thread after the worker has posted its completion.
    struct ExportJob
    {
        RenderPlan plan;
        bool stems = true;
        juce::File target;                  // the mixdown file or the stem folder
        // Written by the worker thread and read only by the completion it posts to the message
        // thread.
        RenderResult result;
    };

    void runExport (ExportJob& job, const Exporter::Progress& progress)
    {
        // Renders stems into the target folder or one mixdown file. The progress callback is
        // called from the worker thread.
        job.result = job.stems ? Exporter::renderStems (job.plan, job.target, 0, progress)
                               : Exporter::renderMixdown (job.plan, job.target, 0, progress);
    }
}

// The export's steps on the message thread: start the warp renders, wait for
// them without blocking, then hand the finished plan to a worker.
struct MainComponent::ExportState : public juce::Timer
{
    ExportState (MainComponent& m, bool s, const juce::File& t) : owner (m), stems (s), target (t) {}
    // Each tick advances the owner's export by one step, driven by the phase below.
    void timerCallback() override { owner.exportStep(); }

    MainComponent& owner;
    const bool stems;
    const juce::File target;
    // 0 until the snapshot has been built, then 1 while the export waits for warp renders and
    // hands off.
    int phase = 0;
};

//==============================================================================
juce::File MainComponent::projectFileFor (const juce::File& chosen)
{
    // The name is kept when nothing was chosen or it already has either project extension.
    // Otherwise ".tessik" is appended rather than substituted: "Set" becomes "Set.tessik" and
    // "Set.wav" becomes "Set.wav.tessik".
    if (chosen == juce::File() || chosen.hasFileExtension ("tessik;plinthmoor"))
        return chosen;
    return chosen.getSiblingFile (chosen.getFileName() + ".tessik");
}

juce::File MainComponent::mixdownFileFor (const juce::File& chosen)
{
    // Unlike projects, the mixdown's extension is replaced: "mix.mp3" becomes "mix.wav" and "mix"
    // becomes "mix.wav".
    if (chosen == juce::File() || chosen.hasFileExtension ("wav"))
        return chosen;
    return chosen.withFileExtension ("wav");
}

juce::Array<juce::File> MainComponent::stemFilesFor (const juce::File& folder) const
{
    // Numbers stems from 1 over TRACK children only, skipping other entries of tracks(). For
    // tracks Drums and Bass the names come from stemFileName(1, "Drums") and stemFileName(2,
    // "Bass"). exportStemsChosen uses the list to count files an export would overwrite.
    juce::Array<juce::File> files;
    int position = 0;
    for (const auto& t : model.tracks())
        if (t.hasType (IDs::TRACK))
            files.add (folder.getChildFile (Exporter::stemFileName (++position, readString (t, IDs::name))));
    return files;
}

bool MainComponent::isImportFailure (const juce::String& message)
{
    // Success only when the message starts with "Imported " and is not the zero-stem message.
    // "Imported 4 stem track(s)" succeeds; "Imported 0 stem track(s)" and any other text count as
    // failures.
    return ! message.startsWith ("Imported ") || message == "Imported 0 stem track(s)";
}

//==============================================================================
// The seams: real dialogs unless a test answers.
// Every completion is wrapped so that it does nothing once the window is gone,
// whoever answers (the dialog, or a test).
void MainComponent::launchChooser (ChooserRequest request)
{
    juce::Component::SafePointer<MainComponent> safe (this);
    // The completion is wrapped before either path runs, so test answers and real dialogs are both
    // checked against the window's lifetime.
    request.chosen = [safe, chosen = std::move (request.chosen)] (const juce::Array<juce::File>& files)
    {
        if (safe != nullptr && chosen)
            chosen (files);
    };

    // A test's chooser gets the wrapped request and may answer at once or later.
    if (interaction.chooser)
    {
        interaction.chooser (request);
        return;
    }

    // The chooser lives in a member so it outlives this call while the asynchronous browser is
    // open. The next request replaces it.
    chooser = std::make_unique<juce::FileChooser> (request.title, request.initialFile, request.patterns);
    chooser->launchAsync (request.flags, [chosen = request.chosen] (const juce::FileChooser& fc)
    {
        // Completions may start the next flow, which replaces the chooser: run
        // them after the chooser's own callback has returned.
        auto results = fc.getResults();
        // The results are copied out first, because the chooser may already be replaced when the
        // posted call runs.
        juce::MessageManager::callAsync ([chosen, results] { chosen (results); });
    });
}

void MainComponent::ask (QuestionRequest request)
{
    juce::Component::SafePointer<MainComponent> safe (this);
    request.answer = [safe, answer = std::move (request.answer)] (int result)
    {
        if (safe != nullptr && answer)
            answer (result);
    };

    if (interaction.question)
    {
        interaction.question (request);
        return;
    }

    // The alert has no icon and is attached to this component. One button is added per label, in
    // order.
    auto options = juce::MessageBoxOptions().withIconType (juce::MessageBoxIconType::NoIcon)
                                            .withTitle (request.title)
                                            .withMessage (request.message)
                                            .withAssociatedComponent (this);
    for (auto& b : request.buttons)
        options = options.withButton (b);

    // Callers read result 1 as the first button and 2 as the second. Any other value, including
    // the last button, is treated as declining.
    juce::AlertWindow::showAsync (options, request.answer);
}

void MainComponent::showMenu (MenuRequest request, juce::Component& target)
{
    juce::Component::SafePointer<MainComponent> safe (this);
    request.result = [safe, result = std::move (request.result)] (int id)
    {
        if (safe != nullptr && result)
            result (id);
    };

    if (interaction.menu)
    {
        interaction.menu (request);
        return;
    }

    // A real menu opens at the given toolbar button.
    request.menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&target), request.result);
}

void MainComponent::askText (TextRequest request)
{
    juce::Component::SafePointer<MainComponent> safe (this);
    request.answer = [safe, answer = std::move (request.answer)] (int result, const juce::String& text)
    {
        if (safe != nullptr && answer)
            answer (result, text);
    };

    if (interaction.text)
    {
        interaction.text (request);
        return;
    }

    // Heap-allocated. The final true passed to enterModalState deletes the window after the
    // callback.
    auto* window = new juce::AlertWindow (request.title, request.message, juce::MessageBoxIconType::NoIcon, this);
    // The field's name "url" is how its text is read back. Return picks Download (result 1) and
    // Escape picks Cancel (result 0).
    window->addTextEditor ("url", {});
    window->addButton ("Download", 1, juce::KeyPress (juce::KeyPress::returnKey));
    window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    // If the window is already gone when the callback runs, the answer gets an empty text.
    juce::Component::SafePointer<juce::AlertWindow> safeWindow (window);
    // The window is deleted after this callback has run, whatever the result.
    window->enterModalState (true, juce::ModalCallbackFunction::create ([safeWindow, answer = request.answer] (int result)
    {
        answer (result, safeWindow != nullptr ? safeWindow->getTextEditorContents ("url") : juce::String());
    }), true);
}

void MainComponent::confirmReplace (const juce::String& question, std::function<void()> proceed)
{
    // Only the first button (result 1) proceeds. Cancel or closing the dialog does nothing.
    ask ({ "Replace?", question, { "Replace", "Cancel" },
           [proceed] (int result)
           {
               if (result == 1 && proceed)
                   proceed();
           } });
}

void MainComponent::setBusyProgress (double fraction, const juce::String& text)
{
    // Callers in this file pass a fraction 0..1, 2.0 while the amount is not yet known, and -1.0
    // to clear the progress.
    statusBar.setProgress (fraction, text);
}

//==============================================================================
// Unsaved changes
void MainComponent::whenChangesAreSafe (std::function<void()> proceed)
{
    // With nothing unsaved, the continuation runs at once and synchronously.
    if (! model.hasUnsavedChanges())
    {
        if (proceed)
            proceed();
        return;
    }

    juce::Component::SafePointer<MainComponent> safe (this);
    // Result 1 saves and result 2 discards. Any other result cancels, and the continuation never
    // runs.
    ask ({ "Unsaved changes", "Save changes to " + documentName (currentFile) + "?", { "Save", "Don't Save", "Cancel" },
           [safe, proceed] (int result)
           {
               if (safe == nullptr)
                   return;
               if (result == 2)
               {
                   if (proceed)
                       proceed();
               }
               else if (result == 1)
               {
                   // Save writes to the current file. An untitled project goes through Save As
                   // first. Either way, proceed runs only after a successful write.
                   if (safe->currentFile != juce::File())
                   {
                       safe->writeProject (safe->currentFile, proceed);
                   }
                   else
                   {
                       safe->saveProjectAsThen (proceed);
                   }
               }
           } });
}

void MainComponent::requestQuit (std::function<void (bool)> onDecision)
{
    juce::Component::SafePointer<MainComponent> safe (this);
    // A confirmed quit sets quitAnswered, so applicationClosing writes no recovery copy, deletes
    // any existing copy, and reports true.
    auto quit = [safe, onDecision]
    {
        if (safe != nullptr)
        {
            safe->quitAnswered = true;
            safe->removeRecovery();
        }
        if (onDecision)
            onDecision (true);
    };

    // Even after the export question, unsaved changes are still asked about before quitting.
    auto afterExport = [safe, quit]
    {
        if (safe != nullptr)
            safe->whenChangesAreSafe (quit);
    };

    // Without a running export the unsaved-changes step comes straight away; otherwise the user
    // must first agree to lose the export.
    if (! busyExporting)
    {
        afterExport();
        return;
    }

    ask ({ "Export running", "An export is still being written. Quit anyway and lose it?", { "Quit", "Cancel" },
           [afterExport] (int result)
           {
               if (result == 1)
                   afterExport();
           } });
}

//==============================================================================
// Save
void MainComponent::saveProject()
{
    if (currentFile != juce::File())
        writeProject (currentFile, nullptr);
    else
        saveProjectAs();
}

void MainComponent::saveProjectAs()
{
    saveProjectAsThen (nullptr);
}

void MainComponent::saveProjectAsThen (std::function<void()> then)
{
    // Kept in a member because the chooser's completion only receives files. A later Save As
    // replaces a continuation still waiting.
    afterSave = std::move (then);
    // The chooser starts at the current file, or at "Untitled.tessik" on the desktop.
    const auto start = currentFile != juce::File() ? currentFile : desktop().getChildFile ("Untitled.tessik");
    launchChooser ({ "Save project", start, projectPatterns,
                     juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                         | juce::FileBrowserComponent::warnAboutOverwriting,
                     [this] (const juce::Array<juce::File>& files) { saveProjectChosen (firstOf (files)); } });
}

void MainComponent::saveProjectChosen (const juce::File& chosen)
{
    // Taken out at once, so a cancelled chooser drops the continuation and it can never run twice.
    auto after = std::exchange (afterSave, nullptr);
    if (chosen == juce::File())
        return;

    // The chooser asked about the file it showed; the name with ".tessik" added
    // may be another, existing file it never showed.
    const auto file = projectFileFor (chosen);
    // E.g. choosing "Live" maps to "Live.tessik". If that file exists, the user is asked before it
    // is overwritten.
    if (file != chosen && file.exists())
    {
        juce::Component::SafePointer<MainComponent> safe (this);
        confirmReplace (file.getFileName() + " already exists. Replace it?", [safe, file, after]
        {
            if (safe != nullptr)
                safe->writeProject (file, after);
        });
        return;
    }

    writeProject (file, after);
}

void MainComponent::writeProject (const juce::File& file, std::function<void()> then)
{
    // On failure nothing changes: the current file, the saved mark and the recovery copy all stay,
    // and the continuation does not run.
    if (! model.saveToFile (file))
    {
        Log::get().error ("Save failed: " + file.getFullPathName());
        return;
    }

    // Only after a successful write does the file become the document's and the recovery copy go.
    // Then the waiting continuation runs, such as the quit or open that needed the save.
    currentFile = file;
    model.markSaved();
    removeRecovery();
    Log::get().info ("Saved " + file.getFileName());
    if (then)
        then();
}

//==============================================================================
// New and open
void MainComponent::newProject()
{
    juce::Component::SafePointer<MainComponent> safe (this);
    whenChangesAreSafe ([safe]
    {
        auto* self = safe.getComponent();
        if (self == nullptr)
            return;

        ++self->openRequests;           // an open still decoding is superseded
        // Clearing the busy and restore flags and re-enabling the window abandons an open that was
        // still decoding.
        self->busyOpening = false;
        self->restoring = false;
        self->setEnabled (true);
        // The old project's selection, highlights and move review are cleared before the model is
        // replaced.
        self->projectReplaced();
        self->model.newProject();
        self->addDefaultLanes();
        self->currentFile = juce::File();
        self->refreshAllViews();
        self->resized();
        self->removeRecovery();
        Log::get().info ("New project");
    });
}

void MainComponent::openProject()
{
    juce::Component::SafePointer<MainComponent> safe (this);
    whenChangesAreSafe ([safe]
    {
        if (safe == nullptr)
            return;
        safe->launchChooser ({ "Open project", desktop(), projectPatterns,
                               juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                               [safe] (const juce::Array<juce::File>& files)
                               {
                                   if (safe != nullptr)
                                       safe->openProjectChosen (firstOf (files));
                               } });
    });
}

void MainComponent::openProjectChosen (const juce::File& file)
{
    // A cancelled chooser leaves the current project untouched.
    if (file == juce::File())
        return;
    startOpening (file);
}

void MainComponent::openFileFromCommandLine (const juce::File& file)
{
    juce::Component::SafePointer<MainComponent> safe (this);
    // Opening from the command line goes through the same unsaved-changes question as Open.
    whenChangesAreSafe ([safe, file]
    {
        if (safe != nullptr)
            safe->openProjectChosen (file);
    });
}

bool MainComponent::startOpening (const juce::File& file)
{
    // Read and check the file first: one that is not a project changes nothing.
    juce::ValueTree loaded;
    // Missing files and files over the size limit skip parsing, so loaded stays invalid and the
    // open fails here.
    if (file.existsAsFile() && file.getSize() <= maxProjectBytes)
        loaded = ProjectModel::parseProjectText (file.loadFileAsString());
    if (! loaded.isValid())
    {
        Log::get().error ("Open failed: " + file.getFullPathName());
        return false;
    }

    // Decoding the library can take a while: it runs on a worker while the
    // window shows progress and takes no edits that the open would throw away.
    juce::Array<juce::File> audio;
    // Only library samples with an absolute path to an existing file are decoded ahead, each file
    // once. Other entries are left to loadFromFile.
    for (const auto& entry : loaded.getChildWithName (IDs::LIBRARY))
    {
        const auto path = readString (entry, IDs::filePath);
        if (entry.hasType (IDs::SAMPLE) && juce::File::isAbsolutePath (path) && juce::File (path).existsAsFile())
            audio.addIfNotAlreadyThere (juce::File (path));
    }

    // Each open gets a new id. A completion carrying an older id finds a different openRequests
    // and is dropped.
    const int id = ++openRequests;
    busyOpening = true;
    // Only an open of the recovery file keeps the restore flag, so an ordinary open is never
    // mistaken for a restore.
    if (file != recoveryFile())
        restoring = false;
    // The window takes no input until finishOpening re-enables it.
    setEnabled (false);
    const auto text = "Opening " + file.getFileName();
    // 2.0 when there is nothing to decode; otherwise progress starts at 0.
    setBusyProgress (audio.isEmpty() ? 2.0 : 0.0, text);

    // Decoding uses the engine's current rate, and the same rate is passed to addPredecoded.
    const double rate = engine.getSampleRate();
    juce::Component::SafePointer<MainComponent> safe (this);
    // Shared between the worker and its completion. The worker fills it before posting the
    // completion.
    auto finished = std::make_shared<Decoded>();

    const bool started = launchBackgroundTask ([safe, audio, rate, file, id, text, finished]
    {
        *finished = decodeAll (audio, rate, [&] (int done)
        {
            // Each decoded file posts one progress step: with 3 files, 1/3, 2/3 and 1.
            const double fraction = (double) done / (double) audio.size();
            juce::MessageManager::callAsync ([safe, fraction, text]
            {
                // Progress arriving after the open has finished or been abandoned is ignored.
                if (safe != nullptr && safe->busyOpening)
                    safe->setBusyProgress (fraction, text);
            });
        });

        juce::MessageManager::callAsync ([safe, file, id, rate, finished]
        {
            if (safe == nullptr || id != safe->openRequests)
                return;
            auto& store = safe->model.getSampleStore();
            // Pre-decoded samples go into the model's store before finishOpening loads the
            // project, and finishOpening clears them right after.
            for (auto& [f, sample] : *finished)
                store.addPredecoded (f, rate, sample);
            safe->finishOpening (file, id);
        });
    });

    if (! started)
        finishOpening (file, id);   // no thread: decode here instead
    // True means the file parsed and an open has started, even if the final load fails later.
    return true;
}

void MainComponent::finishOpening (const juce::File& file, int openId)
{
    // A superseded open does nothing, e.g. when New bumped openRequests while this one was
    // decoding.
    if (openId != openRequests)
        return;

    busyOpening = false;
    setEnabled (true);

    // The selection, a pending plan and the move review name clips of the old
    // project: they go before its ids are reused.
    projectReplaced();
    const bool ok = model.loadFromFile (file);
    // The pre-decoded samples are dropped whether or not the load succeeded.
    model.getSampleStore().clearPredecoded();
    setBusyProgress (-1.0, {});

    // The restore flag is used up here, whatever the outcome.
    const bool restored = std::exchange (restoring, false);
    // On failure the window is enabled again and currentFile keeps its old value.
    if (! ok)
    {
        Log::get().error ("Open failed: " + file.getFullPathName());
        return;
    }

    refreshAllViews();
    resized();
    // Focus returns here, so the window's keys work straight after an open.
    grabKeyboardFocus();

    if (restored)
    {
        // A restored copy takes back its original file (or none), stays marked unsaved, and keeps
        // its recovery copy until a save.
        currentFile = restoredOriginal;
        model.markUnsaved();
        Log::get().info ("Restored unsaved work" + (currentFile != juce::File() ? " of " + currentFile.getFileName() : juce::String()));
        return;
    }

    // An ordinary open becomes the current file and deletes any leftover recovery copy.
    currentFile = file;
    removeRecovery();
    Log::get().info ("Opened " + file.getFileName());
}

void MainComponent::projectReplaced()
{
    endMoveReview();
    brainPanel.projectReplaced();
    timeline.deselectAll();
    timeline.clearHighlight();
    inspector.setClip (-1);
    pianoRoll.setClip (-1);
    melodyList.setSelectedClip (-1);
    model.setSelectedClip (-1);
}

//==============================================================================
// Add samples
void MainComponent::loadSample()
{
    launchChooser ({ "Add samples", desktop(), audioPatterns,
                     juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                         | juce::FileBrowserComponent::canSelectMultipleItems,
                     [this] (const juce::Array<juce::File>& files) { loadSampleChosen (files); } });
}

void MainComponent::loadSampleChosen (const juce::Array<juce::File>& files)
{
    if (files.isEmpty())
        return;

    // Lets progress posts and the completion tell that this add is still pending.
    busyAdding = true;
    const auto text = files.size() == 1 ? "Adding " + files[0].getFileName()
                                        : "Adding " + juce::String (files.size()) + " samples";
    setBusyProgress (0.0, text);

    const double rate = engine.getSampleRate();
    // Recorded so samples decoded for one project never reach the next.
    const int generation = model.getProjectGeneration();
    juce::Component::SafePointer<MainComponent> safe (this);
    auto finished = std::make_shared<Decoded>();

    // Runs on the message thread after decoding, or at once when no worker could start.
    auto addDecoded = [safe, files, rate, generation, finished]
    {
        if (safe == nullptr)
            return;
        auto& model = safe->model;
        // The busy state and progress clear even when the results are dropped.
        safe->busyAdding = false;
        safe->setBusyProgress (-1.0, {});
        // A project opened meanwhile gets nothing meant for the old one.
        if (model.getProjectGeneration() != generation)
            return;

        auto& store = model.getSampleStore();
        for (auto& [f, sample] : *finished)
            store.addPredecoded (f, rate, sample);

        // All files go into one undo transaction named "Add samples". The empty
        // beginNewTransaction afterwards closes it, so the next edit is not merged in.
        model.getUndoManager().beginNewTransaction ("Add samples");
        // Every chosen file is passed to the model, including files the worker could not decode.
        for (auto& f : files)
            model.loadSampleFile (f, "manual");
        model.getUndoManager().beginNewTransaction();
        store.clearPredecoded();
        safe->sampleList.refresh();
    };

    const bool started = launchBackgroundTask ([safe, files, rate, text, finished, addDecoded]
    {
        *finished = decodeAll (files, rate, [&] (int done)
        {
            const double fraction = (double) done / (double) files.size();
            juce::MessageManager::callAsync ([safe, fraction, text]
            {
                if (safe != nullptr && safe->busyAdding)
                    safe->setBusyProgress (fraction, text);
            });
        });
        juce::MessageManager::callAsync (addDecoded);
    });

    // Without a worker the completion runs at once, with nothing pre-decoded.
    if (! started)
        addDecoded();
}

//==============================================================================
// Export
juce::PopupMenu MainComponent::buildExportMenu() const
{
    juce::PopupMenu menu;
    // Item ids 1 and 2 are the values handleExportMenuResult reads.
    menu.addItem (1, "Export stems (folder)...");
    menu.addItem (2, "Export mixdown (WAV)...");
    return menu;
}

void MainComponent::showExportMenu()
{
    juce::Component::SafePointer<MainComponent> safe (this);
    // Goes through showMenu, so tests can answer it instead of a real menu.
    showMenu ({ "export", buildExportMenu(), [safe] (int r) { if (safe != nullptr) safe->handleExportMenuResult (r); } },
              exportButton);
}

void MainComponent::handleExportMenuResult (int result)
{
    if (result == 1)
    {
        // Stems ask for a folder. The mixdown asks for a file, with the browser's own overwrite
        // warning.
        launchChooser ({ "Folder for stems", desktop(), {},
                         juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectDirectories,
                         [this] (const juce::Array<juce::File>& files) { exportStemsChosen (firstOf (files)); } });
    }
    else if (result == 2)
    {
        launchChooser ({ "Export mixdown", desktop().getChildFile ("mixdown.wav"), "*.wav",
                         juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                             | juce::FileBrowserComponent::warnAboutOverwriting,
                         [this] (const juce::Array<juce::File>& files) { exportMixdownChosen (firstOf (files)); } });
    }
}

void MainComponent::exportStemsChosen (const juce::File& folder)
{
    if (folder == juce::File())
        return;
    // A second export is refused while one is running.
    if (busyExporting)
    {
        Log::get().warn ("An export is still running");
        return;
    }

    // Counts the stem files that would be overwritten. With 2 existing the question reads "2 stem
    // files in X already exist. Replace them?".
    int existing = 0;
    for (auto& f : stemFilesFor (folder))
        if (f.exists())
            ++existing;

    if (existing == 0)
    {
        startExport (true, folder);
        return;
    }

    juce::Component::SafePointer<MainComponent> safe (this);
    confirmReplace (existing == 1 ? "One stem file in " + folder.getFileName() + " already exists. Replace it?"
                                  : juce::String (existing) + " stem files in " + folder.getFileName()
                                        + " already exist. Replace them?",
                    [safe, folder]
                    {
                        // busyExporting is checked again, because another export may have started
                        // while the question was open.
                        if (safe != nullptr && ! safe->busyExporting)
                            safe->startExport (true, folder);
                    });
}

void MainComponent::exportMixdownChosen (const juce::File& chosen)
{
    if (chosen == juce::File())
        return;
    if (busyExporting)
    {
        Log::get().warn ("An export is still running");
        return;
    }

    const auto file = mixdownFileFor (chosen);
    // Only a name whose extension was changed needs asking. The chooser already warned about the
    // name it showed.
    if (file != chosen && file.exists())
    {
        juce::Component::SafePointer<MainComponent> safe (this);
        confirmReplace (file.getFileName() + " already exists. Replace it?", [safe, file]
        {
            if (safe != nullptr && ! safe->busyExporting)
                safe->startExport (false, file);
        });
        return;
    }

    startExport (false, file);
}

void MainComponent::startExport (bool stems, const juce::File& target)
{
    // Set before the first step, so both export paths and requestQuit see a running export.
    busyExporting = true;
    setBusyProgress (2.0, stems ? "Exporting stems" : "Exporting mixdown");
    // The first step runs after the status bar has shown the progress.
    exportState = std::make_shared<ExportState> (*this, stems, target);
    exportState->startTimer (exportPollMs);
}

void MainComponent::exportStep()
{
    // The local copy keeps the state alive even when exportFinished resets the member during this
    // very step, as happens when no worker can start.
    auto state = exportState;
    if (state == nullptr)
        return;

    if (state->phase == 0)
    {
        // Starts every warp render the export needs; their completions also
        // refresh playback.
        model.buildSnapshot (Exporter::exportRate);
        // Running renders are first checked on the next tick.
        state->phase = 1;
        return;
    }

    // The export never contains unwarped audio: it waits for the renders, but
    // without blocking the window.
    if (model.getWarpCache().getNumRunning() > 0)
    {
        // The timer keeps polling every 50 ms until no warp render is running.
        setBusyProgress (2.0, "Export: waiting for warp renders");
        return;
    }

    state->stopTimer();

    auto job = std::make_shared<ExportJob>();
    // The plan is built on the message thread from the model. The worker receives only the plan.
    job->plan = ExportPlanner (model).makePlan();
    job->stems = state->stems;
    job->target = state->target;

    const auto text = state->stems ? juce::String ("Exporting stems") : juce::String ("Exporting mixdown");
    setBusyProgress (0.0, text);

    juce::Component::SafePointer<MainComponent> safe (this);
    // The snapshot's track count. The stem failure message reports it as the number expected.
    const int expected = (int) job->plan.snapshot->tracks.size();
    auto onDone = [safe, job, expected]
    {
        if (safe != nullptr)
            safe->exportFinished (job->stems, job->target, job->result, expected);
    };

    // Posts a progress step only when the whole percentage changes.
    auto lastPercent = std::make_shared<std::atomic<int>> (-1);
    auto progress = [safe, text, lastPercent] (double fraction)
    {
        // Capped at 0.99, so progress reads at most 99 % until exportFinished clears it. A
        // fraction of 0.4567 gives 45.
        const int percent = (int) (juce::jlimit (0.0, 0.99, fraction) * 100.0);
        // The atomic exchange means a repeated percentage posts nothing, even though the call
        // comes from the worker thread.
        if (lastPercent->exchange (percent) == percent)
            return;
        juce::MessageManager::callAsync ([safe, percent, text]
        {
            if (safe != nullptr && safe->busyExporting)
                safe->setBusyProgress (percent / 100.0, text);
        });
    };

    // The shared job keeps the plan and result alive for the worker even if the window is closed
    // first.
    const bool started = launchBackgroundTask ([job, progress, onDone]
    {
        runExport (*job, progress);
        juce::MessageManager::callAsync (onDone);
    });

    if (! started)
    {
        // Without a worker the export runs synchronously here with no progress, then finishes at
        // once.
        runExport (*job, {});
        onDone();
    }
}

void MainComponent::exportFinished (bool stems, const juce::File& target, const RenderResult& result, int expected)
{
    busyExporting = false;
    // Dropping the state also stops and deletes its timer, so no further step runs.
    exportState.reset();
    setBusyProgress (-1.0, {});

    // The status bar shows this line, with the reason when the export failed.
    if (stems && result.ok)
        Log::get().info ("Exported " + juce::String (result.written) + " stems to " + target.getFileName());
    else if (stems)
        Log::get().error ("Exported only " + juce::String (result.written) + " of " + juce::String (expected)
                          + " stems to " + target.getFileName() + ": " + result.error);
    else if (result.ok)
        Log::get().info ("Exported mixdown " + target.getFileName());
    else
        Log::get().error ("Mixdown export failed: " + result.error);
}

//==============================================================================
// Techno
juce::PopupMenu MainComponent::buildTechnoMenu() const
{
    juce::PopupMenu menu;
    menu.addSectionHeader ("Arrangement");
    // Ids: 2 arranges, 1 adds markers only, 10 to 13 add connectors. handleTechnoMenuResult reads
    // these ids.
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
    juce::Component::SafePointer<MainComponent> safe (this);
    showMenu ({ "techno", buildTechnoMenu(), [safe] (int r) { if (safe != nullptr) safe->handleTechnoMenuResult (r); } },
              technoButton);
}

void MainComponent::handleTechnoMenuResult (int result)
{
    // The arrangement and the template both cover 128 bars.
    constexpr int technoBars = 128;

    if (result == 2)
    {
        model.arrangeTechno (technoBars);
        refreshAllViews();
        Log::get().info ("Arranged clips into techno structure");
        return;
    }

    if (result == 1)
    {
        model.applyTechnoTemplate (technoBars);
        refreshAllViews();
        Log::get().info ("Applied techno template");
        return;
    }

    // Maps menu ids to transition types and lengths in bars. The impact is half a bar; the others
    // are two.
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
        // Placed at the playhead, clamped to 0, so a negative playhead puts the connector at the
        // start.
        const double beat = juce::jmax (0.0, engine.getPlayheadBeats());
        // Creating the track and adding the transition share one named undo transaction.
        model.getUndoManager().beginNewTransaction ("Add " + name);
        const int trackId = findOrCreateTrack ("Transitions");
        const int clipId = model.addTransition (c.type, trackId, beat, c.bars);
        model.getUndoManager().beginNewTransaction();
        refreshAllViews();

        // A negative clip id means the model could not add the transition. The transaction is
        // closed either way.
        if (clipId < 0)
            Log::get().error ("Could not add " + name);
        else
            Log::get().info (name + " added");
        return;
    }
}

int MainComponent::findOrCreateTrack (const juce::String& name)
{
    // Returns the first track with that name, or -1 if that track has no readable id.
    for (const auto& t : model.tracks())
        if (t.hasType (IDs::TRACK) && readString (t, IDs::name) == name)
            return readInt (t, IDs::trackId, -1);

    // When no track has that name, a new one is added and the views refresh.
    const int id = model.addTrack (name);
    refreshAllViews();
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
    juce::Component::SafePointer<MainComponent> safe (this);
    showMenu ({ "reference", buildReferenceMenu(), [safe] (int r) { if (safe != nullptr) safe->handleReferenceMenuResult (r); } },
              importButton);
}

void MainComponent::handleReferenceMenuResult (int result)
{
    // Ids 1 to 4 only. Odd ids split into stems; 1 and 2 read a file, 3 and 4 a URL.
    if (result < 1 || result > 4)
        return;

    const bool separate = result == 1 || result == 3;
    juce::Component::SafePointer<MainComponent> safe (this);

    if (result <= 2)
    {
        launchChooser ({ "Choose a reference audio file", desktop(), audioPatterns,
                         juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                         [safe, separate] (const juce::Array<juce::File>& files)
                         {
                             if (safe != nullptr)
                                 safe->referenceFileChosen (firstOf (files), separate);
                         } });
        return;
    }

    askText ({ "YouTube URL", "Paste a link:", [safe, separate] (int r, const juce::String& url)
               {
                   if (safe != nullptr)
                       safe->referenceUrlEntered (r, url, separate);
               } });
}

namespace
{
    // The menu's done callback: refresh, then the outcome, failures as errors.
    std::function<void (const juce::String&)> referenceDone (juce::Component::SafePointer<MainComponent> safe)
    {
        return [safe] (const juce::String& message)
        {
            if (safe == nullptr)
                return;
            safe->refreshAllViews();
            // Failures go to the log as errors and successes as info.
            if (MainComponent::isImportFailure (message))
                Log::get().error (message);
            else
                Log::get().info (message);
        };
    }
}

void MainComponent::referenceFileChosen (const juce::File& file, bool separate)
{
    if (file == juce::File())
        return;
    if (separate)
        Log::get().info ("Separating stems (this can take a while)...");
    // referenceDone builds a safe pointer from this, so the completion does nothing once the
    // window is gone.
    model.importReferenceFile (file, separate, referenceDone (this));
}

void MainComponent::referenceUrlEntered (int result, const juce::String& url, bool separate)
{
    // The link is trimmed. Cancel (result 0) or an empty link does nothing.
    const auto link = url.trim();
    if (result != 1 || link.isEmpty())
        return;
    model.importReferenceUrl (link, separate, referenceDone (this));
}

//==============================================================================
// Dialogs
void MainComponent::openAudioSettings()
{
    // Only one audio dialog at a time; a second request raises the open one.
    if (auto* open = audioDialog.getComponent())
    {
        open->toFront (true);
        return;
    }

    // No inputs and 0 to 2 outputs, no MIDI input or output selection, channels not shown as
    // stereo pairs, and advanced options visible.
    auto* selector = new juce::AudioDeviceSelectorComponent (engine.getDeviceManager(), 0, 0, 0, 2,
                                                             false, false, false, false);
    selector->setSize (500, 320);

    juce::DialogWindow::LaunchOptions o;
    // The dialog owns and deletes the selector.
    o.content.setOwned (selector);
    o.dialogTitle = "Audio Settings";
    o.dialogBackgroundColour = Theme::panel;
    o.escapeKeyTriggersCloseButton = true;
    o.useNativeTitleBar = true;
    o.resizable = false;
    o.componentToCentreAround = this;
    // A SafePointer, so it becomes null once the dialog closes and the next call opens a fresh
    // one.
    audioDialog = o.launchAsync();
}

void MainComponent::openSettingsDialog()
{
    SettingsDialog::show (getSettings());
}

//==============================================================================
// Crash recovery
juce::File MainComponent::defaultRecoveryFolder()
{
    // Uses $XDG_DATA_HOME when it holds an absolute path, otherwise ~/.local/share, with the
    // application's own folder inside.
    const auto data = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
    const auto base = juce::File::isAbsolutePath (data)
                          ? juce::File (data)
                          : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share");
    return base.getChildFile ("Tessik");
}

juce::File MainComponent::recoveryFile() const
{
    // An empty recovery folder option turns recovery off: the file is empty and every recovery
    // step returns early.
    return options.recoveryFolder == juce::File() ? juce::File() : options.recoveryFolder.getChildFile (recoveryName);
}

bool MainComponent::saveRecoveryNow()
{
    const auto file = recoveryFile();
    // No copy is written while an open is running, or when nothing is unsaved.
    if (file == juce::File() || busyOpening || ! model.hasUnsavedChanges())
        return false;
    // The recovery copy never replaces the user's own file.
    if (currentFile != juce::File() && file == currentFile)
        return false;
    // createDirectory also succeeds when the folder already exists.
    if (! options.recoveryFolder.createDirectory())
        return false;

    // A copy: the document stays unsaved.
    if (! model.saveToFile (file))
        return false;
    // The source's full path is stored beside the copy. An untitled project writes an empty path,
    // which offerRecovery shows as "Untitled".
    options.recoveryFolder.getChildFile (recoverySourceName).replaceWithText (currentFile.getFullPathName());
    return true;
}

void MainComponent::applicationClosing()
{
    // Once the user has answered a quit, no copy is written. A close without that answer keeps the
    // unsaved work.
    if (! quitAnswered)
        saveRecoveryNow();
}

void MainComponent::removeRecovery()
{
    if (options.recoveryFolder == juce::File())
        return;
    recoveryFile().deleteFile();
    // The copy's rendered audio (merges, synth renders, transitions) goes with it.
    ProjectModel::samplesFolderFor (recoveryFile()).deleteRecursively();
    options.recoveryFolder.getChildFile (recoverySourceName).deleteFile();
}

void MainComponent::offerRecovery()
{
    const auto file = recoveryFile();
    if (file == juce::File() || ! file.existsAsFile())
        return;

    const auto source = options.recoveryFolder.getChildFile (recoverySourceName).loadFileAsString().trim();
    const auto name = source.isNotEmpty() ? juce::File (source).getFileName() : juce::String ("Untitled");
    // Date and time without seconds, on the 24-hour clock.
    const auto when = file.getLastModificationTime().toString (true, true, false, true);

    juce::Component::SafePointer<MainComponent> safe (this);
    ask ({ "Restore unsaved work?",
           "Tessik did not quit normally. Restore the unsaved changes to " + name + " saved at " + when + "?",
           { "Restore", "Discard" },
           [safe] (int result)
           {
               if (safe != nullptr)
                   safe->recoveryAnswered (result);
           } });
}

void MainComponent::recoveryAnswered (int result)
{
    // Result 1 is Restore. Discard or closing the dialog deletes the copy.
    if (result == 1)
        restoreRecovery();
    else
        removeRecovery();
}

void MainComponent::restoreRecovery()
{
    // Opened like any project (in steps, with progress); finishOpening then gives
    // it back to its original file, still unsaved: the next Save writes it there
    // and quitting asks first. The copy stays until then.
    const auto source = options.recoveryFolder.getChildFile (recoverySourceName).loadFileAsString().trim();
    restoring = true;
    // A relative or empty source means the work had no file, so the restored project stays
    // untitled.
    restoredOriginal = juce::File::isAbsolutePath (source) ? juce::File (source) : juce::File();
    // startOpening returns false only when the copy cannot be read or parsed. Then the copy is
    // deleted.
    if (! startOpening (recoveryFile()))
    {
        restoring = false;
        Log::get().error ("Could not restore the unsaved work");
        removeRecovery();
    }
}

//==============================================================================
// Audio output
juce::String MainComponent::audioOutputText (juce::AudioDeviceManager& manager)
{
    auto* device = manager.getCurrentAudioDevice();
    if (device == nullptr)
        return "No audio output: no sound device could be opened (choose one with the Audio button)";

    // E.g. "Audio output: ALSA - Default (48000 Hz, 512 samples)", with the rate rounded to whole
    // hertz.
    return "Audio output: " + device->getTypeName() + " - " + device->getName() + " ("
         + juce::String (juce::roundToInt (device->getCurrentSampleRate())) + " Hz, "
         + juce::String (device->getCurrentBufferSizeSamples()) + " samples)";
}

void MainComponent::logAudioOutput()
{
    const auto text = audioOutputText (engine.getDeviceManager());
    // A missing device is logged as a warning and a found one as info.
    if (engine.getDeviceManager().getCurrentAudioDevice() == nullptr)
        Log::get().warn (text);
    else
        Log::get().info (text);
}

MainComponent::DeviceWatcher::DeviceWatcher (MainComponent& m)
    : owner (m), lastText (audioOutputText (m.engine.getDeviceManager()))
{
    // Registered here and removed in the destructor, so the device manager never calls a destroyed
    // watcher.
    owner.engine.getDeviceManager().addChangeListener (this);
}

MainComponent::DeviceWatcher::~DeviceWatcher()
{
    owner.engine.getDeviceManager().removeChangeListener (this);
}

void MainComponent::DeviceWatcher::changeListenerCallback (juce::ChangeBroadcaster*)
{
    const auto text = audioOutputText (owner.engine.getDeviceManager());
    // Broadcasts that leave the device description unchanged are ignored.
    if (text == lastText)
        return;
    lastText = text;
    owner.logAudioOutput();
}
