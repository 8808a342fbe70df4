/*
 * Runs the vocal tools that start from the sidecar's phrase list. withVocalSegments sends the
 * clip's file as "segment" and hands the reply's "segments" array to a callback, which trims,
 * splits or dissects the clip; transcribeClip sends only the clip's played window as "transcribe"
 * and lays a labelled clip over each lyric phrase. Phrase times arrive in seconds and become
 * source beats as seconds * tempo / 60, using the clip's effective source tempo but never less
 * than 1. Each callback looks its clip up again by id, returns quietly if it is gone, and groups
 * its edits under one new undo transaction.
 */
#include "melody/MelodyTools.h"
#include "base/Log.h"

#include <algorithm>

using namespace TreeRead;

namespace
{
    // Shortest length, in beats, that a trimmed clip or a phrase clip may have.
    constexpr double minPhraseBeats = 0.1;
    // A split cut must fall more than this many beats inside both clip edges, so no sliver clip is
    // left at either end.
    constexpr double cutMarginBeats = 0.05;
    constexpr double cutTolerance = 1.0e-9;   // a cut computed at exactly the margin stays out
    // The requested lane count is clamped into this range.
    constexpr int minLanes = 2;
    constexpr int maxLanes = 6;
    constexpr double maxBeats = ProjectModel::maxTimelineBeats;

    // Reads a time in seconds from a reply entry; a missing property reads as 0.0.
    double seconds (const juce::var& item, const char* property)
    {
        return toDouble (item.getProperty (property, 0.0), 0.0);
    }

    // The segment list when it holds at least minCount entries; otherwise logs
    // the tool's warning and gives null.
    const juce::Array<juce::var>* enoughSegments (const juce::var& segments, int minCount, const char* warning)
    {
        // A reply whose segments are not an array counts as having too few.
        const auto* list = segments.getArray();
        if (list != nullptr && list->size() >= minCount)
            return list;

        Log::get().warn (warning);
        return nullptr;
    }

    // The part of the source a clip plays, in source beats.
    struct SourceWindow
    {
        double start = 0.0;
        double end = 0.0;
    };

    // sourceBpm is the clip's source tempo: an open window ends where the
    // sample ends, counted in the same source beats as the phrase times (the
    // library's length in beats counts at the project tempo).
    SourceWindow sourceWindowOf (const ProjectModel& model, const juce::ValueTree& clip, double sourceBpm)
    {
        // A clip with a positive srcLen plays exactly offset .. offset + srcLen.
        const double offset = readDouble (clip, IDs::srcOffset);
        const double srcLen = readDouble (clip, IDs::srcLen);
        if (srcLen > 0.0)
            return { offset, offset + srcLen };

        // Otherwise the window runs to the sample's end, rescaled from project beats to source
        // beats: 16 project beats at 120 bpm with a source tempo of 90 gives 16 * 90 / 120 = 12
        // source beats.
        const double projectBeats = model.sampleLengthBeats (readInt (clip, IDs::sampleId, -1));
        return { offset, projectBeats * sourceBpm / juce::jmax (1.0, model.getBpm()) };
    }

    // Adds a clip playing source beats s .. s + length of the analysed clip's
    // sample at project beat `at`; -1 when it could not be added. The phrase
    // must read its window at the same tempo as the clip it came from, so the
    // properties that set the source tempo, pitch and level carry over; without
    // them a warped vocal would sound the wrong part.
    int addPhraseClip (ProjectModel& model, const juce::ValueTree& source, int trackId,
                       double at, double s, double length)
    {
        // The same length serves as both the timeline length and the source length.
        const int id = model.addClip (trackId, readInt (source, IDs::sampleId, -1), at, length);
        auto added = model.findClip (id);
        if (! added.isValid())
            return -1;

        auto& undo = model.getUndoManager();
        // These writes join whatever undo transaction the caller has already begun.
        added.setProperty (IDs::srcOffset, s, &undo);
        added.setProperty (IDs::srcLen, length, &undo);
        // Looping is turned off so the clip plays its slice once.
        added.setProperty (IDs::loop, false, &undo);

        // Only properties the source clip actually has are copied; absent ones keep the new clip's
        // defaults.
        for (const auto& property : { IDs::warpMode, IDs::clipBpm, IDs::transpose, IDs::gain })
            if (source.hasProperty (property))
                added.setProperty (property, source[property], &undo);

        return id;
    }
}

//==============================================================================
void MelodyTools::withVocalSegments (int clipId, std::function<void (const juce::var&)> onSegments)
{
    // A missing clip or one without a source file stops before any request is sent, and onSegments
    // is then never called.
    const auto clip = model.findClip (clipId);
    if (! clip.isValid())
        return;

    const auto path = clipSourcePath (clip, "Vocal analysis");
    if (path.isEmpty())
        return;

    juce::var args (new juce::DynamicObject());
    args.getDynamicObject()->setProperty ("file", path);

    requestWithProgress ("segment", args, "Finding vocal phrases", "Vocal analysis failed", false,
                         [onSegments] (const juce::var& reply)
    {
        // onSegments may be empty. A reply without "segments" passes a void var, which
        // enoughSegments rejects with its warning.
        if (onSegments)
            onSegments (reply.getProperty ("segments", {}));
    });
}

//==============================================================================
void MelodyTools::trimClipToVocal (int clipId)
{
    withVocalSegments (clipId, [this, clipId] (const juce::var& segments)
    {
        // One phrase is enough, because the window spans from the first phrase's start to the last
        // phrase's end.
        const auto* list = enoughSegments (segments, 1, "No vocal found");
        if (list == nullptr)
            return;

        auto clip = model.findClip (clipId);
        if (! clip.isValid())
            return;

        // At 120 bpm, a vocal from 2.0 s to 10.0 s gives an offset of 2 * 120 / 60 = 4 beats and a
        // length of 8 * 120 / 60 = 16 beats.
        const double b = juce::jmax (1.0, model.effectiveSrcBpm (clip));
        const double s = seconds (list->getFirst(), "start");
        const double e = seconds (list->getLast(), "end");
        const double offset = juce::jlimit (0.0, maxBeats, s * b / 60.0);
        const double length = juce::jlimit (minPhraseBeats, maxBeats, (e - s) * b / 60.0);

        auto& undo = model.getUndoManager();
        undo.beginNewTransaction ("Trim to vocal");
        clip.setProperty (IDs::srcOffset, offset, &undo);
        clip.setProperty (IDs::srcLen, length, &undo);
        // The timeline length is set equal to the source length and looping is cleared, so the
        // clip plays the vocal span once.
        clip.setProperty (IDs::lenBeats, length, &undo);
        clip.setProperty (IDs::loop, false, &undo);
        // The new window plays from its start.
        clip.removeProperty (IDs::srcPhase, &undo);

        model.commitChanges();

        Log::get().info ("Trimmed to vocal (" + juce::String (s, 1) + "-" + juce::String (e, 1) + "s)");
    });
}

void MelodyTools::splitClipAtVocal (int clipId)
{
    withVocalSegments (clipId, [this, clipId] (const juce::var& segments)
    {
        // Splitting needs two phrases, since the cuts fall in the gaps between neighbouring
        // phrases.
        const auto* list = enoughSegments (segments, 2, "Not enough phrases to split");
        if (list == nullptr)
            return;

        const auto clip = model.findClip (clipId);
        if (! clip.isValid())
            return;

        const double b = juce::jmax (1.0, model.effectiveSrcBpm (clip));
        const double start = readDouble (clip, IDs::startBeats);
        const double length = readDouble (clip, IDs::lenBeats);
        const double offset = readDouble (clip, IDs::srcOffset);

        std::vector<double> cuts;
        for (int i = 0; i + 1 < list->size(); ++i)
        {
            // Each cut lies at the middle of the silence between phrase i's end and phrase i+1's
            // start, moved from source beats to timeline beats by the clip's start and srcOffset.
            // For example, end 4 s, next start 6 s, 120 bpm, offset 2 and start 8 give m = 5 and c
            // = 8 + (10 - 2) = 16.
            const double m = (seconds (list->getReference (i), "end") + seconds (list->getReference (i + 1), "start")) / 2.0;
            const double c = start + (m * b / 60.0 - offset);

            // Cuts within cutMarginBeats of either edge are dropped; this also drops cuts for gaps
            // outside the played window.
            if (c > start + cutMarginBeats + cutTolerance && c < start + length - cutMarginBeats - cutTolerance)
                cuts.push_back (c);
        }

        if (cuts.empty())
        {
            Log::get().warn ("No silence cuts inside the clip");
            return;
        }

        // Sorted so that each split lands on the right-hand piece left by the previous one.
        std::sort (cuts.begin(), cuts.end());

        model.getUndoManager().beginNewTransaction ("Split at vocal phrases");
        // splitClip returns the right-hand piece's id, and the next, later cut applies to that
        // piece. A failed split (negative id) keeps cutting the same piece.
        int current = clipId;
        for (auto c : cuts)
        {
            const int right = model.splitClip (current, c);
            if (right >= 0)
                current = right;
        }

        model.commitChanges();

        Log::get().info ("Split into " + juce::String ((int) cuts.size() + 1) + " vocal phrase(s)");
    });
}

void MelodyTools::spreadVocalToLanes (int clipId, int lanes)
{
    withVocalSegments (clipId, [this, clipId, lanes] (const juce::var& segments)
    {
        const auto* list = enoughSegments (segments, 1, "No vocal phrases to spread");
        if (list == nullptr)
            return;

        const auto clip = model.findClip (clipId);
        if (! clip.isValid())
            return;

        const double b = juce::jmax (1.0, model.effectiveSrcBpm (clip));
        const double start = readDouble (clip, IDs::startBeats);
        // The window is in source beats, the same unit as the converted phrase times below.
        const auto window = sourceWindowOf (model, clip, b);
        // A request for 1 lane still makes two tracks, and a request for 10 makes six.
        const int n = juce::jlimit (minLanes, maxLanes, lanes);

        model.getUndoManager().beginNewTransaction ("Dissect vocal to lanes");

        juce::Array<int> newTracks;
        // Every lane's track is created before any phrase is placed, so a lane that gets no phrase
        // stays an empty track.
        for (int i = 1; i <= n; ++i)
            newTracks.add (model.addTrack (model.uniqueTrackName ("Vocal " + juce::String (i))));

        int placed = 0;
        for (const auto& segment : *list)
        {
            double s = seconds (segment, "start") * b / 60.0;
            double e = seconds (segment, "end") * b / 60.0;
            // Phrases wholly outside the played window are skipped, and the rest are clipped to
            // it.
            if (e <= window.start || s >= window.end)
                continue;

            s = juce::jmax (s, window.start);
            e = juce::jmin (e, window.end);
            const double length = juce::jmax (minPhraseBeats, e - s);
            // A phrase keeps its distance from the window start. With the window starting at
            // source beat 4 and the clip at beat 16, a phrase at source beat 6 lands at timeline
            // beat 18; the result is never below 0.
            const double at = juce::jmax (0.0, start + (s - window.start));

            // Phrases are dealt round-robin across the lanes: with 3 lanes, phrases 0, 3 and 6
            // land on the first track.
            addPhraseClip (model, clip, newTracks[placed % n], at, s, length);
            ++placed;
        }

        // The original clip is removed in the same transaction as the new tracks and clips.
        model.removeClip (clipId);
        model.commitChanges();

        Log::get().info ("Dissected vocal into " + juce::String (list->size()) + " phrases across "
                         + juce::String (n) + " lanes");
    });
}

//==============================================================================
void MelodyTools::transcribeClip (int clipId)
{
    const auto clip = model.findClip (clipId);
    if (! clip.isValid())
        return;

    const auto path = clipSourcePath (clip, "Transcribe");
    if (path.isEmpty())
        return;

    // The tempo is read before the request and captured, so the reply is converted with the tempo
    // its window was sent at.
    const double b = juce::jmax (1.0, model.effectiveSrcBpm (clip));

    // Only the clip's played window is sent, and the callback counts phrase times from that
    // window's start by adding w0.
    requestWithProgress ("transcribe", clipWindowArgs (clip, path, b), "Transcribing lyrics", "Transcribe failed", true,
                         [this, clipId, b] (const juce::var& reply)
    {
        const auto* phrases = reply.getProperty ("phrases", {}).getArray();
        const auto target = model.findClip (clipId);
        // A clip that has gone by the time the reply arrives is reported like an empty reply, with
        // only a warning.
        if (phrases == nullptr || phrases->isEmpty() || ! target.isValid())
        {
            Log::get().warn ("No lyrics found");
            return;
        }

        const int trackId = model.trackIdForClip (clipId);
        const double start = readDouble (target, IDs::startBeats);
        const auto window = sourceWindowOf (model, target, b);
        const double w0 = window.start;
        const double w1 = window.end;

        auto& undo = model.getUndoManager();
        undo.beginNewTransaction ("Transcribe vocal");

        juce::Array<int> added;
        for (const auto& phrase : *phrases)
        {
            // With the window starting at 8 source beats and a tempo of 100, a phrase at 1.2 s
            // starts at 8 + 1.2 * 100 / 60 = 10.
            double s = w0 + seconds (phrase, "start") * b / 60.0;
            double e = w0 + seconds (phrase, "end") * b / 60.0;
            s = juce::jmax (s, w0);
            e = juce::jmin (e, w1);
            if (e <= w0 || s >= w1)
                continue;

            const double length = juce::jmax (minPhraseBeats, e - s);
            // Each lyric clip stays on the original clip's track, at the phrase's distance from
            // the window start.
            const int id = addPhraseClip (model, target, trackId, start + (s - w0), s, length);
            if (id < 0)
                continue;

            model.findClip (id).setProperty (IDs::clipLabel, phrase.getProperty ("text", {}).toString(), &undo);
            added.add (id);
        }

        // When no clip was added, the original clip stays and nothing is committed.
        if (added.isEmpty())
        {
            Log::get().warn ("Lyrics fell outside the clip window");
            return;
        }

        model.removeClip (clipId);
        model.commitChanges();

        Log::get().info ("Transcribed " + juce::String (added.size()) + " lyric phrase(s)");
    });
}

