#pragma once

#include "engine/EngineSnapshot.h"
#include "engine/TrackProcessor.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_data_structures/juce_data_structures.h>
#include <functional>
#include <memory>

class ProjectModel;

// Renders the project offline to WAV files (44100 Hz, 24 bit, stereo): one stem
// per track into a folder, or one mixdown file. Mixes clips exactly as the audio
// engine does, then runs a fresh TrackProcessor per track in 512-frame blocks.
// Mute and solo do not apply: every track is heard in stems and mixdown alike.
//
// Runs synchronously on the calling thread (the message thread: it reads the
// model). Tracks are rendered a few at a time on worker threads, one per core,
// each in chunks: memory holds the mixdown plus a chunk and a processor per
// worker, whatever the core count, and the result does not depend on it.
class Exporter
{
public:
    static constexpr double exportRate = 44100.0;
    static constexpr int blockSize = 512;
    static constexpr int chunkBlocks = 128;                 // frames rendered per track between joins
    static constexpr int chunkSize = blockSize * chunkBlocks;
    static constexpr int bitsPerSample = 24;
    static constexpr int numChannels = 2;

    explicit Exporter (ProjectModel& model);

    // Number of stem files written.
    int exportStems (const juce::File& folder);
    bool exportMixdown (const juce::File& file);

    // What an export renders, taken from the model on the message thread. The
    // render itself reads nothing else, so it may run on any thread.
    struct Plan
    {
        std::shared_ptr<EngineSnapshot> snapshot;
        juce::int64 totalSamples = 0;
        juce::StringArray trackNames;   // one per snapshot track, in track order
    };
    Plan makePlan();

    // Reports the fraction done (0..1) from the rendering thread.
    using Progress = std::function<void (double)>;

    // Any thread. maxThreads 0 means one per core.
    static int renderStems (const Plan&, const juce::File& folder, int maxThreads = 0, const Progress& = {});
    static bool renderMixdown (const Plan&, const juce::File& file, int maxThreads = 0, const Progress& = {});

    // The project's length at 44100 Hz plus a one-second tail for effect decay.
    juce::int64 totalSamples() const;
    static juce::int64 totalSamplesFor (double lengthBeats, double bpm);

    // The render plan of an export: at 44100 Hz, every clip's audio at 44100 Hz,
    // and every warped clip playing its finished warp render (waited for, or made
    // here when the background render is missing). A clip whose render cannot be
    // made plays unwarped, as it does in playback, with a warning in the log.
    std::shared_ptr<EngineSnapshot> buildExportSnapshot();

    // Threads that render tracks at once; 0 (the default) means one per core.
    void setMaxThreads (int threads) noexcept { maxThreads = threads; }

    // Mixes the track's clips into buffer and processes it.
    static void renderTrack (const SnapshotTrack& track, juce::AudioBuffer<float>& buffer);

    // Runs processor over buffer in 512-frame blocks, reading automation at the
    // first frame of every block; lanes may be null or empty. The buffer holds the
    // frames from timeline position startSample on (a multiple of 512).
    static void processInBlocks (TrackProcessor& processor, const MixerStrip& strip,
                                 juce::AudioBuffer<float>& buffer, const std::vector<AutoLane>* lanes,
                                 juce::int64 startSample = 0);

    // Keeps a-z, A-Z, 0-9, '_', '-' and ' ', then turns spaces into underscores.
    static juce::String sanitize (const juce::String& name);

    // "01_Kick_Loop.wav" for position 1 and the name "Kick Loop!".
    static juce::String stemFileName (int position, const juce::String& trackName);

    // Writes to a temporary file beside the target and renames it into place, so a
    // failed write never leaves a partial file under the target name.
    static bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer);

private:
    static int threadCount (int maxThreads, size_t numTracks);

    ProjectModel& model;
    int maxThreads = 0;

    JUCE_DECLARE_NON_COPYABLE (Exporter)
};
