// Meters poll at 24-30 Hz, about every 1500-1800 frames, while the engine renders
// blocks of 256: the peak must survive until the next take.
#include "engine/AudioEngine.h"
#include "EngineTestUtils.h"
#include <gtest/gtest.h>

using namespace EngineTestUtils;

namespace
{
    constexpr int block = 256;
    constexpr float spike = 0.8f;
    constexpr float centreTwice = 0.5f;   // centred pan on the track and on the master
    constexpr int settle = 24;            // blocks for the processors' gain ramps to settle

    // Silence with one 10-frame spike at `at`, played from timeline sample 0.
    ScheduledClip spikeClip (int frames, int at)
    {
        juce::AudioBuffer<float> b (1, frames);
        b.clear();
        for (int i = at; i < at + 10; ++i)
            b.setSample (0, i, spike);
        ScheduledClip clip;
        clip.sample = makeSample (std::move (b));
        clip.length = frames;
        clip.loop = false;
        return clip;
    }

    std::shared_ptr<EngineSnapshot> tracks (std::initializer_list<std::pair<int, ScheduledClip>> list)
    {
        auto snap = std::make_shared<EngineSnapshot>();
        for (auto& [id, clip] : list)
        {
            SnapshotTrack t;
            t.trackId = id;
            t.clips.push_back (clip);
            snap->tracks.push_back (t);
        }
        return snap;
    }

    void render (AudioEngine& engine, int blocks)
    {
        juce::AudioBuffer<float> out (2, block);
        for (int i = 0; i < blocks; ++i)
            engine.renderBlock (out.getArrayOfWritePointers(), 2, block);
    }
}

TEST (PeakMeter, TransientBetweenTwoTakesIsKeptUntilTheNextTake)
{
    AudioEngine engine (false);
    engine.getSnapshotHolder().publish (tracks ({ { 5, spikeClip (block * (settle + 8), block * (settle + 2) + 40) },
                                                  { 9, spikeClip (block * (settle + 8), block * (settle + 7)) } }));
    engine.play();
    render (engine, settle);
    engine.takeTrackPeak (5);
    engine.takeMasterPeak();
    engine.takeOutputPeak();

    render (engine, 6);   // the spike of track 5 is in the third block, the next three are silent

    EXPECT_EQ (engine.getTrackLevel (5), 0.0f) << "the last block alone shows nothing";
    EXPECT_EQ (engine.getMasterLevel(), 0.0f);

    EXPECT_NEAR (engine.takeTrackPeak (5), spike * std::sqrt (0.5f), 1.0e-3f);
    EXPECT_NEAR (engine.takeMasterPeak(), spike * centreTwice, 1.0e-3f);
    EXPECT_NEAR (engine.takeOutputPeak(), spike * centreTwice, 1.0e-3f)
        << "the toolbar's accumulator is separate from the mixer's";
    EXPECT_EQ (engine.takeTrackPeak (9), 0.0f);

    // A take resets: nothing new has played since.
    EXPECT_EQ (engine.takeTrackPeak (5), 0.0f);
    EXPECT_EQ (engine.takeMasterPeak(), 0.0f);

    render (engine, 2);   // block 8 holds the spike of track 9
    EXPECT_EQ (engine.takeTrackPeak (5), 0.0f);
    EXPECT_GT (engine.takeTrackPeak (9), 0.5f);
    EXPECT_EQ (engine.takeTrackPeak (1234), 0.0f) << "an id that is not playing";
}

TEST (PeakMeter, SlotTakenOverByAnotherTrackStartsAfresh)
{
    AudioEngine engine (false);
    engine.play();
    engine.getSnapshotHolder().publish (tracks ({ { 1, spikeClip (block * (settle + 4), block * settle) } }));
    render (engine, settle + 1);

    // Track 1 is deleted before the meter read; track 2 now plays in slot 0.
    engine.getSnapshotHolder().publish (tracks ({ { 2, spikeClip (block * (settle + 8), block * (settle + 6)) } }));
    render (engine, 1);

    EXPECT_EQ (engine.takeTrackPeak (2), 0.0f) << "track 2 must not inherit track 1's peak";
    EXPECT_EQ (engine.takeTrackPeak (1), 0.0f);
}
