#pragma once

#include "model/ProjectModel.h"
#include "base/SidecarClient.h"
#include <juce_core/juce_core.h>
#include <functional>

// The melody and vocal tools that ask the sidecar: melody extraction, trimming,
// splitting and dissecting a vocal clip at its phrases, and lyric
// transcription. Each shows its progress, changes nothing until the reply
// arrives, then finds its clip again by id (it may be gone) and edits through
// the model under one undo step. Note edits and synth renders need no sidecar:
// they are model operations.
// Message thread only. Owned beside the model and the client (by whoever owns
// them) and destroyed before them.
//
// Split by topic: MelodyTools.cpp (requests, melody extraction) and
// MelodyToolsVocal.cpp (vocal phrases and lyrics).
class MelodyTools
{
public:
    MelodyTools (ProjectModel& model, SidecarClient& sidecar);
    ~MelodyTools();

    // Progress of a request: a fraction above 1 shows the text as busy, -1 hides it; may be empty.
    std::function<void (double, const juce::String&)> onProgress;

    void extractMelody (int clipId);

    // Vocal tools (MelodyToolsVocal.cpp).
    // Asks for the vocal phrases of the clip's file ({"start", "end"} in seconds).
    void withVocalSegments (int clipId, std::function<void (const juce::var&)> onSegments);
    void trimClipToVocal (int clipId);
    void splitClipAtVocal (int clipId);
    void spreadVocalToLanes (int clipId, int lanes);
    void transcribeClip (int clipId);

private:
    // The clip's source file, or empty after logging "<tool>: clip has no source file".
    juce::String clipSourcePath (const juce::ValueTree& clip, const juce::String& tool) const;
    // The source part a clip plays, in seconds at the clip's tempo: {"file", "offset_sec", "length_sec"}.
    static juce::var clipWindowArgs (const juce::ValueTree& clip, const juce::String& path, double srcBpm);
    // Shows progress until the reply; a failed reply logs failureText (or, with
    // preferSidecarError, the sidecar's own error when it gave one), a successful
    // one reaches onSuccess. Nothing runs once these tools are gone.
    void requestWithProgress (const juce::String& command, const juce::var& args, const juce::String& progressText,
                              const juce::String& failureText, bool preferSidecarError,
                              std::function<void (const juce::var&)> onSuccess);

    ProjectModel& model;
    SidecarClient& sidecar;

    JUCE_DECLARE_WEAK_REFERENCEABLE (MelodyTools)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MelodyTools)
};
