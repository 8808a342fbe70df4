#include "engine/AudioEngine.h"
#include "EngineTestUtils.h"
#include <gtest/gtest.h>

using namespace EngineTestUtils;

namespace
{
    // An engine without a device, driven block by block like the device would.
    struct OfflineEngine
    {
        AudioEngine engine { false };
        juce::AudioBuffer<float> out { 2, 256 };

        void publish (std::shared_ptr<EngineSnapshot> snap) { engine.getSnapshotHolder().publish (std::move (snap)); }

        // Renders `blocks` blocks of n frames and returns them joined.
        juce::AudioBuffer<float> render (int blocks, int n = 256)
        {
            juce::AudioBuffer<float> all (2, blocks * n);
            out.setSize (2, n);
            for (int b = 0; b < blocks; ++b)
            {
                engine.renderBlock (out.getArrayOfWritePointers(), 2, n);
                for (int ch = 0; ch < 2; ++ch)
                    all.copyFrom (ch, b * n, out, ch, 0, n);
            }
            return all;
        }
    };

    // One track with default (centred) strips: output = clip x 0.7071 (track) x 0.7071 (master).
    std::shared_ptr<EngineSnapshot> oneClip (const ScheduledClip& clip, int trackId = 7)
    {
        auto snap = std::make_shared<EngineSnapshot>();
        SnapshotTrack t;
        t.trackId = trackId;
        t.clips.push_back (clip);
        snap->tracks.push_back (t);
        return snap;
    }

    constexpr float centre = 0.70710678f;
    constexpr float centreTwice = centre * centre;   // track pan and master pan
}

// The mixer's own path (playback, export and bounce all go through it): which
// source frame every timeline frame of a clip plays.
TEST (AudioEngine, MixesLoopedReversedAndPhasedSegmentsAtTheirTimelinePosition)
{
    auto sample = rampSample (100);
    struct Case { const char* what; bool loop, reverse; juce::int64 srcOffset, srcLen, phase; std::vector<float> expected; };
    const Case cases[] = {
        { "offset 10, segment 4", true, false, 10, 4, 0, { 10, 11, 12, 13, 10, 11, 12, 13, 10, 11 } },
        { "each repetition backwards", true, true, 10, 4, 0, { 13, 12, 11, 10, 13, 12, 11, 10, 13, 12 } },
        { "one-shot: once, then silence", false, false, 10, 4, 0, { 10, 11, 12, 13, 0, 0, 0, 0, 0, 0 } },
        { "one-shot reversed", false, true, 10, 4, 0, { 13, 12, 11, 10, 0, 0, 0, 0, 0, 0 } },
        { "open segment runs to the end", true, false, 96, 0, 0, { 96, 97, 98, 99, 96, 97, 98, 99, 96, 97 } },
        { "segment longer than the audio is cut", true, false, 97, 50, 0, { 97, 98, 99, 97, 98, 99, 97, 98, 99, 97 } },
        { "offset at the last frame", true, false, 99, 0, 0, { 99, 99, 99, 99, 99, 99, 99, 99, 99, 99 } },
        { "offset past the end is silence", true, false, 500, 0, 0, { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 } },
        { "offset at the end is silence", false, false, 100, 4, 0, { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 } },
        { "loop starting part way in", true, false, 10, 4, 2, { 12, 13, 10, 11, 12, 13, 10, 11, 12, 13 } },
        { "phase beyond one pass wraps", true, false, 10, 4, 9, { 11, 12, 13, 10, 11, 12, 13, 10, 11, 12 } },
        { "phase of a reversed loop", true, true, 10, 4, 2, { 11, 10, 13, 12, 11, 10, 13, 12, 11, 10 } },
        { "one-shot part way in", false, false, 10, 4, 2, { 12, 13, 0, 0, 0, 0, 0, 0, 0, 0 } },
        { "one-shot before its segment", false, false, 10, 4, -2, { 0, 0, 10, 11, 12, 13, 0, 0, 0, 0 } },
        { "one-shot past its segment", false, false, 10, 4, 6, { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ScheduledClip clip;
        clip.sample = sample;
        clip.start = 300;   // crosses the block boundary at 256 in a later block
        clip.length = 10;
        clip.loop = c.loop;
        clip.reverse = c.reverse;
        clip.srcOffset = c.srcOffset;
        clip.srcLen = c.srcLen;
        clip.phase = c.phase;

        juce::AudioBuffer<float> dest (2, 64);
        dest.clear();
        AudioEngine::mixClipInto (clip, dest, 290, 64);
        for (int i = 0; i < 10; ++i)
        {
            EXPECT_FLOAT_EQ (dest.getSample (0, 10 + i), c.expected[(size_t) i]) << "frame " << i;
            EXPECT_FLOAT_EQ (dest.getSample (1, 10 + i), -c.expected[(size_t) i]);
        }
        EXPECT_EQ (dest.getSample (0, 9), 0.0f);
        EXPECT_EQ (dest.getSample (0, 20), 0.0f);
    }

    // A clip that starts before the block, or before the timeline, plays on from
    // where it has got to: its head is cut, never moved.
    for (const juce::int64 blockStart : { (juce::int64) 0, (juce::int64) 1000 })
    {
        ScheduledClip clip;
        clip.sample = sample;
        clip.start = blockStart - 5;
        clip.length = 10;
        clip.loop = false;
        juce::AudioBuffer<float> dest (2, 8);
        dest.clear();
        AudioEngine::mixClipInto (clip, dest, blockStart, 8);
        for (int i = 0; i < 5; ++i)
            EXPECT_FLOAT_EQ (dest.getSample (0, i), (float) (5 + i)) << "block at " << blockStart;
        EXPECT_EQ (dest.getSample (0, 5), 0.0f);
    }
}

TEST (AudioEngine, ClipSpanningBlocksIsContinuousAndMonoFeedsBothChannels)
{
    // Starts after the processors' 20 ms fade-in, so samples can be read back exactly.
    OfflineEngine e;
    ScheduledClip clip;
    clip.sample = rampSample (1000, 1);
    clip.start = 2000;
    clip.length = 600;
    e.publish (oneClip (clip));
    e.engine.play();
    const auto out = e.render (12);

    // Timeline sample p carries source frame p - start, across block edges (2048, 2304, 2560).
    for (int p : { 2000, 2001, 2047, 2048, 2303, 2304, 2559, 2560, 2599 })
    {
        EXPECT_NEAR (out.getSample (0, p), (float) (p - 2000) * centreTwice, 1.0e-3f) << p;
        EXPECT_NEAR (out.getSample (1, p), out.getSample (0, p), 1.0e-4f) << p;
    }
    EXPECT_EQ (out.getSample (0, 1999), 0.0f);
    EXPECT_EQ (out.getSample (0, 2600), 0.0f);
}

TEST (AudioEngine, LoopWrapsBetweenBlocksKeepingTheOvershoot)
{
    EXPECT_EQ (AudioEngine::wrapPosition (176500, 88200, 176400), 88300);
    EXPECT_EQ (AudioEngine::wrapPosition (176400, 88200, 176400), 88200);
    EXPECT_EQ (AudioEngine::wrapPosition (176399, 88200, 176400), 176399);
    EXPECT_EQ (AudioEngine::wrapPosition (176500, 176400, 88200), 176500);   // empty region: no wrap

    OfflineEngine e;
    e.engine.setBpm (120.0);
    e.engine.setLoop (true, 4.0, 8.0);   // samples 88200 .. 176400
    e.engine.seekSamples (176400 + 100 - 256);
    e.engine.play();
    e.render (1);
    EXPECT_EQ (e.engine.getPositionSamples(), 88300);
    e.render (1);
    EXPECT_EQ (e.engine.getPositionSamples(), 88556);
    EXPECT_NEAR (e.engine.getPlayheadBeats(), 88556.0 / 44100.0 * 2.0, 1.0e-9);
}

TEST (AudioEngine, TransportAndLoopSettings)
{
    AudioEngine engine (false);
    EXPECT_FALSE (engine.hasDevice());
    EXPECT_DOUBLE_EQ (engine.getSampleRate(), 44100.0);

    engine.setLoop (true, 8.0, 4.0);
    EXPECT_FALSE (engine.isLoopEnabled());
    engine.setLoopEnabled (true);
    EXPECT_FALSE (engine.isLoopEnabled());

    engine.setLoop (true, -2.0, 4.0);
    EXPECT_TRUE (engine.isLoopEnabled());
    EXPECT_DOUBLE_EQ (engine.getLoopStartBeats(), 0.0);
    engine.setLoopEnabled (false);
    EXPECT_FALSE (engine.isLoopEnabled());
    engine.setLoopEnabled (true);
    EXPECT_TRUE (engine.isLoopEnabled());

    engine.seekSamples (-10);
    EXPECT_EQ (engine.getPositionSamples(), 0);

    juce::AudioBuffer<float> out (2, 256);
    engine.play();
    engine.renderBlock (out.getArrayOfWritePointers(), 2, 256);
    EXPECT_EQ (engine.getPositionSamples(), 256);
    engine.pause();
    engine.renderBlock (out.getArrayOfWritePointers(), 2, 256);
    EXPECT_EQ (engine.getPositionSamples(), 256);
    engine.stop();
    EXPECT_EQ (engine.getPositionSamples(), 0);
    EXPECT_FALSE (engine.isPlaying());
}

TEST (AudioEngine, StoppedTransportLetsDelayTailsRingAndMeters)
{
    OfflineEngine e;
    auto snap = std::make_shared<EngineSnapshot>();
    SnapshotTrack t;
    t.trackId = 3;
    ScheduledClip clip;
    clip.sample = makeSample (constant (2, 2000, 0.5f));
    clip.start = 0;
    clip.length = 2000;
    t.clips.push_back (clip);
    FxSpec delay;
    delay.type = FxSpec::delay;
    delay.p0 = 50.0f;    // 2205 samples
    delay.p1 = 0.5f;
    delay.p2 = 0.5f;
    t.strip.fx.push_back (delay);
    snap->tracks.push_back (t);
    e.publish (snap);

    e.engine.play();
    e.render (8);
    EXPECT_GT (e.engine.getTrackLevel (3), 0.0f);
    EXPECT_EQ (e.engine.getTrackLevel (99), 0.0f);
    e.engine.pause();

    // The clip still lies under the playhead, yet nothing new is mixed: only the echo sounds.
    const auto tail = e.render (20);
    EXPECT_GT (tail.getMagnitude (0, 0, tail.getNumSamples()), 0.05f);
    EXPECT_GT (e.engine.getMasterLevel(), 0.0f);
    EXPECT_EQ (e.engine.getOutputLevel(), e.engine.getMasterLevel());

    // Without a delay the stopped track falls silent.
    OfflineEngine dry;
    auto drySnap = std::make_shared<EngineSnapshot> (*snap);
    drySnap->tracks[0].strip.fx.clear();
    dry.publish (drySnap);
    dry.render (4);
    EXPECT_EQ (dry.engine.getMasterLevel(), 0.0f);
    EXPECT_EQ (dry.engine.getTrackLevel (3), 0.0f);
}

TEST (AudioEngine, PlaysAtMostSixtyFourTracks)
{
    OfflineEngine e;
    auto snap = std::make_shared<EngineSnapshot>();
    for (int i = 0; i < 70; ++i)
    {
        SnapshotTrack t;
        t.trackId = 100 + i;
        ScheduledClip clip;
        clip.sample = makeSample (constant (1, 4096, 0.01f));
        clip.length = 4096;
        t.clips.push_back (clip);
        snap->tracks.push_back (t);
    }
    e.publish (snap);
    e.engine.play();
    e.render (4);
    EXPECT_GT (e.engine.getTrackLevel (163), 0.0f);
    EXPECT_EQ (e.engine.getTrackLevel (164), 0.0f);
    EXPECT_EQ (e.engine.getTrackLevel (169), 0.0f);

    // A smaller plan frees the slots it no longer uses.
    auto small = std::make_shared<EngineSnapshot>();
    small->tracks.push_back (snap->tracks[0]);
    e.publish (small);
    e.render (1);
    EXPECT_GT (e.engine.getTrackLevel (100), 0.0f);
    EXPECT_EQ (e.engine.getTrackLevel (101), 0.0f);
}

TEST (AudioEngine, PreviewPlaysOnceOutsideTheMeter)
{
    OfflineEngine e;
    e.engine.playPreview (nullptr);
    e.engine.playPreview (std::make_shared<const juce::AudioBuffer<float>>());
    EXPECT_FALSE (e.engine.isPreviewing());

    auto preview = std::make_shared<const juce::AudioBuffer<float>> (constant (1, 300, 0.5f));
    e.engine.playPreview (preview);
    EXPECT_TRUE (e.engine.isPreviewing());

    const auto out = e.render (3);
    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_FLOAT_EQ (out.getSample (ch, 0), 0.45f);
        EXPECT_FLOAT_EQ (out.getSample (ch, 299), 0.45f);
        EXPECT_EQ (out.getSample (ch, 300), 0.0f);
    }
    EXPECT_EQ (e.engine.getMasterLevel(), 0.0f);
    EXPECT_FALSE (e.engine.isPreviewing());

    e.engine.playPreview (preview);
    e.engine.stopPreview();
    EXPECT_FALSE (e.engine.isPreviewing());
    EXPECT_EQ (e.render (1).getMagnitude (0, 256), 0.0f);
}

TEST (AudioEngine, LongDeviceBlocksAreSplitNotOverrun)
{
    OfflineEngine e;
    ScheduledClip clip;
    clip.sample = makeSample (constant (2, 5000, 0.25f));
    clip.length = 5000;
    e.publish (oneClip (clip));
    e.engine.play();
    e.render (4);   // let the gain ramps settle

    const auto out = e.render (1, 1000);   // prepared for 256
    EXPECT_EQ (e.engine.getPositionSamples(), 2024);
    for (int i : { 0, 255, 256, 999 })
        EXPECT_NEAR (out.getSample (0, i), 0.25f * centreTwice, 1.0e-4f) << i;
}

TEST (AudioEngine, AutomationIsReadOnceAtTheStartOfEachBlock)
{
    OfflineEngine e;
    ScheduledClip clip;
    clip.sample = makeSample (constant (2, 44100, 0.5f));
    clip.length = 44100;
    auto snap = oneClip (clip);
    // Gain 0 up to sample 4096, then a jump to 2.
    snap->tracks[0].lanes.push_back ({ 0, { { 0, 0.0f }, { 4096, 0.0f }, { 4097, 2.0f } } });
    e.publish (snap);
    e.engine.play();

    const auto out = e.render (32);   // blocks start at multiples of 256
    EXPECT_EQ (out.getMagnitude (0, 0, 4096 + 256), 0.0f);   // block 4096 was read at its first sample: still 0
    // From block 4352 the target is 2: after the 20 ms ramp, 0.5 x 2 x 0.7071 x 0.7071.
    EXPECT_NEAR (out.getSample (0, 4352 + 1000), 0.5f, 1.0e-3f);
    EXPECT_GT (out.getSample (0, 4352 + 100), 0.0f);
    EXPECT_LT (out.getSample (0, 4352 + 100), 0.1f);   // ramping, not jumping
}

// A plan the callback still held when it was replaced is freed by the engine's
// periodic collect on the message thread, with no further publish.
TEST (AudioEngine, PlansTheCallbackLetGoOfAreFreedWithoutAnotherPublish)
{
    OfflineEngine e;
    auto first = std::make_shared<EngineSnapshot>();
    std::weak_ptr<EngineSnapshot> watch = first;
    e.publish (std::move (first));

    // Stands in for a callback that is still running.
    auto& handover = e.engine.getSnapshotHolder().handover();
    ASSERT_NE (handover.acquire(), nullptr);
    e.publish (std::make_shared<EngineSnapshot>());
    e.publish (std::make_shared<EngineSnapshot>());
    EXPECT_FALSE (watch.expired());
    handover.release();

    juce::MessageManager::getInstance()->runDispatchLoopUntil (AudioEngine::collectIntervalMs * 3);
    EXPECT_TRUE (watch.expired());
    EXPECT_EQ (e.engine.getSnapshotHolder().numRetired(), 0u);
}

// The click: on each beat's first frame, the bar's first beat louder, nothing between
// beats, nothing while stopped or switched off.
TEST (AudioEngine, MetronomeClicksOnBeatsWithAnAccentedDownbeat)
{
    OfflineEngine e;   // 44100 Hz, 120 bpm: a beat every 22050 frames
    e.engine.setBpm (120.0);
    const int beat = 22050, clickLen = (int) std::lround (AudioEngine::clickSeconds * 44100.0);

    auto peakIn = [] (const juce::AudioBuffer<float>& b, int from, int to)
    {
        float p = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = from; i < to; ++i)
                p = juce::jmax (p, std::abs (b.getSample (ch, i)));
        return p;
    };

    e.engine.play();
    auto silent = e.render (20);
    EXPECT_EQ (peakIn (silent, 0, silent.getNumSamples()), 0.0f) << "off by default";

    e.engine.setMetronome (true);
    e.engine.seekSamples (0);
    const int blocks = (5 * beat) / 256 + 1;
    auto out = e.render (blocks);

    for (int b = 0; b < 5; ++b)
    {
        const int start = b * beat;
        EXPECT_EQ (out.getSample (0, start), 0.0f) << "a click starts from silence, beat " << b;
        EXPECT_GT (peakIn (out, start, start + 100), 0.05f) << "beat " << b;
        if (start > 0)
            EXPECT_EQ (peakIn (out, start - beat + clickLen, start), 0.0f) << "between beats " << b - 1 << " and " << b;
    }
    EXPECT_GT (peakIn (out, 0, clickLen), 1.4f * peakIn (out, beat, beat + clickLen)) << "downbeat accented";
    EXPECT_GT (peakIn (out, 4 * beat, 4 * beat + clickLen), 1.4f * peakIn (out, 3 * beat, 3 * beat + clickLen))
        << "the next bar's first beat is accented again";

    // A click that began in one block rings on into the next, whatever the block size.
    e.engine.seekSamples (beat - 7);
    auto split = e.render (1, 64);
    EXPECT_GT (peakIn (split, 7, 64), 0.0f);
    for (int i = 7; i < 64; ++i)
        EXPECT_FLOAT_EQ (split.getSample (0, i), out.getSample (0, beat + i - 7));

    e.engine.pause();
    auto paused = e.render (200);
    EXPECT_EQ (peakIn (paused, 0, paused.getNumSamples()), 0.0f) << "silent while stopped";
    EXPECT_TRUE (e.engine.isMetronomeOn());
}
