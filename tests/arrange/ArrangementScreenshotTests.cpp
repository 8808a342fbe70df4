// An 8-track arrangement painted headlessly, for a person to look at: clips,
// markers, a loop and the playhead, then the same with automation shown.
#include "ArrangeTestSupport.h"

TEST_F (ArrangeTest, ScreenshotOfAnEightTrackArrangement)
{
    const char* names[] = { "Kick", "Hats", "Bass", "Lead", "Pad", "Vocal", "FX", "Perc" };
    int trackIds[8] {};
    // Tracks are added in order, so an index into trackIds is also the row: Kick is row 0 and
    // Vocal row 5, which the pixel checks below depend on.
    for (int i = 0; i < 8; ++i)
        trackIds[i] = addTrack (names[i]);

    const int kick = toneSample (4, "kick_128", "kick", 128.0, 0.01f);
    const int hats = toneSample (2, "hats_open_128", "perc", 128.0, 0.35f);
    const int bass = toneSample (8, "bass_Am_126", "bass", 126.0, 0.03f);
    const int lead = toneSample (16, "lead_arp_Am", "synth", 0.0, 0.08f);
    const int pad = toneSample (16, "pad_warm", "synth", 0.0, 0.05f);
    const int vocal = librarySample (8, "vocal_hook", 0.4f, true, "vocal");

    // Clips go in through the model directly, not the fixture's addClip, so the timeline has no
    // components for them until refreshClips runs further down.
    for (int bar = 0; bar < 16; ++bar)
        model.addClip (trackIds[0], kick, bar * 4.0, 4.0);
    for (int bar = 2; bar < 16; ++bar)
        model.addClip (trackIds[1], hats, bar * 4.0, 4.0);
    const int bassClip = model.addClip (trackIds[2], bass, 16.0, 32.0);
    model.setClipWarp (bassClip, "stretch", 0.0);
    model.addClip (trackIds[3], lead, 32.0, 16.0);
    const int padClip = model.addClip (trackIds[4], pad, 0.0, 16.0);
    model.setClipFades (padClip, 4.0, 4.0);
    const int vox = model.addClip (trackIds[5], vocal, 24.0, 8.0);
    model.setClipFades (vox, 0.5, 1.0);
    model.addClip (trackIds[6], kick, 30.0, 0.5);   // a narrow hit
    model.addClip (trackIds[7], hats, 40.0, 6.0);

    // Eight gain points on the bass row, every 6 beats from 0 to 42, alternating 0.4 and 1.3 so
    // the curve zigzags.
    for (int i = 0; i < 8; ++i)
        model.addAutomationPoint (trackIds[2], "gain", i * 6.0, i % 2 == 0 ? 0.4 : 1.3);
    model.addAutomationPoint (trackIds[4], "gain", 0.0, 0.2);
    model.addAutomationPoint (trackIds[4], "gain", 16.0, 1.2);

    model.addMarker ("Intro", 0.0);
    model.addMarker ("Build", 16.0);
    model.addMarker ("Drop", 32.0);
    model.addMarker ("Break", 48.0);
    timeline.setLoopRegion (16.0, 32.0);
    setPlayhead (20.0);

    timeline.refreshClips();
    timeline.selectClip (vox);

    auto image = UiTest::paint (timeline);
    UiTest::saveScreenshot (image, "arrangement-8-tracks");
    EXPECT_EQ (timeline.getNumTracks(), 8);
    // x is the lane area's left edge plus 20 beats at 24 px a beat (610); y is 40 px into the
    // sixth 66 px row (398).
    EXPECT_TRUE (UiTest::near (image.getPixelAt (130 + 20 * 24, 28 + 5 * 66 + 40), juce::Colour (0, 210, 168)))
        << "the playhead over the vocal clip";

    timeline.setAutomationMode (true);
    image = UiTest::paint (timeline);
    UiTest::saveScreenshot (image, "arrangement-8-tracks-automation");
    // The rectangle is the full lane width over the bass row (row 2); more than 200 of its pixels
    // must be within 30 of the gain colour.
    EXPECT_GT (UiTest::countNear (image, { 130, 28 + 2 * 66, 1056, 66 }, LaneArea::autoColour ("gain"), 30), 200)
        << "the bass row's gain curve";
}
