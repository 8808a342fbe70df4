// Plays a plan through a real device callback (a JACK dummy server in CI).
#include "engine/AudioEngine.h"
#include "EngineTestUtils.h"
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include "common/MissingTool.h"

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
    const auto until = juce::Time::getMillisecondCounter() + 1500;
    while (juce::Time::getMillisecondCounter() < until)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        loudest = juce::jmax (loudest, engine.getMasterLevel());
        trackLoudest = juce::jmax (trackLoudest, engine.getTrackLevel (1));
    }
    engine.pause();

    // Paced callbacks: about 1.5 s of audio in 1.5 s; generous bounds for a loaded machine.
    const auto pos = engine.getPositionSamples();
    EXPECT_GT (pos, (juce::int64) (rate * 0.5));
    EXPECT_LT (pos, (juce::int64) (rate * 10));
    EXPECT_GT (loudest, 0.1f);
    EXPECT_GT (trackLoudest, 0.1f);
    EXPECT_GT (engine.getPlayheadBeats(), 0.0);
}
