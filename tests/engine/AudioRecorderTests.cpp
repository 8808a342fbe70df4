#include "engine/AudioEngine.h"
#include "EngineTestUtils.h"
#include <gtest/gtest.h>

using namespace EngineTestUtils;

namespace
{
    juce::AudioBuffer<float> readWav (const juce::File& file, double* rate = nullptr)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        if (reader == nullptr)
            return {};
        if (rate != nullptr)
            *rate = reader->sampleRate;
        juce::AudioBuffer<float> b ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&b, 0, b.getNumSamples(), 0, true, true);
        return b;
    }

    // Input channel c at absolute input frame i: distinct per channel and frame,
    // inside what 24 bits hold exactly enough to tell neighbours apart.
    float inputValue (int channel, juce::int64 frame)
    {
        return (float) (((frame * 7 + channel * 3001) % 2000) - 1000) / 2048.0f;
    }

    // Feeds `frames` input frames on `channels` device inputs through the device
    // callback in blocks of blockSize, as a device would.
    void feed (AudioEngine& engine, int channels, juce::int64 fromFrame, int frames, int blockSize)
    {
        juce::AudioBuffer<float> in (channels, blockSize), out (2, blockSize);
        const juce::AudioIODeviceCallbackContext context {};
        for (int done = 0; done < frames; done += blockSize)
        {
            const int n = juce::jmin (blockSize, frames - done);
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < n; ++i)
                    in.setSample (ch, i, inputValue (ch, fromFrame + done + i));
            engine.audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), channels,
                                                     out.getArrayOfWritePointers(), 2, n, context);
        }
    }
}

// Through the real callback: each take holds its inputs from the record start,
// shifted by the round-trip latency, and starts where the playhead was.
TEST (AudioRecorder, TakesEqualTheInputsShiftedByTheLatency)
{
    TempDir temp;
    AudioEngine engine (false);
    engine.setRecordLatency (300);
    engine.seekSamples (44100);
    engine.play();

    const std::vector<AudioRecorder::Input> inputs {
        { 1, 0, 2, temp.file ("Takes/stereo.wav") },   // a stereo pair
        { 2, 3, 1, temp.file ("Takes/mono.wav") },     // one mono input
        { 3, 9, 1, temp.file ("Takes/absent.wav") },   // a channel the device does not have: silence
    };
    juce::String error;
    ASSERT_TRUE (engine.getRecorder().start (inputs, 44100.0, engine.getRecordLatency(), error)) << error;
    EXPECT_TRUE (engine.getRecorder().isRecording());

    const int total = 30000;
    feed (engine, 4, 0, total, 256);
    feed (engine, 4, total, 1000, 1000);   // a long device block, split by the engine
    const auto result = engine.getRecorder().stop();
    EXPECT_FALSE (engine.getRecorder().isRecording());

    ASSERT_EQ (result.takes.size(), 3u);
    EXPECT_EQ (result.droppedFrames, 0);
    EXPECT_TRUE (result.error.isEmpty());
    const int expectedFrames = total + 1000 - 300;

    struct Check { size_t take; int channels; int firstInput; };
    for (const Check c : { Check { 0, 2, 0 }, Check { 1, 1, 3 } })
    {
        const auto& take = result.takes[c.take];
        EXPECT_EQ (take.trackId, inputs[c.take].trackId);
        EXPECT_EQ (take.startPosition, 44100) << "the playhead when recording began";
        EXPECT_EQ (take.frames, expectedFrames);
        double rate = 0.0;
        const auto audio = readWav (take.file, &rate);
        EXPECT_EQ (rate, 44100.0);
        ASSERT_EQ (audio.getNumChannels(), c.channels);
        ASSERT_EQ (audio.getNumSamples(), expectedFrames);
        int mismatches = 0;
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < expectedFrames; ++i)
                if (std::abs (audio.getSample (ch, i) - inputValue (c.firstInput + ch, i + 300)) > 1.0e-6f)
                    ++mismatches;
        EXPECT_EQ (mismatches, 0) << "take " << c.take;
    }
    const auto absent = readWav (result.takes[2].file);
    ASSERT_EQ (absent.getNumSamples(), expectedFrames);
    EXPECT_EQ (absent.getMagnitude (0, 0, expectedFrames), 0.0f);

    // Stopped, the callback takes nothing more, and a second stop has nothing to give.
    feed (engine, 4, 0, 2048, 256);
    EXPECT_TRUE (engine.getRecorder().stop().takes.empty());
}

// Paused, the playhead does not move, so nothing is taken either; a file that
// cannot be written refuses the start and leaves no other file behind.
TEST (AudioRecorder, PausedTakesNothingAndAnUnwritableFileRefuses)
{
    TempDir temp;
    AudioEngine engine (false);
    juce::String error;
    ASSERT_TRUE (engine.getRecorder().start ({ { 1, 0, 1, temp.file ("a.wav") } }, 44100.0, 0, error));
    feed (engine, 1, 0, 4096, 256);
    engine.play();
    feed (engine, 1, 0, 512, 256);
    auto result = engine.getRecorder().stop();
    ASSERT_EQ (result.takes.size(), 1u);
    EXPECT_EQ (result.takes[0].frames, 512);

    ASSERT_TRUE (temp.file ("blocked").replaceWithText ("a file where a folder should be"));
    EXPECT_FALSE (engine.getRecorder().start ({ { 1, 0, 1, temp.file ("b.wav") },
                                               { 2, 0, 1, temp.file ("blocked/c.wav") } }, 44100.0, 0, error));
    EXPECT_TRUE (error.contains ("blocked")) << error;
    EXPECT_FALSE (temp.file ("b.wav").exists());
    EXPECT_FALSE (engine.getRecorder().isRecording());
}

// A writer slower than the input: the FIFO fills, the callback never waits, the
// loss is reported, and everything that was written stays.
TEST (AudioRecorder, AnOverrunIsReportedAndKeepsWhatWasWritten)
{
    TempDir temp;
    AudioEngine engine (false);
    engine.play();
    auto& recorder = engine.getRecorder();
    recorder.setWriterDelayForTests (200);
    juce::String error;
    ASSERT_TRUE (recorder.start ({ { 1, 0, 1, temp.file ("slow.wav") } }, 44100.0, 0, error));

    const int total = (int) ((AudioRecorder::fifoSeconds + 2.0) * 44100.0);
    feed (engine, 1, 0, total, 512);
    EXPECT_GT (recorder.getDroppedFrames(), 0);
    const auto result = recorder.stop();

    EXPECT_GT (result.droppedFrames, 44100);
    EXPECT_TRUE (result.error.contains ("not recorded")) << result.error;
    ASSERT_EQ (result.takes.size(), 1u);
    EXPECT_EQ (result.takes[0].frames + result.droppedFrames, total);
    const auto audio = readWav (result.takes[0].file);
    ASSERT_EQ (audio.getNumSamples(), result.takes[0].frames);
    // The start of the take is intact.
    for (int i = 0; i < 44100; i += 97)
        ASSERT_NEAR (audio.getSample (0, i), inputValue (0, i), 1.0e-6f) << i;
}

// An armed, monitored track plays its input through its strip, playing or not:
// a mono input on both sides, a pair side by side; other tracks hear nothing.
TEST (AudioRecorder, MonitoredInputsPlayThroughTheirTrack)
{
    constexpr float centreTwice = 0.5f;   // track pan and master pan, each at the centre
    struct Case { const char* what; int channel, channels; float left, right; };
    const Case cases[] {
        { "not monitored", -1, 1, 0.0f, 0.0f },
        { "mono input 1", 1, 1, 0.1f, 0.1f },
        { "pair 2 and 3", 2, 2, 0.2f, 0.3f },
        { "a channel the device lacks", 7, 1, 0.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        AudioEngine engine (false);
        auto snap = std::make_shared<EngineSnapshot>();
        SnapshotTrack t;
        t.trackId = 5;
        t.monitorChannel = c.channel;
        t.monitorChannels = c.channels;
        snap->tracks.push_back (t);
        engine.getSnapshotHolder().publish (snap);

        juce::AudioBuffer<float> in (4, 256), out (2, 256);
        for (int ch = 0; ch < 4; ++ch)
            juce::FloatVectorOperations::fill (in.getWritePointer (ch), 0.1f * (float) ch, 256);
        // Stopped, then playing: the smoothers settle over the first blocks.
        for (int block = 0; block < 40; ++block)
        {
            if (block == 20)
                engine.play();
            engine.audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 4, out.getArrayOfWritePointers(), 2, 256, {});
            if (block == 19 || block == 39)
            {
                EXPECT_NEAR (out.getSample (0, 255), c.left * centreTwice, 1.0e-4f) << c.what << ", block " << block;
                EXPECT_NEAR (out.getSample (1, 255), c.right * centreTwice, 1.0e-4f) << c.what << ", block " << block;
            }
        }
    }
}
