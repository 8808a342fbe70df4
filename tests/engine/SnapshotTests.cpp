#include "engine/EngineSnapshot.h"
#include "engine/SnapshotHolder.h"
#include <gtest/gtest.h>
#include <cmath>

namespace
{
    ScheduledClip clipWith (juce::int64 length, juce::int64 fadeIn, juce::int64 fadeOut,
                            juce::int64 xfadeIn, juce::int64 xfadeOut, float gain = 1.0f)
    {
        ScheduledClip c;
        c.length = length;
        c.fadeIn = fadeIn;
        c.fadeOut = fadeOut;
        c.xfadeIn = xfadeIn;
        c.xfadeOut = xfadeOut;
        c.gain = gain;
        return c;
    }
}

TEST (EngineSnapshot, EnvelopeCombinesUserAndOverlapFades)
{
    constexpr float halfPi = juce::MathConstants<float>::halfPi;
    struct Case { ScheduledClip clip; juce::int64 rel; float expected; };
    const Case cases[] = {
        { clipWith (1000, 0, 0, 0, 0, 0.5f), 500, 0.5f },                 // plain gain
        { clipWith (1000, 100, 0, 0, 0), 0, 0.0f },                       // fade-in starts silent
        { clipWith (1000, 100, 0, 0, 0), 25, 0.25f },
        { clipWith (1000, 100, 0, 0, 0), 100, 1.0f },                     // fade-in done
        { clipWith (1000, 0, 100, 0, 0), 950, 0.5f },                     // fade-out halfway
        { clipWith (1000, 0, 100, 0, 0), 1000, 0.0f },                    // end of clip
        { clipWith (1000, 0, 100, 0, 0), 1200, 0.0f },                    // past the end clamps at 0
        { clipWith (1000, 0, 0, 200, 0), 100, std::sin (0.5f * halfPi) }, // equal power in
        { clipWith (1000, 0, 0, 0, 200), 900, std::cos (0.5f * halfPi) }, // equal power out
        { clipWith (1000, 100, 0, 200, 0), 50, 0.5f * std::sin (0.25f * halfPi) }, // both on one edge
        { clipWith (1000, 0, 100, 0, 200, 2.0f), 950, 2.0f * 0.5f * std::cos (0.75f * halfPi) },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (c.clip.envelopeAt (c.rel), c.expected, 1.0e-5f) << "rel " << c.rel;
}

TEST (EngineSnapshot, EqualPowerCrossfadeKeepsPowerAcrossOverlap)
{
    // Two clips overlapping by 1000 samples with the fades the overlap pass sets.
    const auto a = clipWith (3000, 0, 0, 0, 1000);
    const auto b = clipWith (3000, 0, 0, 1000, 0);
    for (juce::int64 t = 0; t <= 1000; t += 50)
    {
        const float ga = a.envelopeAt (2000 + t);
        const float gb = b.envelopeAt (t);
        EXPECT_NEAR (ga * ga + gb * gb, 1.0f, 1.0e-4f) << "t " << t;
    }
}

TEST (EngineSnapshot, DefaultsAndTypeNames)
{
    const MixerStrip strip;
    EXPECT_FLOAT_EQ (strip.low.freq, 120.0f);
    EXPECT_FLOAT_EQ (strip.low.q, 0.7f);
    EXPECT_FLOAT_EQ (strip.mid.freq, 1000.0f);
    EXPECT_FLOAT_EQ (strip.mid.q, 0.9f);
    EXPECT_FLOAT_EQ (strip.high.freq, 8000.0f);
    EXPECT_TRUE (strip.audible);
    EXPECT_EQ (SnapshotTrack().trackId, -1);

    const ScheduledClip clip;
    EXPECT_TRUE (clip.loop);
    EXPECT_FALSE (clip.reverse);
    EXPECT_EQ (clip.sample, nullptr);

    struct Case { const char* name; int type; };
    for (const auto& c : { Case { "filter", 0 }, Case { "delay", 1 }, Case { "reverb", 2 }, Case { "comp", 3 },
                           Case { "Delay", 0 }, Case { "", 0 }, Case { "chorus", 0 } })
        EXPECT_EQ (fxTypeFromString (c.name), c.type) << c.name;
}

TEST (EngineSnapshot, EqBandInequalityIgnoresTinyDifferences)
{
    const EqBand a { 3.0f, 1000.0f, 0.9f };
    EXPECT_FALSE ((a != EqBand { 3.00005f, 1000.00005f, 0.90005f }));
    EXPECT_TRUE ((a != EqBand { 3.001f, 1000.0f, 0.9f }));
    EXPECT_TRUE ((a != EqBand { 3.0f, 1000.01f, 0.9f }));
    EXPECT_TRUE ((a != EqBand { 3.0f, 1000.0f, 0.91f }));
}

TEST (EngineSnapshot, AutomationLaneInterpolatesAndHolds)
{
    AutoLane lane;
    EXPECT_TRUE (std::isnan (lane.sampleAt (0)));

    lane.points = { { 0, 0.0f }, { 100, 1.0f }, { 100, 3.0f }, { 300, 2.0f } };
    struct Case { juce::int64 pos; float expected; };
    for (const auto& c : { Case { -50, 0.0f }, Case { 0, 0.0f }, Case { 50, 0.5f }, Case { 99, 0.99f },
                           Case { 100, 1.0f },     // first point at or after pos wins at a jump
                           Case { 200, 2.5f },     // from the second of the two points at 100
                           Case { 300, 2.0f }, Case { 5000, 2.0f } })
        EXPECT_NEAR (lane.sampleAt (c.pos), c.expected, 1.0e-5f) << "pos " << c.pos;
}

// A replaced plan lives exactly as long as the audio thread holds it: one it is
// not reading goes with the publish that replaces it, the one it reads stays
// through any number of publishes and goes with the first collect after it
// lets go.
TEST (SnapshotHolder, ReplacedPlansLiveWhileTheReaderHoldsThem)
{
    SnapshotHolder holder;
    const EngineSnapshot* initial = holder.get();
    ASSERT_NE (initial, nullptr);
    EXPECT_TRUE (initial->tracks.empty());

    std::vector<std::weak_ptr<const EngineSnapshot>> published;
    std::weak_ptr<const EngineSnapshot> initialWeak = holder.getShared();

    const auto publish = [&] (int numTracks)
    {
        auto snap = std::make_shared<EngineSnapshot>();
        snap->tracks.resize ((size_t) numTracks);
        published.push_back (snap);
        holder.publish (std::move (snap));
    };

    publish (1);
    EXPECT_TRUE (initialWeak.expired()) << "nobody read the initial plan";

    // The reader (here on this thread, as the callback would) takes plan 1 ...
    auto& handover = holder.handover();
    const EngineSnapshot* held = handover.acquire()->snapshot.get();
    EXPECT_EQ (held, published[0].lock().get());

    // ... and keeps it through forty publishes; every other replaced plan goes at once.
    for (int i = 2; i <= 41; ++i)
    {
        publish (i);
        EXPECT_EQ (holder.get()->tracks.size(), (size_t) i);
        EXPECT_FALSE (published[0].expired()) << "the plan being read, after " << i;
        for (size_t j = 1; j + 1 < published.size(); ++j)
            EXPECT_TRUE (published[j].expired()) << "plan " << j + 1 << " after " << i;
        EXPECT_EQ (holder.numRetired(), 1u);
    }
    EXPECT_EQ (held->tracks.size(), 1u);

    handover.release();
    EXPECT_FALSE (published[0].expired()) << "freed on the message thread, not by the reader";
    holder.collect();
    EXPECT_TRUE (published[0].expired());
    EXPECT_EQ (holder.numRetired(), 0u);

    // A reader holding the current plan keeps it, and it is never retired twice.
    EXPECT_EQ (handover.acquire()->snapshot.get(), holder.get());
    publish (42);
    publish (43);
    EXPECT_FALSE (published[40].expired());
    EXPECT_TRUE (published[41].expired());
    handover.release();
    holder.collect();
    EXPECT_TRUE (published[40].expired());
    EXPECT_FALSE (published[42].expired()) << "the current plan";

    holder.publish (nullptr);   // ignored: the audio thread must never see null
    EXPECT_NE (holder.get(), nullptr);
}

// With track processing prepared, each plan carries a processor per track that
// follows the track id from plan to plan, wherever the track sits; a removed
// track's processor goes with the last plan that holds it, and a new or
// returning track gets a fresh one.
TEST (SnapshotHolder, TrackProcessorsFollowTrackIds)
{
    SnapshotHolder holder;
    holder.prepareTracks (44100.0, 256, 4);

    // Publishes a plan of these track ids and returns its processors, by identity
    // only, so the test itself keeps none alive.
    const auto publish = [&holder] (std::vector<int> ids)
    {
        auto snap = std::make_shared<EngineSnapshot>();
        for (int id : ids)
            snap->tracks.emplace_back().trackId = id;
        holder.publish (std::move (snap));
        std::vector<const TrackProcessor*> processors;
        for (const auto& p : holder.getPlaying().processors)
            processors.push_back (p.get());
        return processors;
    };
    const auto watch = [&holder] (size_t slot) { return std::weak_ptr<TrackProcessor> (holder.getPlaying().processors[slot]); };

    const auto first = publish ({ 1, 2, 3 });
    ASSERT_EQ (first.size(), 3u);
    EXPECT_NE (first[0], first[1]);
    EXPECT_NE (first[1], first[2]);
    const auto second = watch (1);

    // Reordered with one removed: the others keep theirs; the removed one goes
    // with its plan, which nobody was reading.
    const auto reordered = publish ({ 3, 1 });
    ASSERT_EQ (reordered.size(), 2u);
    EXPECT_EQ (reordered[0], first[2]);
    EXPECT_EQ (reordered[1], first[0]);
    EXPECT_TRUE (second.expired());

    // Inserted in the middle: a processor of its own, the neighbours unchanged.
    const auto inserted = publish ({ 1, 4, 3 });
    ASSERT_EQ (inserted.size(), 3u);
    EXPECT_EQ (inserted[0], first[0]);
    EXPECT_EQ (inserted[2], first[2]);
    EXPECT_NE (inserted[1], first[0]);
    EXPECT_NE (inserted[1], first[2]);
    const auto fourth = watch (1);

    // The removed track's processor lives while the reader holds a plan with it.
    auto& handover = holder.handover();
    ASSERT_EQ (handover.acquire()->processors.size(), 3u);
    const auto removed = publish ({ 1, 3 });
    EXPECT_EQ (removed[0], first[0]);
    EXPECT_EQ (removed[1], first[2]);
    EXPECT_FALSE (fourth.expired());
    handover.release();
    holder.collect();
    EXPECT_TRUE (fourth.expired());

    // Track 2 comes back (an undone removal): fresh, not another track's.
    const auto restored = publish ({ 1, 2, 3 });
    ASSERT_EQ (restored.size(), 3u);
    EXPECT_NE (restored[1], first[0]);
    EXPECT_NE (restored[1], first[2]);
    EXPECT_NE (restored[1], nullptr);

    // Equal ids each get their own, kept in order; tracks past the limit get none.
    const auto twins = publish ({ 5, 5, 1, 3, 9 });
    ASSERT_EQ (twins.size(), 4u);
    EXPECT_NE (twins[0], twins[1]);
    EXPECT_EQ (twins[2], first[0]);
    const auto twinsAgain = publish ({ 5, 5 });
    ASSERT_EQ (twinsAgain.size(), 2u);
    EXPECT_EQ (twinsAgain[0], twins[0]);
    EXPECT_EQ (twinsAgain[1], twins[1]);

    // The same ids in another project are other tracks.
    auto nextProject = std::make_shared<EngineSnapshot>();
    nextProject->project = 1;
    nextProject->tracks.emplace_back().trackId = 5;
    holder.publish (std::move (nextProject));
    ASSERT_EQ (holder.getPlaying().processors.size(), 1u);
    EXPECT_NE (holder.getPlaying().processors[0].get(), twinsAgain[0]);

    // A holder whose tracks were never prepared carries plans alone.
    SnapshotHolder plain;
    plain.publish (std::make_shared<EngineSnapshot> (*holder.get()));
    EXPECT_TRUE (plain.getPlaying().processors.empty());
}
