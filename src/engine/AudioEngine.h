#pragma once

#include "engine/AudioRecorder.h"
#include "engine/SnapshotHolder.h"
#include "engine/TrackProcessor.h"
#include <juce_audio_devices/juce_audio_devices.h>
#include <array>
#include <atomic>
#include <memory>

// Owns the audio device and plays the published EngineSnapshot: mixes clips per
// track, runs a TrackProcessor per track (the one its plan carries for that track
// id, see SnapshotHolder) and one for the master, keeps the transport,
// meters, and adds a one-shot preview on top. Everything shared with other threads
// is an atomic or a handover (plans, previews); the callback never allocates,
// frees, locks, logs or touches a file. Plans and previews the callback has let
// go of are freed on the message thread: on the next publish and every
// collectIntervalMs. Without a device the engine still works at 44100 Hz, and
// prepare() + renderBlock() drive the real-time path directly (tests, offline use).
class AudioEngine : public juce::AudioIODeviceCallback
{
public:
    static constexpr int maxTracks = 64;
    static constexpr double defaultSampleRate = 44100.0;
    static constexpr int defaultBlockSize = 256;
    static constexpr int collectIntervalMs = 500;

    // openDevice false leaves the device closed (tests that drive renderBlock themselves).
    explicit AudioEngine (bool openDevice = true);
    ~AudioEngine() override;

    // Transport (any thread).
    void play() noexcept;
    void pause() noexcept;
    void stop() noexcept;
    void seekSamples (juce::int64 position) noexcept;
    void setBpm (double newBpm) noexcept;
    void setLoop (bool enabled, double startBeats, double endBeats) noexcept;
    void setLoopEnabled (bool enabled) noexcept;
    // The click on every beat, accented on each bar's first. Only the live outputs
    // hear it: exports render through the Exporter, which has none.
    void setMetronome (bool on) noexcept;
    bool isMetronomeOn() const noexcept;

    bool isPlaying() const noexcept;
    double getBpm() const noexcept;
    double getSampleRate() const noexcept;
    bool isLoopEnabled() const noexcept;
    double getLoopStartBeats() const noexcept;
    double getLoopEndBeats() const noexcept;
    juce::int64 getPositionSamples() const noexcept;
    float getOutputLevel() const noexcept;
    float getMasterLevel() const noexcept;
    double getPlayheadBeats() const noexcept;
    float getTrackLevel (int trackId) const noexcept;

    // Peak meters: the largest level since the previous take, then reset to 0, so a
    // poll at 24-30 Hz still sees a transient that lived in one block. One reader
    // per accumulator: the mixer takes track and master peaks, the toolbar meter
    // the output peak. Lock-free; any thread, normally the message thread.
    // The stereo takes read left and right apart; the mono ones the louder side.
    // Either kind empties both sides.
    struct StereoPeak { float left = 0.0f, right = 0.0f; };
    float takeTrackPeak (int trackId) noexcept;
    float takeMasterPeak() noexcept;
    float takeOutputPeak() noexcept;
    StereoPeak takeTrackPeaks (int trackId) noexcept;
    StereoPeak takeMasterPeaks() noexcept;
    StereoPeak takeOutputPeaks() noexcept;

    // Raises peak to level when level is larger (compare-exchange, no lock). Audio thread.
    static void raisePeak (std::atomic<float>& peak, float level) noexcept;

    SnapshotHolder& getSnapshotHolder() noexcept { return snapshotHolder; }
    juce::AudioDeviceManager& getDeviceManager() noexcept { return deviceManager; }
    bool hasDevice() const;

    // Preview of a buffer already at the device rate (message thread).
    void playPreview (std::shared_ptr<const juce::AudioBuffer<float>> buffer);
    void stopPreview();
    // Whether a preview is still playing (message thread).
    bool isPreviewing() const noexcept;

    // Frees the plans and previews the callback has let go of (message thread).
    // Runs on every publish and on a timer; callable any time.
    void collectRetired();

    // Broadcast (asynchronously, on the message thread) when prepare() sets a
    // new sample rate: plans built at the old rate must be rebuilt.
    juce::ChangeBroadcaster& getSampleRateChanges() noexcept { return sampleRateChanges; }

    // What audioDeviceAboutToStart does, without a device: also clears every
    // track's processing state. Message thread, not while a device runs.
    void prepare (double newSampleRate, int maxBlockSize);

    // The real-time path: renders numSamples frames into the outputs (null channels
    // allowed). Blocks longer than the prepared size are split. Audio thread.
    void renderBlock (float* const* outputs, int numOutputChannels, int numSamples) noexcept;
    // The same with the device's inputs, which the recorder takes while playing.
    void renderBlock (const float* const* inputs, int numInputChannels,
                      float* const* outputs, int numOutputChannels, int numSamples) noexcept;

    // Recording: the recorder takes the inputs of every block played from its start
    // to its stop. The round trip it compensates is the device's input plus output
    // latency, set again whenever a device starts; setRecordLatency overrides it.
    AudioRecorder& getRecorder() noexcept { return recorder; }
    void setRecordLatency (int samples) noexcept { recordLatency.store (juce::jmax (0, samples)); }
    int getRecordLatency() const noexcept { return recordLatency.load(); }

    // juce::AudioIODeviceCallback
    void audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                           float* const* outputChannelData, int numOutputChannels,
                                           int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override {}

    // Loop wrap applied between blocks: where the next block starts.
    static juce::int64 wrapPosition (juce::int64 newPos, juce::int64 loopStart, juce::int64 loopEnd) noexcept;

    // Adds the part of a clip that falls into [blockStart, blockStart + numSamples) to
    // the first two channels of dest (a mono sample feeds both). Playback, export and
    // bounce all mix through here. Audio thread safe.
    static void mixClipInto (const ScheduledClip& clip, juce::AudioBuffer<float>& dest,
                             juce::int64 blockStart, int numSamples) noexcept;

    static constexpr int metronomeBeatsPerBar = 4;
    static constexpr double clickSeconds = 0.03;
    static constexpr float clickGain = 0.35f, accentGain = 0.6f;

    // Adds the clicks that sound in [blockStart, blockStart + numSamples) to the
    // first two outputs: beats start on the frame beatsToSamples rounds to, the
    // downbeat is higher and louder. click and accent are the prepared sounds. Audio thread safe.
    static void addClicks (const juce::AudioBuffer<float>& click, const juce::AudioBuffer<float>& accent,
                           float* const* outputs, int numOutputChannels, int offset,
                           juce::int64 blockStart, int numSamples, double sampleRate, double bpm) noexcept;

private:
    // A preview as the callback plays it: the buffer and how far it has got.
    struct Preview
    {
        std::shared_ptr<const juce::AudioBuffer<float>> buffer;
        mutable std::atomic<juce::int64> position { 0 };   // advanced by the callback
    };

    void renderChunk (const PlayingPlan* plan, const Preview* preview,
                      const float* const* inputs, int numInputChannels,
                      float* const* outputs, int numOutputChannels, int offset, int numSamples) noexcept;

    struct Collector : private juce::Timer
    {
        explicit Collector (AudioEngine& e);
        ~Collector() override;
        void timerCallback() override { engine.collectRetired(); }
        AudioEngine& engine;
    };

    juce::AudioDeviceManager deviceManager;
    SnapshotHolder snapshotHolder;
    Handover<Preview> previews;
    juce::ChangeBroadcaster sampleRateChanges;

    std::atomic<bool> playing { false };
    std::atomic<double> bpm { 120.0 };
    std::atomic<double> sampleRate { defaultSampleRate };
    std::atomic<juce::int64> positionSamples { 0 };
    std::atomic<float> masterLevel { 0.0f };
    std::atomic<bool> loopEnabled { false };
    std::atomic<double> loopStartBeats { 0.0 };
    std::atomic<double> loopEndBeats { 0.0 };
    std::atomic<bool> metronomeOn { false };
    std::atomic<int> recordLatency { 0 };
    AudioRecorder recorder;

    juce::AudioBuffer<float> masterBuffer;
    juce::AudioBuffer<float> trackBuffer;
    juce::AudioBuffer<float> clickSound, accentSound;   // one channel each, made in prepare()
    int preparedBlockSize = 0;
    TrackProcessor masterProcessor;
    std::array<std::atomic<float>, maxTracks> trackLevels;
    std::array<std::atomic<int>, maxTracks> trackIds;       // per slot, for the meters
    // Left and right, since the last take.
    struct PeakPair
    {
        std::atomic<float> side[2] { { 0.0f }, { 0.0f } };
        void store (float left, float right) noexcept { side[0].store (left); side[1].store (right); }
        StereoPeak take() noexcept { return { side[0].exchange (0.0f), side[1].exchange (0.0f) }; }
    };
    std::array<PeakPair, maxTracks> trackPeaks;   // per slot
    PeakPair masterPeak;
    PeakPair outputPeak;
    static_assert (std::atomic<float>::is_always_lock_free, "peak meters must be lock-free");

    bool deviceOpened = false;
    std::unique_ptr<Collector> collector;   // only where a message loop exists

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioEngine)
};
