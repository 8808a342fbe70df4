#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <atomic>
#include <memory>
#include <vector>

// Records device inputs into WAV files. The audio thread only copies input
// frames into a preallocated lock-free FIFO (capture()); a background writer
// thread drains it into the files. Everything is allocated and every file opened
// in start(), on the message thread, before the callback can see the session.
//
// Alignment: the first `latency` frames of each take are dropped, so frame 0 of
// a file is what the input heard while the playhead was at the take's start
// (the device's input plus output latency is the round trip of a click).
class AudioRecorder
{
public:
    static constexpr double fifoSeconds = 4.0;   // what the writer may lag behind

    struct Input
    {
        int trackId = -1;
        int firstChannel = 0;     // device input channel
        int numChannels = 1;      // 1 or 2
        juce::File file;          // WAV written here
    };

    struct Take
    {
        int trackId = -1;
        juce::File file;
        juce::int64 startPosition = 0;   // timeline frame of the file's first frame
        juce::int64 frames = 0;          // frames written
    };

    struct Result
    {
        std::vector<Take> takes;
        juce::int64 droppedFrames = 0;   // lost to a full FIFO (disk too slow)
        juce::String error;
    };

    AudioRecorder();
    ~AudioRecorder();

    // Message thread. Opens every file and starts the writer; false (with a reason)
    // when a file cannot be written, leaving nothing behind.
    bool start (const std::vector<Input>& inputs, double sampleRate, int latencySamples, juce::String& error);
    // Message thread. Stops capturing, writes what the FIFO still holds and closes
    // the files. Empty takes when nothing was recording.
    Result stop();

    bool isRecording() const noexcept { return live.load() != nullptr; }
    // Frames lost so far in this take; any thread.
    juce::int64 getDroppedFrames() const noexcept;

    // Audio thread: the inputs of one block that plays from timeline frame
    // `position`. Never allocates, locks or touches a file.
    void capture (const float* const* inputs, int numInputs, int numSamples, juce::int64 position) noexcept;

    // Test hook: a writer that takes this long over each chunk, as a slow disk would.
    void setWriterDelayForTests (int milliseconds) noexcept { writerDelayMs.store (milliseconds); }

private:
    struct Session;
    class Writer;

    std::unique_ptr<Session> session;
    std::unique_ptr<Writer> writer;
    std::atomic<Session*> live { nullptr };
    std::atomic<bool> capturing { false };   // the callback is inside capture()
    std::atomic<int> writerDelayMs { 0 };

    JUCE_DECLARE_NON_COPYABLE (AudioRecorder)
};
