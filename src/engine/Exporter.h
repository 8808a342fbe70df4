#pragma once

#include "engine/EngineSnapshot.h"
#include "engine/TrackProcessor.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_data_structures/juce_data_structures.h>
#include <map>
#include <memory>

class ProjectModel;

// Renders the project offline to WAV files (44100 Hz, 24 bit, stereo): one stem
// per track into a folder, or one mixdown file. Mixes clips exactly as the audio
// engine does, then runs a fresh TrackProcessor per track in 512-frame blocks.
// Mute and solo do not apply: every track is heard in stems and mixdown alike.
//
// Runs synchronously on the calling thread (the message thread: it reads the
// model); tracks are rendered on worker threads that it joins before returning.
class Exporter
{
public:
    static constexpr double exportRate = 44100.0;
    static constexpr int blockSize = 512;
    static constexpr int bitsPerSample = 24;
    static constexpr int numChannels = 2;

    explicit Exporter (ProjectModel& model);

    // Number of stem files written.
    int exportStems (const juce::File& folder);
    bool exportMixdown (const juce::File& file);

    // The project's length at 44100 Hz plus a one-second tail for effect decay.
    juce::int64 totalSamples() const;
    static juce::int64 totalSamplesFor (double lengthBeats, double bpm);

    // The render plan of an export: at 44100 Hz, every clip's audio at 44100 Hz,
    // and every warped clip playing its finished warp render (waited for, or
    // rendered here when the background render failed). A warped clip whose render
    // cannot be made is left out rather than exported unwarped.
    std::shared_ptr<EngineSnapshot> buildExportSnapshot();

    // How long buildExportSnapshot waits for background warp renders before it
    // renders the missing ones itself.
    void setWarpWaitMs (int ms) noexcept { warpWaitMs = ms; }

    // Mixes the track's clips into buffer and processes it.
    static void renderTrack (const SnapshotTrack& track, juce::AudioBuffer<float>& buffer);

    // Runs processor over buffer in 512-frame blocks, reading automation at the
    // first frame of every block; lanes may be null or empty.
    static void processInBlocks (TrackProcessor& processor, const MixerStrip& strip,
                                 juce::AudioBuffer<float>& buffer, const std::vector<AutoLane>* lanes);

    // Keeps a-z, A-Z, 0-9, '_', '-' and ' ', then turns spaces into underscores.
    static juce::String sanitize (const juce::String& name);

    // "01_Kick_Loop.wav" for position 1 and the name "Kick Loop!".
    static juce::String stemFileName (int position, const juce::String& trackName);

    // Writes to a temporary file beside the target and renames it into place, so a
    // failed write never leaves a partial file under the target name.
    static bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer);

private:
    std::vector<ScheduledClip> buildClips (const juce::ValueTree& trackNode, double bpm,
                                           std::map<const LoadedSample*, LoadedSample::Ptr>& converted);

    ProjectModel& model;
    int warpWaitMs = 10 * 60 * 1000;

    JUCE_DECLARE_NON_COPYABLE (Exporter)
};
