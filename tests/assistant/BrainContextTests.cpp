/*
 * Checks the context object that AssistantService builds from the ProjectModel for the brain, and
 * the capped chat history it keeps. Each test edits the model through its setters or raw ValueTree
 * properties, then calls brainContextJson and inspects the result. Key order is compared exactly,
 * so adding, removing or reordering a field breaks these tests. The damaged-value cases show that
 * the context reports the model's clamped values rather than the stored numbers. They also show
 * that the result survives printing to JSON text and parsing back.
 */
#include "assistant/ServiceTestSupport.h"

namespace
{
    // Returns the property names of a DynamicObject in the order they were set, or an empty array
    // when the var holds no object, so the tests can pin down key order as well as presence.
    juce::StringArray keysOf (const juce::var& object)
    {
        juce::StringArray keys;
        if (auto* o = object.getDynamicObject())
            for (const auto& p : o->getProperties())
                keys.add (p.name.toString());
        return keys;
    }
}

using BrainContextTest = AssistantTest;

TEST_F (BrainContextTest, EmptyProjectHasEveryKeyInOrder)
{
    // A fresh fixture project has 120 bpm in 4/4, no selection (-1) and every list empty.
    const auto context = assistant.brainContextJson();
    EXPECT_EQ (keysOf (context), juce::StringArray ({ "bpm", "beats_per_bar", "sec_per_beat", "selected_clip_id",
                                                      "tracks", "master_fx", "length_beats", "markers", "library" }));
    EXPECT_EQ ((double) context["bpm"], 120.0);
    EXPECT_EQ ((int) context["beats_per_bar"], 4);
    // sec_per_beat is 60 / bpm, so 60 / 120 gives 0.5.
    EXPECT_DOUBLE_EQ ((double) context["sec_per_beat"], 0.5);
    EXPECT_EQ ((int) context["selected_clip_id"], -1);
    for (auto* key : { "tracks", "master_fx", "markers", "library" })
    {
        ASSERT_TRUE (context[key].isArray()) << key;
        EXPECT_EQ (context[key].size(), 0) << key;
    }

    // A tempo below 1 counts as 1 bpm.
    model.getState().setProperty (IDs::bpm, 0.0, nullptr);
    // With the tempo read as 1 bpm, 60 / 1 gives 60 seconds per beat.
    EXPECT_DOUBLE_EQ ((double) assistant.brainContextJson()["sec_per_beat"], 60.0);
}

TEST_F (BrainContextTest, TracksClipsEffectsLanesMarkersAndLibrary)
{
    const int sample = librarySample (4.0, 0.5f, "Kick_Loop");
    auto sampleNode = model.findSampleNode (sample);
    sampleNode.setProperty (IDs::detectedBpm, 126.0, nullptr);
    sampleNode.setProperty (IDs::role, "other", nullptr);
    sampleNode.setProperty (IDs::musicalKey, "A", nullptr);
    sampleNode.setProperty (IDs::moods, "dark driving", nullptr);

    const int track = model.addTrack ("Drums");
    model.setTrackVol (track, 0.5);
    model.setTrackPan (track, -0.25);
    model.setTrackMute (track, true);
    model.setTrackEqMid (track, 3.0);
    model.addFx (track, "delay");
    model.addFx (track, "reverb");
    model.setFxBypass (track, 1, true);
    // The clip starts at beat 8 and lasts 4 beats, so it ends at 12. The marker at 16 lies beyond
    // it, yet length_beats below is still 12, so markers do not extend the length.
    const int clip = model.addClip (track, sample, 8.0, 4.0);
    model.setClipGain (clip, 0.5);
    model.addAutomationPoint (track, "pan", 0.0, 0.5);
    model.addAutomationPoint (track, "pan", 4.0, -0.5);
    model.addMarker ("Drop", 16.0);
    model.setSelectedClip (clip);

    const auto context = assistant.brainContextJson();
    EXPECT_EQ ((int) context["selected_clip_id"], clip);
    EXPECT_DOUBLE_EQ ((double) context["length_beats"], 12.0);

    const auto t = context["tracks"][0];
    EXPECT_EQ (keysOf (t), juce::StringArray ({ "id", "name", "gain_db", "pan", "mute", "solo", "eq_low_db", "eq_mid_db",
                                                "eq_high_db", "fx", "clips", "automation" }));
    EXPECT_EQ ((int) t["id"], track);
    EXPECT_EQ (t["name"].toString(), "Drums");
    // Volume 0.5 as linear gain is 20 * log10 (0.5), about -6.02 dB; the clip gain of 0.5 checked
    // further down gives the same figure.
    EXPECT_NEAR ((double) t["gain_db"], -6.0206, 1.0e-3);
    EXPECT_DOUBLE_EQ ((double) t["pan"], -0.25);
    EXPECT_TRUE ((bool) t["mute"]);
    EXPECT_FALSE ((bool) t["solo"]);
    EXPECT_DOUBLE_EQ ((double) t["eq_mid_db"], 3.0);
    // Effects keep their insertion order: delay is index 0 and reverb, bypassed above, is index 1.
    ASSERT_EQ (t["fx"].size(), 2);
    EXPECT_EQ ((int) t["fx"][1]["index"], 1);
    EXPECT_EQ (t["fx"][1]["type"].toString(), "reverb");
    EXPECT_TRUE ((bool) t["fx"][1]["bypass"]);
    ASSERT_EQ (t["automation"].size(), 1);
    EXPECT_EQ (t["automation"][0]["target"].toString(), "pan");
    // Automation is summarised per target: both pan points fall under one entry whose points field
    // is a count, not the point data.
    EXPECT_EQ ((int) t["automation"][0]["points"], 2);

    const auto c = t["clips"][0];
    EXPECT_EQ (keysOf (c), juce::StringArray ({ "id", "sample", "role", "start_beats", "len_beats", "end_beats", "gain_db",
                                                "reverse", "loop", "warp", "src_bpm", "edited" }));
    EXPECT_EQ (c["sample"].toString(), "Kick_Loop");
    EXPECT_EQ (c["role"].toString(), "kick");   // the name decides over the stored role
    EXPECT_DOUBLE_EQ ((double) c["end_beats"], 12.0);
    EXPECT_NEAR ((double) c["gain_db"], -6.0206, 1.0e-3);
    EXPECT_EQ (c["warp"].toString(), "off");
    EXPECT_DOUBLE_EQ ((double) c["src_bpm"], 126.0);
    EXPECT_FALSE ((bool) c["edited"]);

    const auto m = context["markers"][0];
    EXPECT_EQ (keysOf (m), juce::StringArray ({ "id", "name", "beat" }));
    EXPECT_EQ (m["name"].toString(), "Drop");

    const auto s = context["library"][0];
    EXPECT_EQ (keysOf (s), juce::StringArray ({ "id", "name", "role", "bpm", "key", "energy", "moods", "tags" }));
    EXPECT_EQ ((int) s["id"], sample);
    // The library entry derives its role from the name too, so the stored "other" shows as kick
    // here as well.
    EXPECT_EQ (s["role"].toString(), "kick");
    EXPECT_EQ (s["key"].toString(), "A");
    EXPECT_EQ (s["moods"].toString(), "dark driving");

    // Survives the trip through JSON text, as it travels to the sidecar.
    const auto parsed = juce::JSON::parse (juce::JSON::toString (context, true));
    // Checking a nested clip id after parsing shows that the values keep their meaning through the
    // text form.
    EXPECT_EQ ((int) parsed["tracks"][0]["clips"][0]["id"], clip);
}

TEST_F (BrainContextTest, SilentGainsMissingSamplesAndWhatCountsAsEdited)
{
    const int sample = librarySample (4.0);
    const int track = model.addTrack ("T");
    // Volume 0 has no finite decibel value, so the context reports it as the -60 dB floor.
    model.setTrackVol (track, 0.0);

    // Each case changes one clip property. edited is true only for changes to which part of the
    // source plays or how it plays (offset, source length, warp, reverse); moving or re-gaining a
    // clip leaves it false.
    struct Case { const char* what; juce::Identifier property; juce::var value; bool edited; };
    const Case cases[] = {
        { "moved only", IDs::startBeats, 5.0, false },
        { "re-gained only", IDs::gain, 1.5, false },
        { "start trimmed", IDs::srcOffset, 0.5, true },
        { "source length", IDs::srcLen, 2.0, true },
        { "warped", IDs::warpMode, "stretch", true },
        { "reversed", IDs::reverse, true, true },
    };
    // Clips are added in case order, and the check below relies on the track listing its clips in
    // that same order.
    for (const auto& c : cases)
    {
        const int clip = model.addClip (track, sample, 0.0, 4.0);
        model.findClip (clip).setProperty (c.property, c.value, nullptr);
    }

    auto context = assistant.brainContextJson();
    EXPECT_DOUBLE_EQ ((double) context["tracks"][0]["gain_db"], -60.0);
    for (int i = 0; i < (int) std::size (cases); ++i)
        EXPECT_EQ ((bool) context["tracks"][0]["clips"][i]["edited"], cases[i].edited) << cases[i].what;

    // A clip whose gain is absent reads as silent; one whose sample is gone has no name or role.
    model.findClip ((int) context["tracks"][0]["clips"][0]["id"]).removeProperty (IDs::gain, nullptr);
    // Emptying the library leaves the clips pointing at a sample id that no longer exists.
    model.library().removeAllChildren (nullptr);
    context = assistant.brainContextJson();
    const auto c = context["tracks"][0]["clips"][0];
    // With its gain missing, the clip reads as silent, at the same -60 dB floor as volume 0.
    EXPECT_DOUBLE_EQ ((double) c["gain_db"], -60.0);
    EXPECT_EQ (c["sample"].toString(), "");
    EXPECT_EQ (c["role"].toString(), "");
    // With no sample node there is no detected tempo, so src_bpm falls back to 0.
    EXPECT_DOUBLE_EQ ((double) c["src_bpm"], 0.0);
}

TEST_F (BrainContextTest, HistoryKeepsTheLastSixExchanges)
{
    // Seven exchanges add fourteen entries. The size equals maxBrainHistory and index 11 is the
    // last, so the cap is twelve entries and the oldest pair, prompt 1 and reply 1, is dropped.
    for (int i = 1; i <= 7; ++i)
        assistant.addBrainExchange ("prompt " + juce::String (i), "reply " + juce::String (i));

    const auto history = assistant.brainHistoryVar();
    ASSERT_EQ (history.size(), AssistantService::maxBrainHistory);
    // Entries alternate user then assistant, oldest first.
    EXPECT_EQ (history[0]["role"].toString(), "user");
    EXPECT_EQ (history[0]["content"].toString(), "prompt 2");
    EXPECT_EQ (history[11]["role"].toString(), "assistant");
    EXPECT_EQ (history[11]["content"].toString(), "reply 7");

    assistant.clearBrainHistory();
    EXPECT_EQ (assistant.brainHistoryVar().size(), 0);
}

TEST_F (BrainContextTest, ShowsTheValuesTheModelUsesNotTheRawNumbersOfADamagedFile)
{
    const int sample = librarySample (4.0, 0.5f, "Kick_Loop");
    const int track = model.addTrack ("Drums");
    const int clip = model.addClip (track, sample, 8.0, 4.0);
    model.addMarker ("Drop", 16.0);

    // What a hand-edited or hostile file can carry.
    model.getState().setProperty (IDs::bpm, 1.0e308, nullptr);
    auto t = model.findTrack (track);
    // Linear volume 1e300 is clamped to a gain of 2, about +6.02 dB, as the expected cases show.
    t.setProperty (IDs::vol, 1.0e300, nullptr);
    t.setProperty (IDs::pan, -7.0, nullptr);
    t.setProperty (IDs::eqLowGain, 1.0e9, nullptr);
    t.setProperty (IDs::eqHighGain, -1.0e9, nullptr);
    auto c = model.findClip (clip);
    c.setProperty (IDs::startBeats, 1.0e308, nullptr);
    c.setProperty (IDs::lenBeats, -5.0, nullptr);
    c.setProperty (IDs::gain, 40.0, nullptr);
    // An impossible detected tempo is reported as 0 rather than clamped, while energy 9 is clamped
    // to 1 and the huge negative marker beat to 0.
    model.findSampleNode (sample).setProperty (IDs::detectedBpm, 1.0e12, nullptr);
    model.findSampleNode (sample).setProperty (IDs::energy, 9.0, nullptr);
    model.markers().getChild (0).setProperty (IDs::beat, -1.0e300, nullptr);

    const auto context = assistant.brainContextJson();
    // The context reads bpm through the model, so it matches model.getBpm() and sec_per_beat uses
    // the clamped value.
    EXPECT_DOUBLE_EQ ((double) context["bpm"], ProjectModel::maxBpm);
    EXPECT_DOUBLE_EQ ((double) context["bpm"], model.getBpm());
    EXPECT_DOUBLE_EQ ((double) context["sec_per_beat"], 60.0 / ProjectModel::maxBpm);

    // Each case pairs a reported value with the clamped one the model uses; eq gains are bounded
    // to plus or minus 24 dB and a negative length becomes 0.
    struct Case { juce::var value; double expected; };
    const auto tr = context["tracks"][0];
    const auto cl = tr["clips"][0];
    const Case cases[] = {
        { tr["gain_db"], juce::Decibels::gainToDecibels (2.0) },
        { tr["pan"], -1.0 },
        { tr["eq_low_db"], 24.0 },
        { tr["eq_high_db"], -24.0 },
        { cl["start_beats"], ProjectModel::maxTimelineBeats },
        { cl["len_beats"], 0.0 },
        { cl["gain_db"], juce::Decibels::gainToDecibels (2.0) },
        { cl["src_bpm"], 0.0 },
        { context["library"][0]["bpm"], 0.0 },
        { context["library"][0]["energy"], 1.0 },
        { context["markers"][0]["beat"], 0.0 },
    };

    for (size_t i = 0; i < std::size (cases); ++i)
        EXPECT_NEAR ((double) cases[i].value, cases[i].expected, 1.0e-6) << "case " << i;

    // What it prints is valid JSON a language model can read back.
    const auto text = juce::JSON::toString (context);
    // Searching for e+3 catches exponents of 300 and above, such as the raw 1e308 tempo or 1e300
    // volume, leaking into the text.
    EXPECT_FALSE (text.containsIgnoreCase ("e+3")) << text;
    EXPECT_TRUE (juce::JSON::parse (text).isObject());
}
