#pragma once

#include "engine/EngineSnapshot.h"
#include "engine/TrackProcessor.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include <atomic>
#include <functional>
#include <memory>

// What an export renders: a plan at Exporter::exportRate (every clip's audio at
// that rate, warped clips playing their finished renders), its length and the
// names of its tracks. The model builds it on the message thread
// (ExportPlanner); a render reads nothing else, so it may run on any thread.
struct RenderPlan
{
    std::shared_ptr<const EngineSnapshot> snapshot;
    juce::int64 totalSamples = 0;
    juce::StringArray trackNames;   // one per snapshot track, in track order
};

// How a render went: the files written and, when it failed, why (one line the
// caller can show the user).
struct RenderResult
{
    bool ok = false;
    int written = 0;
    juce::String error;   // empty when ok
    float peak = 0.0f;    // a mixdown's highest sample magnitude (above 1: it clips in a fixed-point file)
};

// How a render runs: threads (0: one per core), the fraction done (0..1,
// reported from the rendering thread), a flag that cancels it when set (read
// between chunks; any thread or a signal handler may set it) and the chunk
// length (0: Exporter::chunkSize; rounded up to whole blocks).
struct RenderOptions
{
    int maxThreads = 0;
    std::function<void (double)> progress;
    const std::atomic<bool>* cancel = nullptr;
    int chunkFrames = 0;
    // A mixdown written as 32-bit float keeps what lies above full scale, so
    // it can still be lowered before it becomes the delivered file.
    bool floatFile = false;
};

// Renders a RenderPlan offline to WAV files (44100 Hz, 24 bit, stereo): one stem
// per track into a folder, or one mixdown file. Mixes clips exactly as the audio
// engine does, then runs a fresh TrackProcessor per track in 512-frame blocks.
// Mute and solo do not apply: every track is heard in stems and mixdown alike.
//
// Everything streams to disk in time chunks: for each chunk the tracks are
// rendered a few at a time on worker threads, one per core, summed in track
// order, run through the master strip and written. Memory holds a chunk per
// worker and one processor per track whatever the length, and the file does
// not depend on the number of threads or the chunk size. A render can be
// cancelled between chunks; a cancelled or failed render leaves no file and no
// temporary file behind. Any thread; it never logs: failures come back in the
// result.
class Exporter
{
public:
    static constexpr double exportRate = 44100.0;
    static constexpr int blockSize = 512;
    static constexpr int chunkBlocks = 128;                 // frames rendered per track between joins
    static constexpr int chunkSize = blockSize * chunkBlocks;
    static constexpr int bitsPerSample = 24;
    static constexpr int numChannels = 2;

    // Reports the fraction done (0..1) from the rendering thread.
    using Progress = std::function<void (double)>;

    using Options = RenderOptions;

    static constexpr const char* cancelledText = "cancelled";

    // One file per track, named by stemFileName, into folder (created when
    // missing); ok when every stem was written, else the error says why the
    // first missing one was not.
    static RenderResult renderStems (const RenderPlan&, const juce::File& folder, const Options& = {});
    static RenderResult renderMixdown (const RenderPlan&, const juce::File& file, const Options& = {});
    static RenderResult renderStems (const RenderPlan& plan, const juce::File& folder, int maxThreads, const Progress& progress = {})
    {
        return renderStems (plan, folder, Options { maxThreads, progress });
    }
    static RenderResult renderMixdown (const RenderPlan& plan, const juce::File& file, int maxThreads, const Progress& progress = {})
    {
        return renderMixdown (plan, file, Options { maxThreads, progress });
    }

    // A float mixdown (renderMixdown with floatFile) turned into the delivered
    // 24-bit WAV, every sample times gain; streams, and replaces target only
    // once all of it is written. The source stays.
    static RenderResult convertMixdown (const juce::File& floatSource, const juce::File& target, float gain,
                                        const Options& = {});

    // A project of this length at 44100 Hz plus a one-second tail for effect decay.
    static juce::int64 totalSamplesFor (double lengthBeats, double bpm);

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
    Exporter() = delete;
    static int threadCount (int maxThreads, size_t numTracks);
};
