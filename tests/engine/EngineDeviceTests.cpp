// Plays a plan through a real device callback (a JACK dummy server in CI).
#include "engine/AudioEngine.h"
#include "EngineTestUtils.h"
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include "common/MissingTool.h"
#include "common/TestMessageLoop.h"

using namespace EngineTestUtils;

TEST (EngineDevice, TransportAdvancesAndMasterLevelRises)
{
    AudioEngine engine;
    if (! engine.hasDevice())
    {
        if (MissingTool::isSet ("TESSIK_REQUIRE_DEVICE"))
            FAIL() << "no audio device (is the JACK dummy server running?)";
        TESSIK_SKIP_MISSING ("no audio device");
    }

    auto* device = engine.getDeviceManager().getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    const double rate = engine.getSampleRate();
    EXPECT_DOUBLE_EQ (rate, device->getCurrentSampleRate());

    auto snap = std::make_shared<EngineSnapshot>();
    SnapshotTrack track;
    track.trackId = 1;
    ScheduledClip clip;
    clip.sample = makeSample (sine (2, (int) rate, 440.0, rate), rate);
    clip.length = (juce::int64) rate * 10;   // loops for ten seconds
    track.clips.push_back (clip);
    snap->tracks.push_back (track);
    engine.getSnapshotHolder().publish (snap);

    engine.play();
    float loudest = 0.0f, trackLoudest = 0.0f;
    // Plays until half a second of audio has gone through the callbacks and both
    // meters have risen; the time limit only guards against a stalled device.
    const bool heard = TestMessageLoop::pumpUntil ([&]
    {
        loudest = juce::jmax (loudest, engine.getMasterLevel());
        trackLoudest = juce::jmax (trackLoudest, engine.getTrackLevel (1));
        return engine.getPositionSamples() > (juce::int64) (rate * 0.5) && loudest > 0.1f && trackLoudest > 0.1f;
    }, 30000);
    engine.pause();

    const auto pos = engine.getPositionSamples();
    EXPECT_TRUE (heard) << "position " << pos << ", master " << loudest << ", track " << trackLoudest;
    EXPECT_GT (pos, (juce::int64) (rate * 0.5));
    EXPECT_LT (pos, (juce::int64) (rate * 10)) << "paced callbacks do not race seconds past the half second";
    EXPECT_GT (loudest, 0.1f);
    EXPECT_GT (trackLoudest, 0.1f);
    EXPECT_GT (engine.getPlayheadBeats(), 0.0);
}
