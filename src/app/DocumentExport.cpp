// The document's exports (stems and mixdown) and reference import.
#include "app/Document.h"
#include "base/BackgroundTask.h"
#include "base/Log.h"
#include "model/ExportPlanner.h"
#include <atomic>

using namespace TreeRead;

namespace
{
    const juce::String audioPatterns { "*.wav;*.aif;*.aiff;*.flac;*.mp3;*.ogg;*.m4a" };
    // Period of the ExportState timer: each tick runs one exportStep, so the first step comes 50
    // ms after startExport and the warp renders are polled every 50 ms.
    constexpr int exportPollMs = 50;

    // An empty selection becomes the default File, which exportStemsChosen, exportMixdownChosen
    // and referenceFileChosen each take to mean nothing was chosen.
    juce::File firstOf (const juce::Array<juce::File>& files)
    {
        return files.isEmpty() ? juce::File() : files.getFirst();
    }

    // What a background export needs, shared with its worker thread. The render
    // plan is taken on the message thread; the render reads nothing else. The
    // result is read on the message thread after the worker posted its completion.
    struct ExportJob
    {
        RenderPlan plan;
        bool stems = true;
        juce::File target;                  // the mixdown file or the stem folder
        int expected = 0;                   // stems the export should write
        // The same flag as Document::exportCancel; the Exporter gets it as a raw pointer in its
        // options, kept valid by the job's shared ownership.
        std::shared_ptr<std::atomic<bool>> cancel;
        RenderResult result;
        // A mixdown is rendered in float first, so a mix above full scale can
        // still be lowered; it becomes the delivered file once it is known not
        // to clip, or once the user chose what to do.
        juce::File floatMix;
        // Set when the float render peaks above 1.0; onDone then calls askAboutClipping instead of
        // exportFinished, and the float mix stays on disk.
        bool clips = false;
    };

    // "-0.3 dBFS", "+1.2 dBFS".
    juce::String peakText (float peak)
    {
        // The -150 dB floor keeps a peak of 0 printable. Example: peak 1.148 is about 1.198 dB,
        // written "+1.2 dBFS"; exactly full scale gives "0.0 dBFS" with no sign.
        const float db = juce::Decibels::gainToDecibels (peak, -150.0f);
        return (db > 0.0f ? "+" : "") + juce::String (db, 1) + " dBFS";
    }

    // Reads the model, so it runs on the message thread, and only after the warp renders finished;
    // the caller fills in the cancel flag.
    std::shared_ptr<ExportJob> makeExportJob (ProjectModel& model, bool stems, const juce::File& target)
    {
        auto job = std::make_shared<ExportJob>();
        job->plan = ExportPlanner (model).makePlan();
        job->stems = stems;
        job->target = target;
        job->expected = (int) job->plan.snapshot->tracks.size();
        return job;
    }

    // Any thread.
    void runExport (ExportJob& job, const Exporter::Progress& progress)
    {
        Exporter::Options options { 0, progress, job.cancel.get() };
        if (job.stems)
        {
            job.result = Exporter::renderStems (job.plan, job.target, options);
            return;
        }

        options.floatFile = true;
        // Only the name of a hidden temporary file in the target's folder is kept; the float
        // render goes there, not to the target.
        job.floatMix = juce::TemporaryFile (job.target, juce::TemporaryFile::useHiddenFile).getFile();
        job.result = Exporter::renderMixdown (job.plan, job.floatMix, options);
        if (! job.result.ok)
            return;
        // Above 1.0 means above 0 dBFS: the float file is kept and the user's answer awaited.
        if (job.result.peak > 1.0f)
        {
            job.clips = true;   // the user decides; the float mix waits
            return;
        }
        const float peak = job.result.peak;
        // The conversion's result replaces the render's, so the render's peak is saved and put
        // back for exportFinished's message.
        job.result = Exporter::convertMixdown (job.floatMix, job.target, 1.0f, options);
        job.result.peak = peak;
        job.floatMix.deleteFile();
    }
}

// The export's steps on the message thread: start the warp renders, wait for
// them without blocking, then hand the finished plan to a worker.
struct Document::ExportState : public juce::Timer
{
    ExportState (Document& d, bool s, const juce::File& t) : owner (d), stems (s), target (t) {}
    void timerCallback() override { owner.exportStep(); }

    Document& owner;
    const bool stems;
    const juce::File target;
    int phase = 0;
};

//==============================================================================
juce::Array<juce::File> Document::stemFilesFor (const juce::File& folder) const
{
    // Numbers only children of type TRACK, from 1 in model order, through Exporter::stemFileName,
    // giving the files exportStemsChosen checks before overwriting.
    juce::Array<juce::File> files;
    int position = 0;
    for (const auto& t : model.tracks())
        if (t.hasType (IDs::TRACK))
            files.add (folder.getChildFile (Exporter::stemFileName (++position, readString (t, IDs::name))));
    return files;
}

void Document::chooseStemsFolder()
{
    launchChooser ({ "Folder for stems", startFolder (lastExportFolder), {},
                     juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectDirectories,
                     [this] (const juce::Array<juce::File>& files) { exportStemsChosen (firstOf (files)); } });
}

// Example: a project at /songs/night.tessik proposes /songs/night.wav; an untitled project, or one
// whose folder is gone, proposes mixdown.wav in the start folder.
void Document::chooseMixdownFile()
{
    // The project's name beside the project, or "mixdown" in the last export folder.
    const bool saved = currentFile != juce::File() && currentFile.getParentDirectory().isDirectory();
    const auto proposed = saved ? currentFile.getSiblingFile (currentFile.getFileNameWithoutExtension() + ".wav")
                                : startFolder (lastExportFolder).getChildFile ("mixdown.wav");
    launchChooser ({ "Export mixdown", proposed, "*.wav",
                     juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                         | juce::FileBrowserComponent::warnAboutOverwriting,
                     [this] (const juce::Array<juce::File>& files) { exportMixdownChosen (firstOf (files)); } });
}

void Document::exportStemsChosen (const juce::File& folder)
{
    if (folder == juce::File())
        return;
    if (busyExporting)
    {
        Log::get().warn ("An export is still running");
        return;
    }

    int existing = 0;
    for (auto& f : stemFilesFor (folder))
        if (f.exists())
            ++existing;

    if (existing == 0)
    {
        startExport (true, folder);
        return;
    }

    // The question may be answered after the Document is gone or after another export began, so
    // the callback checks both before starting.
    juce::WeakReference<Document> weak (this);
    confirmReplace (existing == 1 ? "One stem file in " + folder.getFileName() + " already exists. Replace it?"
                                  : juce::String (existing) + " stem files in " + folder.getFileName()
                                        + " already exist. Replace them?",
                    [weak, folder]
                    {
                        if (auto* self = weak.get(); self != nullptr && ! self->busyExporting)
                            self->startExport (true, folder);
                    });
}

void Document::exportMixdownChosen (const juce::File& chosen)
{
    if (chosen == juce::File())
        return;
    if (busyExporting)
    {
        Log::get().warn ("An export is still running");
        return;
    }

    // mixdownFileFor may turn the chosen name into another file; only then is the user asked here,
    // since the chooser already warned about the name it returned.
    const auto file = mixdownFileFor (chosen);
    if (file != chosen && file.exists())
    {
        juce::WeakReference<Document> weak (this);
        confirmReplace (file.getFileName() + " already exists. Replace it?", [weak, file]
        {
            if (auto* self = weak.get(); self != nullptr && ! self->busyExporting)
                self->startExport (false, file);
        });
        return;
    }

    startExport (false, file);
}

void Document::startExport (bool stems, const juce::File& target)
{
    // Stems remember the chosen folder itself, a mixdown the folder holding the file, as the next
    // chooser's starting point.
    lastExportFolder = stems ? target : target.getParentDirectory();
    busyExporting = true;
    exportCancel = std::make_shared<std::atomic<bool>> (false);
    setBusyProgress (2.0, stems ? "Exporting stems" : "Exporting mixdown");
    // The first step runs after the status bar has shown the progress.
    exportState = std::make_shared<ExportState> (*this, stems, target);
    exportState->startTimer (exportPollMs);
}

void Document::exportStep()
{
    // The local copy keeps the ExportState alive through the step: exportFinished resets
    // exportState while its target parameter still refers to this state's target.
    auto state = exportState;
    if (state == nullptr)
        return;

    // Checked on every tick, so a cancel during the wait for warp renders ends the export here.
    if (exportCancel != nullptr && exportCancel->load())
    {
        state->stopTimer();
        exportFinished (state->stems, state->target, { false, 0, Exporter::cancelledText }, 0);
        return;
    }

    if (state->phase == 0)
    {
        // Starts every warp render the export needs; their completions also
        // refresh playback.
        model.buildSnapshot (Exporter::exportRate);
        state->phase = 1;
        return;
    }

    // The export never contains unwarped audio: it waits for the renders, but
    // without blocking the window.
    if (model.getWarpCache().getNumRunning() > 0)
    {
        setBusyProgress (2.0, "Export: waiting for warp renders");
        return;
    }

    // No more ticks from here: the rest runs on a worker and reports back through posted messages.
    state->stopTimer();

    // Taken only now, when no warp render runs, so the plan holds warped audio.
    auto job = makeExportJob (model, state->stems, state->target);
    job->cancel = exportCancel;

    const auto text = state->stems ? juce::String ("Exporting stems") : juce::String ("Exporting mixdown");
    setBusyProgress (0.0, text);

    juce::WeakReference<Document> weak (this);
    // Runs on the message thread, posted by the worker or called directly; with the Document gone,
    // only the float mix is removed.
    auto onDone = [weak, job]
    {
        auto* self = weak.get();
        if (self == nullptr)
        {
            job->floatMix.deleteFile();
            return;
        }
        if (job->clips)
            self->askAboutClipping (job);
        else
            self->exportFinished (job->stems, job->target, job->result, job->expected);
    };

    // Posts a progress step only when the whole percentage changes.
    auto lastPercent = std::make_shared<std::atomic<int>> (-1);
    // lastPercent is shared by every call, and its atomic exchange lets only the first call per
    // percentage post. Example: 0.121 and 0.128 both give 12, so only the first posts; from 0.99
    // up the bar stays at 99 until exportFinished clears it.
    auto progress = [weak, text, lastPercent] (double fraction)
    {
        const int percent = (int) (juce::jlimit (0.0, 0.99, fraction) * 100.0);
        if (lastPercent->exchange (percent) == percent)
            return;
        juce::MessageManager::callAsync ([weak, percent, text]
        {
            if (auto* self = weak.get(); self != nullptr && self->busyExporting)
                self->setBusyProgress (percent / 100.0, text);
        });
    };

    const bool started = launchBackgroundTask ([job, progress, onDone]
    {
        runExport (*job, progress);
        juce::MessageManager::callAsync (onDone);
    });

    // Without a background task the render runs on the message thread, without progress reports,
    // blocking the window until onDone finishes the export.
    if (! started)
    {
        runExport (*job, {});
        onDone();
    }
}

// ExportJob lives in this file's anonymous namespace, so the job travels as shared_ptr<void>.
// lowered moves the peak to clipTargetDb: with peak 1.5 (+3.5 dBFS) and a clipTargetDb of -1.0 it
// is 0.891 / 1.5 = 0.594, shown as 4.5 dB.
void Document::askAboutClipping (std::shared_ptr<void> opaqueJob)
{
    auto job = std::static_pointer_cast<ExportJob> (opaqueJob);
    const float peak = job->result.peak;
    const float lowered = juce::Decibels::decibelsToGain (clipTargetDb) / peak;

    juce::WeakReference<Document> weak (this);
    ask ({ "Export",
           "The mixdown peaks at " + peakText (peak) + " and would clip. Lower the master by "
               + juce::String (juce::Decibels::gainToDecibels (lowered), 1).trimCharactersAtStart ("-")
               + " dB to peak at " + juce::String (clipTargetDb, 1) + " dBFS, or write it as it is?",
           { "Lower to " + juce::String (clipTargetDb, 1) + " dBFS", "Write as it is", "Cancel" },
           [weak, job, lowered] (int answer)
           {
               auto* self = weak.get();
               // Answer 0, or a Document that is gone, drops the float mix, and a living Document
               // logs a cancel; answer 1 converts with lowered, any other answer at unity gain.
               if (self == nullptr || answer == 0)
               {
                   job->floatMix.deleteFile();
                   if (self != nullptr)
                       self->exportFinished (false, job->target, { false, 0, Exporter::cancelledText }, 0);
                   return;
               }
               self->convertClippingMix (job, answer == 1 ? lowered : 1.0f);
           } });
}

// Converts the float mix into the target with the chosen gain, on a worker when one starts, else
// directly; onDone deletes the float mix whatever the result.
void Document::convertClippingMix (std::shared_ptr<void> opaqueJob, float gain)
{
    auto job = std::static_pointer_cast<ExportJob> (opaqueJob);
    setBusyProgress (0.0, "Writing mixdown");
    juce::WeakReference<Document> weak (this);
    auto onDone = [weak, job]
    {
        job->floatMix.deleteFile();
        if (auto* self = weak.get())
            self->exportFinished (false, job->target, job->result, job->expected);
    };
    auto work = [job, gain, onDone]
    {
        job->result = Exporter::convertMixdown (job->floatMix, job->target, gain, { 0, {}, job->cancel.get() });
        juce::MessageManager::callAsync (onDone);
    };
    if (! launchBackgroundTask (work))
    {
        job->result = Exporter::convertMixdown (job->floatMix, job->target, gain, { 0, {}, job->cancel.get() });
        onDone();
    }
}

// Only raises the flag; the next exportStep tick or the Exporter holding it through its options
// ends the export. Without a running export it does nothing.
void Document::cancelExport()
{
    if (busyExporting && exportCancel != nullptr)
        exportCancel->store (true);
}

void Document::exportFinished (bool stems, const juce::File& target, const RenderResult& result, int expected)
{
    busyExporting = false;
    exportState.reset();
    exportCancel.reset();
    setBusyProgress (-1.0, {});

    // A cancel is recognised only by its error text, so each path that cancels reports
    // Exporter::cancelledText.
    if (result.error == Exporter::cancelledText)
    {
        Log::get().info ("Export cancelled");
        return;
    }

    // The status bar shows this line, with the reason when the export failed.
    if (stems && result.ok)
        Log::get().info ("Exported " + juce::String (result.written) + " stems to " + target.getFileName());
    else if (stems)
        Log::get().error ("Exported only " + juce::String (result.written) + " of " + juce::String (expected)
                          + " stems to " + target.getFileName() + ": " + result.error);
    else if (result.ok)
        Log::get().info ("Exported mixdown " + target.getFileName() + " (peak " + peakText (result.peak) + ")");
    else
        Log::get().error ("Mixdown export failed: " + result.error);
}

//==============================================================================
// Reference import
void Document::chooseReferenceFile (bool separate)
{
    juce::WeakReference<Document> weak (this);
    launchChooser ({ "Choose a reference audio file", startFolder (lastSamplesFolder), audioPatterns,
                     juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                     [weak, separate] (const juce::Array<juce::File>& files)
                     {
                         if (auto* self = weak.get())
                             self->referenceFileChosen (firstOf (files), separate);
                     } });
}

void Document::askReferenceLink (bool separate)
{
    juce::WeakReference<Document> weak (this);
    askText ({ "YouTube URL", "Paste a link:", [weak, separate] (int r, const juce::String& url)
               {
                   if (auto* self = weak.get())
                       self->referenceUrlEntered (r, url, separate);
               } });
}

namespace
{
    // The import's done callback: the views follow, then the outcome, failures as errors.
    std::function<void (const juce::String&)> referenceDone (juce::WeakReference<Document> weak)
    {
        // A Document gone before the import finished gets no refresh and no log line.
        return [weak] (const juce::String& message)
        {
            auto* self = weak.get();
            if (self == nullptr)
                return;
            if (self->onContentChanged)
                self->onContentChanged();
            if (Document::isImportFailure (message))
                Log::get().error (message);
            else
                Log::get().info (message);
        };
    }
}

void Document::referenceFileChosen (const juce::File& file, bool separate)
{
    if (file == juce::File())
        return;
    if (separate)
        Log::get().info ("Separating stems (this can take a while)...");
    referenceImporter.importReferenceFile (file, separate, referenceDone (this));
}

void Document::referenceUrlEntered (int result, const juce::String& url, bool separate)
{
    // A result other than 1 or a blank link starts no import; the link is trimmed first.
    const auto link = url.trim();
    if (result != 1 || link.isEmpty())
        return;
    referenceImporter.importReferenceUrl (link, separate, referenceDone (this));
}
