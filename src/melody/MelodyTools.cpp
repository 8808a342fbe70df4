/*
 * Turns a clip's audio into an editable melody by asking the sidecar to analyse it. The clip's
 * source file and its window (offset and length, in beats) go out as seconds. The request runs
 * asynchronously with progress reporting. On success the reply's notes are converted back to beats
 * and replace the clip's MELODY child as one undo step. Every step looks its clip up again by id,
 * since the clip may be gone by then.
 */
#include "melody/MelodyTools.h"
#include "base/Log.h"

#include <cmath>

using namespace TreeRead;

namespace
{
    // The lower bound on an extracted note's length, so a note whose quantised length comes out
    // zero or negative still lasts a quarter beat.
    constexpr double minExtractedNoteBeats = 0.25;

    // A reply text, or "?" when the sidecar gave none.
    juce::String textOrUnknown (const juce::var& reply, const char* property)
    {
        const auto text = reply.getProperty (property, {}).toString();
        return text.isEmpty() ? juce::String ("?") : text;
    }
}

MelodyTools::MelodyTools (ProjectModel& m, SidecarClient& client)
    : model (m), sidecar (client)
{
}

MelodyTools::~MelodyTools() = default;

//==============================================================================
juce::String MelodyTools::clipSourcePath (const juce::ValueTree& clip, const juce::String& tool) const
{
    // A clip without a sampleId asks the store for -1. No sample, or a sample without a path, logs
    // a warning and returns an empty string, which callers take as a signal to stop.
    const auto sample = model.getSampleStore().get (readInt (clip, IDs::sampleId, -1));
    if (sample == nullptr || sample->path.isEmpty())
    {
        Log::get().warn (tool + ": clip has no source file");
        return {};
    }
    return sample->path;
}

juce::var MelodyTools::clipWindowArgs (const juce::ValueTree& clip, const juce::String& path, double srcBpm)
{
    // Beats become seconds as beats * 60 / srcBpm. For example, a srcOffset of 8 beats at 120 bpm
    // is sent as 4 seconds. A srcLen of zero or less is sent as length 0.
    const double srcLen = readDouble (clip, IDs::srcLen);

    juce::var args (new juce::DynamicObject());
    auto* a = args.getDynamicObject();
    a->setProperty ("file", path);
    a->setProperty ("offset_sec", readDouble (clip, IDs::srcOffset) * 60.0 / srcBpm);
    a->setProperty ("length_sec", srcLen > 0.0 ? srcLen * 60.0 / srcBpm : 0.0);
    return args;
}

void MelodyTools::requestWithProgress (const juce::String& command, const juce::var& args,
                                       const juce::String& progressText, const juce::String& failureText,
                                       bool preferSidecarError, std::function<void (const juce::var&)> onSuccess)
{
    // The reply callback reports -1.0 with empty text before it checks the outcome, so both
    // success and failure follow this report.
    if (onProgress)
        onProgress (2.0, progressText);

    // The client outlives these tools, so a reply may arrive after they are
    // gone: it is dropped then. Edits look their clip up again: it may have
    // been deleted meanwhile.
    juce::WeakReference<MelodyTools> weakThis (this);
    sidecar.requestAsync (command, args,
                          [weakThis, failureText, preferSidecarError, onSuccess] (const juce::var& reply)
    {
        auto* self = weakThis.get();
        if (self == nullptr)
            return;

        if (self->onProgress)
            self->onProgress (-1.0, {});

        if (! SidecarClient::isSuccess (reply))
        {
            // The sidecar's own "error" text is used only when the caller prefers it, the reply is
            // an object and the text is not empty; otherwise failureText is logged.
            const auto error = preferSidecarError && reply.getDynamicObject() != nullptr
                                   ? reply.getProperty ("error", {}).toString()
                                   : juce::String();
            Log::get().error (error.isNotEmpty() ? error : failureText);
            return;
        }

        if (onSuccess)
            onSuccess (reply);
    });
}

void MelodyTools::extractMelody (int clipId)
{
    const auto clip = model.findClip (clipId);
    if (! clip.isValid())
        return;

    const auto path = clipSourcePath (clip, "Melody");
    if (path.isEmpty())
        return;

    // Clamped to at least 1 so the seconds conversions never divide by zero. It is captured so the
    // reply converts back with the same tempo the request used.
    const double bpm = juce::jmax (1.0, model.effectiveSrcBpm (clip));

    requestWithProgress ("extract_melody", clipWindowArgs (clip, path, bpm), "Extracting melody",
                         "Melody extraction failed", false, [this, clipId, bpm] (const juce::var& reply)
    {
        auto target = model.findClip (clipId);
        if (! target.isValid())
            return;

        auto& undo = model.getUndoManager();
        // The old melody's removal, the key and mode and the new melody's append share one
        // transaction, so a single undo restores the previous melody.
        undo.beginNewTransaction ("Extract melody");

        auto old = target.getChildWithName (IDs::MELODY);
        if (old.isValid())
            target.removeChild (old, &undo);

        // Notes and extractedAt are set without undo while the tree is detached; only its append
        // to the clip is recorded.
        juce::ValueTree melody (IDs::MELODY);
        int count = 0;
        constexpr double maxBeats = ProjectModel::maxTimelineBeats;

        if (auto* notes = reply.getProperty ("notes", {}).getArray())
        {
            for (const auto& n : *notes)
            {
                // Seconds become beats as seconds * bpm / 60. For example, 1.5 s at 120 bpm is 3
                // beats.
                const double start = toDouble (n.getProperty ("start", 0.0), 0.0) * bpm / 60.0;
                const double end = toDouble (n.getProperty ("end", 0.0), 0.0) * bpm / 60.0;

                juce::ValueTree note (IDs::NOTE);
                note.setProperty (IDs::pitch, juce::jlimit (0, 127, toInt (n.getProperty ("midi", 60), 60)), nullptr);
                note.setProperty (IDs::noteStart, juce::jlimit (0.0, maxBeats, ProjectModel::quantiseToSixteenth (start)), nullptr);
                note.setProperty (IDs::noteLen, juce::jlimit (minExtractedNoteBeats, maxBeats,
                                                              ProjectModel::quantiseToSixteenth (end - start)), nullptr);
                melody.appendChild (note, nullptr);
                ++count;
            }
        }

        melody.setProperty (IDs::extractedAt, juce::Time::currentTimeMillis(), nullptr);

        const auto key = textOrUnknown (reply, "key");
        const auto mode = textOrUnknown (reply, "mode");
        target.setProperty (IDs::melodyKey, key, &undo);
        target.setProperty (IDs::melodyMode, mode, &undo);
        target.appendChild (melody, &undo);

        Log::get().info ("Extracted " + juce::String (count) + " notes (" + key + " " + mode + ")");

        model.commitChanges();
    });
}
