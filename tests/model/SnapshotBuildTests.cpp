/*
 * Checks how the document becomes the published playback plan. It covers beat-to-frame conversion
 * and crossfades, solo and mute audibility, defaults for missing or damaged properties, and which
 * clips and lanes are left out. It also checks when warped audio is requested from WarpCache and
 * how long those renders are kept. Edits made straight on the tree bypass the model's setters, so
 * those tests call requestPublish and commitChanges to get a new plan. Timing comes from the
 * fixture's 120 bpm at 44100 Hz, where one beat is 22050 frames.
 */
#include "ModelTestSupport.h"
#include "common/TestMessageLoop.h"

using namespace TreeRead;

TEST_F (ModelTest, ClipsConvertToSamplesAndOverlapsGetEqualPowerFades)
{
    const int t = model.addTrack ("Lane 1");
    const int s = librarySample (16.0);

    // Added out of order; the plan lists clips sorted by start.
    model.addClip (t, s, 4.0, 2.0);
    model.addClip (t, s, 0.0, 2.0);
    model.addClip (t, s, 1.0, 2.0);
    model.addClip (t, s, 1.5, 0.25);   // inside the previous one

    // Sorted starts are 0, 1, 1.5 and 4 beats.
    const auto& clips = published().tracks[0].clips;
    ASSERT_EQ (clips.size(), 4u);

    EXPECT_EQ (clips[0].start, 0);
    // 2 beats × 22050 = 44100 frames.
    EXPECT_EQ (clips[0].length, 44100);
    // Clip 1 starts at beat 1 while clip 0 runs to beat 2, so they overlap by 1 beat, 22050
    // frames, which is faded out on one and in on the other.
    EXPECT_EQ (clips[0].xfadeOut, 22050);
    EXPECT_EQ (clips[1].start, 22050);
    EXPECT_EQ (clips[1].xfadeIn, 22050);
    EXPECT_EQ (clips[1].xfadeOut, 5513);   // min(overlap, both lengths) with the clip inside
    EXPECT_EQ (clips[2].xfadeIn, 5513);
    EXPECT_EQ (clips[2].length, 5513);     // 0.25 beat rounds half away from zero
    // Beat 4 is 88200 frames, after clip 0 has ended, so there is no overlap and no fade in.
    EXPECT_EQ (clips[3].start, 88200);
    EXPECT_EQ (clips[3].length, 44100);
    EXPECT_EQ (clips[3].xfadeIn, 0);
}

// While any track is soloed, only soloed tracks that are not muted can be heard.
TEST_F (ModelTest, SoloAndMuteDecideAudibility)
{
    const int a = model.addTrack ("A");
    const int b = model.addTrack ("B");
    const int c = model.addTrack ("C");

    model.setTrackSolo (a, true);
    model.setTrackSolo (b, true);
    model.setTrackMute (b, true);

    const auto& tracks = published().tracks;
    ASSERT_EQ (tracks.size(), 3u);
    EXPECT_TRUE (tracks[0].strip.audible);
    // B is soloed but also muted, and mute wins.
    EXPECT_FALSE (tracks[1].strip.audible);
    // C is neither soloed nor muted, yet it is silenced because other tracks are soloed.
    EXPECT_FALSE (tracks[2].strip.audible);
    EXPECT_EQ (tracks[2].trackId, c);
    EXPECT_TRUE (published().master.audible);
}

// A missing strip property falls back to its default, but a clip with no gain property plays at
// zero gain.
TEST_F (ModelTest, AbsentGainPlaysSilentWhileAbsentMixPropertiesUseDefaults)
{
    const int t = model.addTrack ("Lane 1");
    const int c = model.addClip (t, librarySample (4.0), 0.0, 4.0);

    auto track = model.findTrack (t);
    // Removed with a null undo manager, so there is no step and no automatic republish.
    for (auto id : { IDs::vol, IDs::pan, IDs::eqMidFreq, IDs::eqMidQ })
        track.removeProperty (id, nullptr);
    model.findClip (c).removeProperty (IDs::gain, nullptr);
    // The tree was changed behind the model's setters, so a publish is requested and committed by
    // hand.
    model.requestPublish();
    model.commitChanges();

    const auto& tr = published().tracks[0];
    EXPECT_FLOAT_EQ (tr.strip.gain, 1.0f);
    EXPECT_FLOAT_EQ (tr.strip.pan, 0.0f);
    EXPECT_FLOAT_EQ (tr.strip.mid.freq, 1000.0f);
    EXPECT_FLOAT_EQ (tr.strip.mid.q, 0.9f);
    // The low band's Q was never removed, so this checks its default is 0.7.
    EXPECT_FLOAT_EQ (tr.strip.low.q, 0.7f);
    ASSERT_EQ (tr.clips.size(), 1u);
    EXPECT_FLOAT_EQ (tr.clips[0].gain, 0.0f);
}

// A clip whose sample id 9999 is not in the store is left out of the plan, and so is a lane whose
// target is not recognised.
TEST_F (ModelTest, ClipsWithoutAudioAndUnknownLanesAreLeftOut)
{
    const int t = model.addTrack ("Lane 1");
    model.addClip (t, 9999, 0.0, 4.0);
    model.addAutomationPoint (t, "gain", 0.0, 1.0);

    // A lane aimed at "volume" is added straight into the track's automation node next to the
    // valid gain lane.
    juce::ValueTree lane (IDs::LANE);
    lane.setProperty (IDs::target, "volume", nullptr);
    juce::ValueTree point (IDs::POINT);
    point.setProperty (IDs::atBeat, 1.0, nullptr);
    lane.appendChild (point, nullptr);
    model.findTrack (t).getChildWithName (IDs::AUTOMATION).appendChild (lane, nullptr);
    model.requestPublish();
    model.commitChanges();

    const auto& tr = published().tracks[0];
    EXPECT_TRUE (tr.clips.empty());
    ASSERT_EQ (tr.lanes.size(), 1u);
    // Only the gain lane remains; its target is reported as index 0.
    EXPECT_EQ (tr.lanes[0].target, 0);
}

// For each case the source tempo is the clip's bpm when it is positive, otherwise the library
// entry's detected tempo. The warp key's ratio is that tempo over the project's 124. The scheduled
// clip always plays the stored sample for now, and the case says whether a render was asked for.
TEST_F (ModelTest, WarpStepChoosesBetweenStoredSampleAndRender)
{
    const int t = model.addTrack ("Lane 1");
    const int s = librarySample (4.0);
    model.setBpm (124.0);
    const auto stored = model.getSampleStore().get (s);

    struct Case { juce::String mode; double clipBpm; int transpose; double detected; bool asksForRender; };
    // The last case gives 1200 / 124 ≈ 9.7, beyond the limit of 8, so no render is requested.
    const Case cases[] = {
        { "stretch", 124.0, 0, 0.0,   false },   // ratio 1
        { "stretch", 124.0, 2, 0.0,   true },    // transposed
        { "repitch", 0.0,   0, 0.0,   false },   // no source tempo known
        { "repitch", 0.0,   0, 128.0, true },    // the library entry's tempo
        { "off",     100.0, 0, 0.0,   false },
        { "stretch", 1200.0, 0, 0.0,  false },   // ratio beyond 8: treated as unknown
    };

    for (const auto& k : cases)
    {
        // Child 0 is the entry that librarySample just created.
        model.library().getChild (0).setProperty (IDs::detectedBpm, k.detected, nullptr);
        const int c = model.addClip (t, s, 0.0, 4.0);
        auto clip = model.findClip (c);
        clip.setProperty (IDs::warpMode, k.mode, nullptr);
        clip.setProperty (IDs::clipBpm, k.clipBpm, nullptr);
        clip.setProperty (IDs::transpose, k.transpose, nullptr);

        const double srcBpm = k.clipBpm > 0 ? k.clipBpm : k.detected;
        // "off" is mapped to the stretch key only so that a key can be built; that case expects no
        // render under any key.
        const int mode = k.mode == "repitch" ? WarpCache::repitch : WarpCache::stretch;
        const auto key = WarpCache::makeKey (s, mode, srcBpm / 124.0, k.transpose);

        const auto sc = model.makeScheduled (clip, rate, 124.0);
        // Right after makeScheduled, no render can be ready yet, so the stored sample is what
        // plays.
        EXPECT_EQ (sc.sample, stored) << k.mode << " " << k.clipBpm;   // renders are never ready at once
        EXPECT_EQ (model.getWarpCache().isPending (key) || model.getWarpCache().isCached (key)
                       || model.getWarpCache().hasFailed (key),
                   k.asksForRender) << k.mode << " " << k.clipBpm << " " << k.transpose;
        model.removeClip (c);
    }
}

TEST_F (ModelTest, FinishedWarpRenderIsPickedUpByTheNextRebuild)
{
    const int t = model.addTrack ("Lane 1");
    const int s = librarySample (4.0);
    const int c = model.addClip (t, s, 0.0, 4.0);
    // The clip bpm of 60 against the project's 120 gives a ratio of 0.5, so the render should be
    // half the stored length.
    model.setClipWarp (c, "repitch", 60.0);   // ratio 0.5 at 120 bpm

    auto& cache = model.getWarpCache();
    // waitUntilIdle returns once the render has finished; the plan still has to be rebuilt on the
    // message thread.
    ASSERT_TRUE (cache.waitUntilIdle (20000));

    // The completion is posted to the message thread, where it rebuilds and
    // publishes the plan with the render on its own.
    ASSERT_TRUE (TestMessageLoop::pumpUntil ([&]
    {
        const auto* plan = engine.getSnapshotHolder().get();
        return ! plan->tracks.empty() && ! plan->tracks[0].clips.empty()
            && plan->tracks[0].clips[0].sample != model.getSampleStore().get (s);
    }, 20000)) << "no plan with the render was published";

    const auto& sc = published().tracks[0].clips[0];
    ASSERT_NE (sc.sample, nullptr);
    EXPECT_NE (sc.sample, model.getSampleStore().get (s));
    // For example, an 88200-frame stored sample gives a 44100-frame render at ratio 0.5.
    EXPECT_EQ (sc.sample->getNumSamples(), model.getSampleStore().get (s)->getNumSamples() / 2);
}

// With warp off, the source tempo is the project's. With warp on, it is the detected tempo, and
// the clip's own bpm overrides that.
TEST_F (ModelTest, EffectiveSourceTempo)
{
    const int t = model.addTrack ("Lane 1");
    const int s = librarySample (4.0);
    const int c = model.addClip (t, s, 0.0, 4.0);
    auto clip = model.findClip (c);
    auto entry = model.findSampleNode (s);

    EXPECT_DOUBLE_EQ (model.effectiveSrcBpm (clip), 120.0);
    entry.setProperty (IDs::detectedBpm, 128.0, nullptr);
    EXPECT_DOUBLE_EQ (model.effectiveSrcBpm (clip), 120.0);   // warp off: project tempo
    clip.setProperty (IDs::warpMode, "stretch", nullptr);
    EXPECT_DOUBLE_EQ (model.effectiveSrcBpm (clip), 128.0);
    clip.setProperty (IDs::clipBpm, 90.0, nullptr);
    EXPECT_DOUBLE_EQ (model.effectiveSrcBpm (clip), 90.0);
}

// readStrip parses text properties. NaN and overflowing values fall back to defaults, and
// out-of-range ones are clamped: pan "nan" becomes 0, "1e400" overflows a double and leaves the
// low gain at 0 dB, and a mid frequency of -3 is raised to 20 Hz.
TEST_F (ModelTest, ReadStripReadsTextValuesAndKeepsDamagedOnesSafe)
{
    juce::ValueTree node (IDs::TRACK);
    node.setProperty (IDs::vol, "0.5", nullptr);
    node.setProperty (IDs::pan, "nan", nullptr);
    node.setProperty (IDs::eqLowGain, "1e400", nullptr);
    node.setProperty (IDs::eqMidFreq, "-3", nullptr);
    node.setProperty (IDs::eqHighGain, "-6.5", nullptr);

    juce::ValueTree chain (IDs::FXCHAIN);
    juce::ValueTree unit (IDs::FX);
    unit.setProperty (IDs::fxType, "delay", nullptr);
    unit.setProperty (IDs::bypass, "1", nullptr);
    // An fx parameter of "inf" becomes 0; "1e300" fits a double but not a float, and it must still
    // reach the plan as a finite value.
    unit.setProperty (IDs::p0, "inf", nullptr);
    unit.setProperty (IDs::p1, "1e300", nullptr);
    unit.setProperty (IDs::p2, "0.25", nullptr);
    chain.appendChild (unit, nullptr);
    node.appendChild (chain, nullptr);

    const auto strip = ProjectModel::readStrip (node);
    EXPECT_FLOAT_EQ (strip.gain, 0.5f);
    EXPECT_FLOAT_EQ (strip.pan, 0.0f);
    EXPECT_FLOAT_EQ (strip.low.gainDb, 0.0f);
    EXPECT_FLOAT_EQ (strip.mid.freq, 20.0f);
    EXPECT_FLOAT_EQ (strip.high.gainDb, -6.5f);
    ASSERT_EQ (strip.fx.size(), 1u);
    EXPECT_EQ (strip.fx[0].type, FxSpec::delay);
    EXPECT_TRUE (strip.fx[0].bypass);
    EXPECT_FLOAT_EQ (strip.fx[0].p0, 0.0f);
    EXPECT_TRUE (std::isfinite (strip.fx[0].p1));
    EXPECT_FLOAT_EQ (strip.fx[0].p2, 0.25f);
}

// A clip may point at a store id whose audio has not arrived yet. It is left out until the store
// holds that id, and a rebuild then includes it without any tree edit.
TEST_F (ModelTest, AudioArrivingInTheStoreIsPickedUpWithoutATreeChange)
{
    const int t = model.addTrack ("Lane 1");
    const int other = model.addTrack ("Lane 2");
    model.addClip (other, librarySample (2.0), 0.0, 2.0);

    // The id the store will hand out next; the clip refers to it before the audio exists.
    const int upcoming = model.getSampleStore().getNextId();
    model.addClip (t, upcoming, 0.0, 2.0);
    EXPECT_TRUE (published().tracks[0].clips.empty());

    // Audio made by the program enters the store; the next rebuild plays it.
    EXPECT_EQ (storeSample (2.0), upcoming);
    model.requestPublish();
    model.commitChanges();
    ASSERT_EQ (published().tracks[0].clips.size(), 1u);
    EXPECT_EQ (published().tracks[1].clips.size(), 1u);

    // A new device rate converts every track again.
    const auto atOtherRate = model.buildSnapshot (48000.0);
    EXPECT_EQ (published().tracks[0].clips[0].length, 44100);
    EXPECT_EQ (atOtherRate->tracks[0].clips[0].length, 48000);
    EXPECT_EQ (atOtherRate->tracks[1].clips[0].length, 48000);
}

// Warp renders live as long as a clip of the project needs them: a tempo change
// drops the renders of the old tempo (and stops those still running), removing a
// clip drops its render, and a plan that still plays one keeps its audio alive.
TEST_F (ModelTest, WarpRendersAreKeptOnlyWhileAClipNeedsThem)
{
    // The test renderer reports that it has started, can stall for up to about 2 s while slow is
    // set, and counts the renders it abandons on cancel. Otherwise it returns the real render.
    auto& cache = model.getWarpCache();
    std::atomic<int> stopped { 0 };
    std::atomic<bool> slow { false }, rendering { false };
    cache.setRendererForTesting ([&] (const LoadedSample::Ptr& s, int mode, double ratio, int transpose, const std::atomic<bool>* cancel)
    {
        rendering = true;
        for (int i = 0; slow.load() && ! cancel->load() && i < 2000; ++i)
            juce::Thread::sleep (1);
        if (cancel->load())
        {
            ++stopped;
            return LoadedSample::Ptr();
        }
        return WarpCache::renderSample (s, mode, ratio, transpose, cancel);
    });

    const int t = model.addTrack ("Lane 1");
    const int s = librarySample (4.0);
    const int c = model.addClip (t, s, 0.0, 4.0);
    model.setClipWarp (c, "repitch", 100.0);
    // Commits are made by hand after each edit, so a render request follows each edit and not only
    // the last one.
    model.commitChanges();   // each edit's plan, as its message-loop turn would publish it
    // A 100-bpm source at a project tempo of 120 gives a ratio of 100 / 120.
    const auto at120 = WarpCache::makeKey (s, WarpCache::repitch, 100.0 / 120.0, 0);
    ASSERT_TRUE (cache.waitUntilIdle (20000));
    ASSERT_TRUE (cache.isCached (at120));

    // A new tempo: the old render goes at once, the new one is made.
    model.setBpm (110.0);
    model.commitChanges();
    // The 120-bpm render is dropped as soon as the tempo-change plan is committed.
    EXPECT_FALSE (cache.isCached (at120));
    ASSERT_TRUE (cache.waitUntilIdle (20000));
    EXPECT_TRUE (cache.isCached (WarpCache::makeKey (s, WarpCache::repitch, 100.0 / 110.0, 0)));
    // Letting the posted completion run publishes a plan that plays the 110-bpm render; playing
    // keeps that plan.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    const auto playing = engine.getSnapshotHolder().getShared();

    // A quick run of tempo changes: only the last one's render is finished.
    slow = true;
    rendering = false;
    model.setBpm (111.0);
    model.commitChanges();
    // Waits until the 111-bpm render is actually running, so the tempo changes after it arrive
    // mid-render and at least one render is cancelled.
    for (int i = 0; i < 5000 && ! rendering.load(); ++i)
        juce::Thread::sleep (1);
    for (double bpm : { 112.0, 113.0, 114.0 })
    {
        model.setBpm (bpm);
        model.commitChanges();
    }
    slow = false;
    ASSERT_TRUE (cache.waitUntilIdle (20000));
    EXPECT_GE (stopped.load(), 1);
    for (double bpm : { 111.0, 112.0, 113.0 })
        EXPECT_FALSE (cache.isCached (WarpCache::makeKey (s, WarpCache::repitch, 100.0 / bpm, 0))) << bpm;
    EXPECT_TRUE (cache.isCached (WarpCache::makeKey (s, WarpCache::repitch, 100.0 / 114.0, 0)));
    // Only the 114-bpm render remains: 88200 frames × 100 / 114 ≈ 77368.4, which rounds to 77368
    // frames of floats.
    EXPECT_EQ (cache.getCachedBytes(), (size_t) std::llround (4 * 22050 * 100.0 / 114.0) * sizeof (float));

    // Without the clip nothing is kept, but a plan made earlier still plays its render.
    model.removeClip (c);
    model.commitChanges();
    // Removing the clip drops its render from the cache straight away.
    EXPECT_EQ (cache.getCachedBytes(), 0u);
    ASSERT_EQ (playing->tracks.at (0).clips.size(), 1u);
    // The older plan still holds the 110-bpm render, about 80182 frames, after the cache has let
    // it go.
    EXPECT_EQ (playing->tracks[0].clips[0].sample->getNumSamples(), (int) std::llround (4 * 22050 * 100.0 / 110.0));
}
