// The document's seams and file flows: new, open, save, save as, adding
// samples, the unsaved-changes question and quitting.
#include "app/Document.h"
#include "base/BackgroundTask.h"
#include "base/Log.h"

using namespace TreeRead;

namespace
{
    const juce::String projectPatterns { "*.tessik;*.plinthmoor" };
    const juce::String audioPatterns { "*.wav;*.aif;*.aiff;*.flac;*.mp3;*.ogg;*.m4a" };
    // 64 * 1024 * 1024 is 67,108,864 bytes; startOpening treats a larger file as not a project and
    // never reads it.
    constexpr juce::int64 maxProjectBytes = 64 * 1024 * 1024;
    constexpr int defaultLanes = 4;

    // Names the project in the unsaved-changes question; the empty File of a never-saved project
    // prints as "Untitled".
    juce::String documentName (const juce::File& file)
    {
        return file == juce::File() ? juce::String ("Untitled") : file.getFileName();
    }

    // A cancelled chooser hands over an empty array, which becomes the empty File that every
    // completion reads as "cancelled".
    juce::File firstOf (const juce::Array<juce::File>& files)
    {
        return files.isEmpty() ? juce::File() : files.getFirst();
    }

    // Calls a std::function only when it is set, forwarding the arguments, so an unset window
    // callback is simply skipped.
    template <typename Callback, typename... Args>
    void tell (const Callback& callback, Args&&... args)
    {
        if (callback)
            callback (std::forward<Args> (args)...);
    }

    // Audio files decoded on a worker thread, handed to the model's store later.
    using Decoded = std::vector<std::pair<juce::File, LoadedSample::Ptr>>;

    // Decodes the files with a store of the worker's own; reports after each one.
    Decoded decodeAll (const juce::Array<juce::File>& files, double rate,
                       const std::function<void (int done)>& onEach)
    {
        // The worker decodes into a store of its own, not the model's, and hands back only the
        // pairs that loaded. A file that fails is still counted: with 3 files and the second
        // failing, onEach gets 1, 2, 3 and the result holds 2 pairs.
        Decoded decoded;
        SampleStore local;
        for (int i = 0; i < files.size(); ++i)
        {
            if (auto sample = local.load (files[i], rate))
                decoded.emplace_back (files[i], sample);
            onEach (i + 1);
        }
        return decoded;
    }
}

//==============================================================================
Document::Document (const Options& opts)
    : options (opts),
      engine (opts.openAudioDevice)
{
    // Plans reach the sidecar-backed clip tools through the melody service.
    assistant.clipTools.extractMelody = [this] (int clipId) { melodyTools.extractMelody (clipId); };
    assistant.clipTools.trimToVocal = [this] (int clipId) { melodyTools.trimClipToVocal (clipId); };
    assistant.clipTools.splitAtVocal = [this] (int clipId) { melodyTools.splitClipAtVocal (clipId); };
    assistant.clipTools.transcribe = [this] (int clipId) { melodyTools.transcribeClip (clipId); };
    assistant.clipTools.spreadVocalToLanes = [this] (int clipId, int lanes) { melodyTools.spreadVocalToLanes (clipId, lanes); };

    // One progress reporter for both services; it reads onProgress when called, so a callback the
    // window sets after construction is still reached.
    const auto showProgress = [this] (double fraction, const juce::String& text) { tell (onProgress, fraction, text); };
    melodyTools.onProgress = showProgress;
    referenceImporter.onProgress = showProgress;

    // The default lanes go in before the device watcher exists; addDefaultLanes leaves no undo
    // history and a saved state.
    addDefaultLanes();
    deviceWatcher = std::make_unique<DeviceWatcher> (*this);

    // Without a recovery folder the timer never starts, so no recovery copy is ever written by it;
    // with one it fires every 120,000 ms.
    if (options.recoveryFolder != juce::File())
        recoveryTimer.startTimer (recoveryIntervalMs);
}

Document::~Document()
{
    // The timer stops first, so no recovery copy is attempted while the document is being torn
    // down; the export state and the watcher go next, before the model and engine members are
    // destroyed.
    recoveryTimer.stopTimer();
    exportState.reset();
    deviceWatcher.reset();
}

void Document::addDefaultLanes()
{
    // Adds "Lane 1" to "Lane 4".
    for (int i = 1; i <= defaultLanes; ++i)
        model.addTrack ("Lane " + juce::String (i));
    // The empty lanes are where a project starts, not an edit to undo or save.
    model.getUndoManager().clearUndoHistory();
    model.markSaved();
}

//==============================================================================
juce::File Document::projectFileFor (const juce::File& chosen)
{
    // An empty File (cancel) passes through. "song" becomes "song.tessik" and "song.wav" becomes
    // "song.wav.tessik": the extension is appended, never replaced.
    if (chosen == juce::File() || chosen.hasFileExtension ("tessik;plinthmoor"))
        return chosen;
    return chosen.getSiblingFile (chosen.getFileName() + ".tessik");
}

juce::File Document::mixdownFileFor (const juce::File& chosen)
{
    // "mix" and "mix.mp3" both become "mix.wav"; an empty File stays empty.
    if (chosen == juce::File() || chosen.hasFileExtension ("wav"))
        return chosen;
    return chosen.withFileExtension ("wav");
}

bool Document::isImportFailure (const juce::String& message)
{
    // "Imported 3 stem track(s)" is a success; any message not starting with "Imported ", or the
    // zero-stem one, is a failure.
    return ! message.startsWith ("Imported ") || message == "Imported 0 stem track(s)";
}

//==============================================================================
// The seams. Every completion is wrapped so that it does nothing once the
// document is gone, whoever answers (a dialog, or a test); a request nobody
// answers is cancelled at once.
void Document::launchChooser (Interaction::ChooserRequest request)
{
    // The wrapper holds only a weak reference, so a chooser that answers after the document is
    // destroyed calls nothing.
    juce::WeakReference<Document> weak (this);
    request.chosen = [weak, chosen = std::move (request.chosen)] (const juce::Array<juce::File>& files)
    {
        if (weak.get() != nullptr && chosen)
            chosen (files);
    };

    // With no chooser installed the request completes at once with no files, which every
    // completion treats as cancelled.
    if (interaction.chooser)
        interaction.chooser (request);
    else
        request.chosen ({});
}

void Document::ask (Interaction::QuestionRequest request)
{
    juce::WeakReference<Document> weak (this);
    request.answer = [weak, answer = std::move (request.answer)] (int result)
    {
        if (weak.get() != nullptr && answer)
            answer (result);
    };

    // With no question handler the answer is 0, which none of the callers here treat as a choice
    // to proceed.
    if (interaction.question)
        interaction.question (request);
    else
        request.answer (0);
}

void Document::askText (Interaction::TextRequest request)
{
    juce::WeakReference<Document> weak (this);
    request.answer = [weak, answer = std::move (request.answer)] (int result, const juce::String& text)
    {
        if (weak.get() != nullptr && answer)
            answer (result, text);
    };

    if (interaction.text)
        interaction.text (request);
    else
        request.answer (0, {});
}

void Document::confirmReplace (const juce::String& question, std::function<void()> proceed)
{
    ask ({ "Replace?", question, { "Replace", "Cancel" },
           [proceed] (int result)
           {
               // Only the first button, "Replace", proceeds; any other answer drops proceed.
               if (result == 1 && proceed)
                   proceed();
           } });
}

void Document::setBusyProgress (double fraction, const juce::String& text)
{
    tell (onProgress, fraction, text);
}

void Document::setOpening (bool opening)
{
    // Notifies only on a real change, so repeated calls with the same state send nothing to the
    // window.
    if (busyOpening == opening)
        return;
    busyOpening = opening;
    tell (onOpeningChanged, opening);
}

//==============================================================================
// Unsaved changes and quitting
void Document::whenChangesAreSafe (std::function<void()> proceed)
{
    // Nothing to lose: proceed runs synchronously, before this returns.
    if (! model.hasUnsavedChanges())
    {
        if (proceed)
            proceed();
        return;
    }

    juce::WeakReference<Document> weak (this);
    ask ({ "Unsaved changes", "Save changes to " + documentName (currentFile) + "?", { "Save", "Don't Save", "Cancel" },
           [weak, proceed] (int result)
           {
               auto* self = weak.get();
               if (self == nullptr)
                   return;
               // 2 is "Don't Save": proceed without writing. 1 is "Save": proceed is passed on as
               // the save's continuation, so it runs only if the write succeeds; a failed write or
               // a cancelled save-as drops it. Any other result cancels.
               if (result == 2)
               {
                   if (proceed)
                       proceed();
               }
               else if (result == 1)
               {
                   if (self->currentFile != juce::File())
                       self->writeProject (self->currentFile, proceed);
                   else
                       self->saveProjectAsThen (proceed);
               }
           } });
}

void Document::requestQuit (std::function<void (bool)> onDecision)
{
    juce::WeakReference<Document> weak (this);
    // Marks the quit as answered so applicationClosing writes no recovery copy, then removes the
    // existing one; onDecision is still told even when the document is already gone.
    auto quit = [weak, onDecision]
    {
        if (auto* self = weak.get())
        {
            self->quitAnswered = true;
            self->removeRecovery();
        }
        if (onDecision)
            onDecision (true);
    };

    auto afterExport = [weak, quit]
    {
        if (auto* self = weak.get())
            self->whenChangesAreSafe (quit);
    };

    // A running export is asked about first, then unsaved changes; cancelling either question
    // leaves onDecision uncalled.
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

void Document::applicationClosing()
{
    // Only a shutdown that bypassed requestQuit's question keeps a recovery copy.
    if (! quitAnswered)
        saveRecoveryNow();
}

//==============================================================================
// Save
void Document::saveProject()
{
    if (currentFile != juce::File())
        writeProject (currentFile, nullptr);
    else
        saveProjectAs();
}

void Document::saveProjectAs()
{
    saveProjectAsThen (nullptr);
}

void Document::saveProjectAsThen (std::function<void()> then)
{
    // The continuation waits in a member because the chooser completion only carries the file; a
    // second save-as started before the first completes replaces it.
    afterSave = std::move (then);
    // A never-saved project starts the chooser at "Untitled.tessik" in the project start folder.
    const auto start = currentFile != juce::File() ? currentFile : startFolder (lastProjectsFolder).getChildFile ("Untitled.tessik");
    launchChooser ({ "Save project", start, projectPatterns,
                     juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                         | juce::FileBrowserComponent::warnAboutOverwriting,
                     [this] (const juce::Array<juce::File>& files) { saveProjectChosen (firstOf (files)); } });
}

void Document::saveProjectChosen (const juce::File& chosen)
{
    // Taken out before the cancel check, so a cancelled save-as also discards the continuation,
    // and the action waiting on it never runs.
    auto after = std::exchange (afterSave, nullptr);
    if (chosen == juce::File())
        return;

    // The chooser asked about the file it showed; the name with ".tessik" added
    // may be another, existing file it never showed.
    const auto file = projectFileFor (chosen);
    // Only when appending ".tessik" produced a different name that already exists; a file the
    // chooser itself showed was already confirmed by its overwrite warning.
    if (file != chosen && file.exists())
    {
        juce::WeakReference<Document> weak (this);
        confirmReplace (file.getFileName() + " already exists. Replace it?", [weak, file, after]
        {
            if (auto* self = weak.get())
                self->writeProject (file, after);
        });
        return;
    }

    writeProject (file, after);
}

void Document::writeProject (const juce::File& file, std::function<void()> then)
{
    // Runs before writing so the view's state is stored in the file.
    if (onSaving)
        onSaving();
    // On failure only the log hears of it: currentFile, the saved mark and the recovery copy stay
    // as they were, and then is not run.
    if (! model.saveToFile (file))
    {
        Log::get().error ("Save failed: " + file.getFullPathName());
        return;
    }

    currentFile = file;
    model.markSaved();
    removeRecovery();
    Log::get().info ("Saved " + file.getFileName());
    if (onFileUsed)
        onFileUsed (file);
    if (then)
        then();
}

//==============================================================================
// New and open
void Document::newProject()
{
    juce::WeakReference<Document> weak (this);
    whenChangesAreSafe ([weak]
    {
        auto* self = weak.get();
        if (self == nullptr)
            return;

        // Raising the counter makes any open still decoding fail its id check, so its audio and
        // load are dropped.
        ++self->openRequests;           // an open still decoding is superseded
        self->restoring = false;
        self->setOpening (false);
        // Told before the model is cleared, so the window lets go of clips of the old project
        // before its ids are reused.
        tell (self->onProjectReplacing);
        self->model.newProject();
        self->addDefaultLanes();
        self->currentFile = juce::File();
        tell (self->onProjectReplaced);
        self->removeRecovery();
        Log::get().info ("New project");
    });
}

void Document::openProject()
{
    juce::WeakReference<Document> weak (this);
    whenChangesAreSafe ([weak]
    {
        if (auto* self = weak.get())
            self->launchChooser ({ "Open project", self->startFolder (self->lastProjectsFolder), projectPatterns,
                                   juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                   [weak] (const juce::Array<juce::File>& files)
                                   {
                                       if (auto* s = weak.get())
                                           s->openProjectChosen (firstOf (files));
                                   } });
    });
}

void Document::openProjectChosen (const juce::File& file)
{
    if (file == juce::File())
        return;
    // The folder is remembered even if the file then turns out not to be a project.
    lastProjectsFolder = file.getParentDirectory();
    startOpening (file);
}

void Document::openFileFromCommandLine (const juce::File& file)
{
    juce::WeakReference<Document> weak (this);
    whenChangesAreSafe ([weak, file]
    {
        if (auto* self = weak.get())
            self->openProjectChosen (file);
    });
}

bool Document::startOpening (const juce::File& file)
{
    // Read and check the file first: one that is not a project changes nothing.
    juce::ValueTree loaded;
    // A missing file, a directory or an oversized file leaves loaded invalid, and the open stops
    // with nothing changed.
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
    // Only SAMPLE entries with an absolute path to an existing file are predecoded; duplicates are
    // listed once. Other entries are left to the model's own load.
    for (const auto& entry : loaded.getChildWithName (IDs::LIBRARY))
    {
        const auto path = readString (entry, IDs::filePath);
        if (entry.hasType (IDs::SAMPLE) && juce::File::isAbsolutePath (path) && juce::File (path).existsAsFile())
            audio.addIfNotAlreadyThere (juce::File (path));
    }

    const int id = ++openRequests;
    // The restoring flag set by a recovery restore survives only when this open is of the recovery
    // file itself.
    if (file != recoveryFile())
        restoring = false;
    setOpening (true);
    const auto text = "Opening " + file.getFileName();
    setBusyProgress (audio.isEmpty() ? 2.0 : 0.0, text);

    const double rate = engine.getSampleRate();
    juce::WeakReference<Document> weak (this);
    // Shared so the worker fills the same vector that the message-thread completion later reads.
    auto finished = std::make_shared<Decoded>();

    const bool started = launchBackgroundTask ([weak, audio, rate, file, id, text, finished]
    {
        *finished = decodeAll (audio, rate, [&] (int done)
        {
            // After 2 of 4 files this is 0.5. It only runs from inside the loop, so audio.size()
            // is at least 1 here.
            const double fraction = (double) done / (double) audio.size();
            juce::MessageManager::callAsync ([weak, fraction, text]
            {
                // Progress posted after the open ended or was superseded is ignored.
                if (auto* self = weak.get(); self != nullptr && self->busyOpening)
                    self->setBusyProgress (fraction, text);
            });
        });

        juce::MessageManager::callAsync ([weak, file, id, rate, finished]
        {
            auto* self = weak.get();
            // A newer open or New raised openRequests meanwhile: this one's decoded audio is
            // discarded unused.
            if (self == nullptr || id != self->openRequests)
                return;
            auto& store = self->model.getSampleStore();
            for (auto& [f, sample] : *finished)
                store.addPredecoded (f, rate, sample);
            self->finishOpening (file, id);
        });
    });

    if (! started)
        finishOpening (file, id);   // no thread: decode here instead
    return true;
}

void Document::finishOpening (const juce::File& file, int openId)
{
    if (openId != openRequests)
        return;

    setOpening (false);

    // The selection, a pending plan and the move review name clips of the old
    // project: they go before its ids are reused.
    tell (onProjectReplacing);
    // The predecoded samples are cleared below whether or not the load succeeds; on failure
    // onProjectReplaced is not told and currentFile is kept.
    const bool ok = model.loadFromFile (file);
    model.getSampleStore().clearPredecoded();
    setBusyProgress (-1.0, {});

    const bool restored = std::exchange (restoring, false);
    if (! ok)
    {
        Log::get().error ("Open failed: " + file.getFullPathName());
        return;
    }

    tell (onProjectReplaced);

    if (restored)
    {
        // A restore keeps the original file name (or none) and marks the project unsaved, so the
        // recovered work must still be saved; the recovery copy is left in place.
        currentFile = restoredOriginal;
        model.markUnsaved();
        Log::get().info ("Restored unsaved work" + (currentFile != juce::File() ? " of " + currentFile.getFileName() : juce::String()));
        return;
    }

    currentFile = file;
    removeRecovery();
    Log::get().info ("Opened " + file.getFileName());
    if (onFileUsed)
        onFileUsed (file);
}

//==============================================================================
// Add samples
void Document::loadSample()
{
    launchChooser ({ "Add samples", startFolder (lastSamplesFolder), audioPatterns,
                     juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                         | juce::FileBrowserComponent::canSelectMultipleItems,
                     [this] (const juce::Array<juce::File>& files) { loadSampleChosen (files); } });
}

juce::File Document::startFolder (const juce::File& lastUsed) const
{
    // The first candidate that is a set, existing directory wins; the home folder is the last
    // resort.
    for (const auto& folder : { lastUsed, currentFile.getParentDirectory(),
                                juce::File::getSpecialLocation (juce::File::userMusicDirectory) })
        if (folder != juce::File() && folder.isDirectory())
            return folder;
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

void Document::loadSampleChosen (const juce::Array<juce::File>& files)
{
    if (files.isEmpty())
        return;
    lastSamplesFolder = files.getFirst().getParentDirectory();

    busyAdding = true;
    const auto text = files.size() == 1 ? "Adding " + files[0].getFileName()
                                        : "Adding " + juce::String (files.size()) + " samples";
    setBusyProgress (0.0, text);

    const double rate = engine.getSampleRate();
    // The generation captured here is compared when decoding ends, because the project may be
    // replaced in between.
    const int generation = model.getProjectGeneration();
    juce::WeakReference<Document> weak (this);
    auto finished = std::make_shared<Decoded>();

    auto addDecoded = [weak, files, rate, generation, finished]
    {
        auto* self = weak.get();
        if (self == nullptr)
            return;
        auto& model = self->model;
        // The busy state and progress end even when the result is thrown away, so the window is
        // not left busy.
        self->busyAdding = false;
        self->setBusyProgress (-1.0, {});
        // A project opened meanwhile gets nothing meant for the old one.
        if (model.getProjectGeneration() != generation)
            return;

        auto& store = model.getSampleStore();
        for (auto& [f, sample] : *finished)
            store.addPredecoded (f, rate, sample);

        // One named transaction, so a single undo removes every added sample; the empty one after
        // it closes it so later edits are not merged in.
        model.getUndoManager().beginNewTransaction ("Add samples");
        for (auto& f : files)
            model.loadSampleFile (f, "manual");
        model.getUndoManager().beginNewTransaction();
        // The predecoded samples are dropped once the model has taken what it loaded.
        store.clearPredecoded();
        tell (self->onLibraryChanged);
    };

    const bool started = launchBackgroundTask ([weak, files, rate, text, finished, addDecoded]
    {
        *finished = decodeAll (files, rate, [&] (int done)
        {
            const double fraction = (double) done / (double) files.size();
            juce::MessageManager::callAsync ([weak, fraction, text]
            {
                if (auto* self = weak.get(); self != nullptr && self->busyAdding)
                    self->setBusyProgress (fraction, text);
            });
        });
        juce::MessageManager::callAsync (addDecoded);
    });

    if (! started)
        addDecoded();
}
