#include "assistant/ServiceTestSupport.h"
#include "base/Log.h"
#include "common/TestMessageLoop.h"
#include "common/LogWatch.h"

using namespace TreeRead;

namespace
{
    juce::var json (const char* text)
    {
        return juce::JSON::parse (juce::String::fromUTF8 (text));
    }
}

class BrainActionsTest : public AssistantTest
{
protected:
    bool run (const char* cmd, const char* args) { return assistant.dispatchBrainAction (cmd, json (args)); }
    juce::String describe (const char* cmd, const char* args) { return assistant.describeAction (cmd, json (args)); }
};

TEST_F (BrainActionsTest, PlanSkipsUnknownActionsAndGoesOn)
{
    const int track = model.addTrack ("Bass");
    const auto plan = json (R"([
        {"cmd": "set_track_pan", "args": {"track_id": 1, "pan": 0.5}},
        {"cmd": "make_it_louder", "args": {}},
        {"cmd": "rename_track", "args": {"track_id": 1, "name": "Sub"}}
    ])");

    EXPECT_EQ (assistant.runBrainPlan (plan), 2);
    EXPECT_EQ (Log::get().latest().text, "Brain: skipped 'make_it_louder'");
    EXPECT_EQ (Log::get().latest().level, Log::Level::Warn);
    EXPECT_DOUBLE_EQ (readDouble (model.findTrack (track), IDs::pan), 0.5);
    EXPECT_EQ (readString (model.findTrack (track), IDs::name), "Sub");

    juce::StringArray expected { "Sub pan 0.50", "make_it_louder" };
    expected.add (juce::String::fromUTF8 ("Rename Sub \xe2\x86\x92 \"Sub\""));
    EXPECT_EQ (assistant.describePlan (plan), expected);

    // Not an array, elements that are not objects: nothing breaks.
    EXPECT_EQ (assistant.runBrainPlan (json (R"({"cmd": "add_track"})")), 0);
    EXPECT_TRUE (assistant.describePlan (json ("{}")).isEmpty());
    EXPECT_EQ (assistant.runBrainPlan (json (R"([3, "x", null, {"cmd": 7}])")), 0);
}

TEST_F (BrainActionsTest, APlanIsCutToItsFirstFiveHundredActionsAndSaysSo)
{
    const int track = model.addTrack ("Bass");

    struct Case { int actions; int applied; const char* warning; };
    const Case cases[] = {
        { 3, 3, nullptr },
        { AssistantService::maxPlanActions, AssistantService::maxPlanActions, nullptr },
        { AssistantService::maxPlanActions + 1, AssistantService::maxPlanActions,
          "Brain: the plan has 501 actions; the last 1 were dropped (at most 500 are applied)" },
        { 20000, AssistantService::maxPlanActions,
          "Brain: the plan has 20000 actions; the last 19500 were dropped (at most 500 are applied)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.actions);
        juce::Array<juce::var> actions;
        for (int i = 0; i < c.actions; ++i)
            actions.add (json (("{\"cmd\": \"rename_track\", \"args\": {\"track_id\": " + juce::String (track)
                                + ", \"name\": \"N" + juce::String (i) + "\"}}").toRawUTF8()));

        const LogWatch log;
        EXPECT_EQ (AssistantService::capPlan (actions).size(), c.applied);
        EXPECT_EQ (assistant.runBrainPlan (actions), c.applied);
        EXPECT_EQ (readString (model.findTrack (track), IDs::name), "N" + juce::String (c.applied - 1));

        if (c.warning != nullptr)
            EXPECT_TRUE (log.has (Log::Level::Warn, c.warning));
        else
            EXPECT_EQ (log.entries().size(), 0u);
    }
}

TEST_F (BrainActionsTest, PlanIsOneUndoStep)
{
    const int sample = librarySample (4.0);
    const int track = model.addTrack ("Lane 1");
    nextStep();

    const auto plan = json (R"([
        {"cmd": "set_track_gain_db", "args": {"track_id": 1, "db": -6}},
        {"cmd": "add_clip", "args": {"track_id": 1, "sample_id": 1, "start_beats": 4}},
        {"cmd": "add_marker", "args": {"name": "Drop", "beat": 16}},
        {"cmd": "add_fx", "args": {"track_id": 1, "type": "reverb", "p2": 0.5}}
    ])");
    ASSERT_EQ (sample, 1);
    ASSERT_EQ (assistant.runBrainPlan (plan), 4);
    EXPECT_EQ (model.getUndoManager().getUndoDescription(), "Brain plan");

    model.performUndo();
    EXPECT_DOUBLE_EQ (readDouble (model.findTrack (track), IDs::vol), 1.0);
    EXPECT_EQ (model.findTrack (track).getChildWithName (IDs::CLIPS).getNumChildren(), 0);
    EXPECT_EQ (model.markers().getNumChildren(), 0);
    EXPECT_EQ (model.getFxChain (track).getNumChildren(), 0);
    EXPECT_TRUE (model.findTrack (track).isValid()) << "the step before the plan stays";
}

TEST_F (BrainActionsTest, DefaultsClampsAndSkips)
{
    const int sample = librarySample (8.0);
    const int track = model.addTrack ("Drums");
    const int other = model.addTrack ("Other");
    const int clip = model.addClip (track, sample, 2.0, 4.0);
    const auto trackNode = model.findTrack (track);

    // Decibels: -60 and below is silence, 0 dB is unity.
    struct { const char* args; double vol; } gains[] = {
        { R"({"track_id": 1, "db": -60})", 0.0 },
        { R"({"track_id": 1, "db": -75.5})", 0.0 },
        { R"({"track_id": 1, "db": 0})", 1.0 },
        { R"({"track_id": 1, "db": 6})", 1.9952623 },
        { R"({"track_id": 1})", 1.0 },
    };
    for (const auto& g : gains)
    {
        EXPECT_TRUE (run ("set_track_gain_db", g.args));
        EXPECT_NEAR (readDouble (trackNode, IDs::vol), g.vol, 1.0e-6) << g.args;
    }

    // Tempo: clamped to 40..220; without a value it stays.
    EXPECT_TRUE (run ("set_bpm", R"({"bpm": 300})"));
    EXPECT_DOUBLE_EQ (model.getBpm(), 220.0);
    EXPECT_TRUE (run ("set_bpm", R"({})"));
    EXPECT_DOUBLE_EQ (model.getBpm(), 220.0);
    EXPECT_TRUE (run ("set_bpm", R"({"bpm": "12"})"));
    EXPECT_DOUBLE_EQ (model.getBpm(), 40.0);
    model.setBpm (120.0);

    // add_clip: no length (or 0) takes the sample's; unknown track or sample is skipped.
    EXPECT_TRUE (run ("add_clip", R"({"track_id": 2, "sample_id": 1, "len_beats": 0})"));
    const auto added = model.findTrack (other).getChildWithName (IDs::CLIPS).getChild (0);
    EXPECT_DOUBLE_EQ (readDouble (added, IDs::lenBeats), 8.0);
    EXPECT_DOUBLE_EQ (readDouble (added, IDs::startBeats), 0.0);
    EXPECT_FALSE (run ("add_clip", R"({"track_id": 2, "sample_id": 99})"));
    EXPECT_FALSE (run ("add_clip", R"({"track_id": 99, "sample_id": 1})"));

    // move_clip: without a track (or a negative one) the clip stays on its track.
    EXPECT_TRUE (run ("move_clip", R"({"clip_id": 1, "start_beats": 10})"));
    EXPECT_EQ (model.trackIdForClip (clip), track);
    EXPECT_DOUBLE_EQ (readDouble (model.findClip (clip), IDs::startBeats), 10.0);
    EXPECT_TRUE (run ("move_clip", R"({"clip_id": 1, "track_id": 2})"));
    EXPECT_EQ (model.trackIdForClip (clip), other);
    EXPECT_DOUBLE_EQ (readDouble (model.findClip (clip), IDs::startBeats), 10.0);
    EXPECT_FALSE (run ("move_clip", R"({"clip_id": 42, "start_beats": 1})"));

    // follow_tempo without "on" switches following on.
    EXPECT_TRUE (run ("follow_tempo", R"({"clip_id": 1})"));
    EXPECT_EQ (readString (model.findClip (clip), IDs::warpMode), "stretch");
    EXPECT_TRUE (run ("follow_tempo", R"({"track_id": 2, "on": false})"));
    EXPECT_EQ (readString (model.findClip (clip), IDs::warpMode), "off");

    // EQ bands compare exactly; the mid band takes an optional frequency.
    EXPECT_FALSE (run ("set_track_eq", R"({"track_id": 1, "band": "Low", "gain_db": 3})"));
    EXPECT_DOUBLE_EQ (readDouble (trackNode, IDs::eqLowGain), 0.0);
    EXPECT_TRUE (run ("set_track_eq", R"({"track_id": 1, "band": "mid", "gain_db": -30, "freq": 2500})"));
    EXPECT_DOUBLE_EQ (readDouble (trackNode, IDs::eqMidGain), -24.0);
    EXPECT_DOUBLE_EQ (readDouble (trackNode, IDs::eqMidFreq), 2500.0);

    // Effects: only the four kinds; given parameters are set on the new unit; a
    // negative track id is the master.
    EXPECT_FALSE (run ("add_fx", R"({"track_id": 1, "type": "chorus"})"));
    EXPECT_FALSE (run ("add_fx", R"({"track_id": 77, "type": "delay"})"));
    EXPECT_TRUE (run ("add_fx", R"({"track_id": 1, "type": "filter", "p0": 500, "p2": 1})"));
    const auto unit = model.getFxChain (track).getChild (0);
    EXPECT_DOUBLE_EQ (readDouble (unit, IDs::p0), 500.0);
    EXPECT_DOUBLE_EQ (readDouble (unit, IDs::p1), 0.7);
    EXPECT_DOUBLE_EQ (readDouble (unit, IDs::p2), 1.0);
    EXPECT_TRUE (run ("add_fx", R"({"track_id": -1, "type": "comp"})"));
    EXPECT_EQ (model.getFxChain (-1).getNumChildren(), 1);

    // Automation: refused lanes are skipped.
    EXPECT_TRUE (run ("automate", R"({"track_id": 1, "target": "gain", "points": [{"beat": 4, "value": 0.5}, {"beat": 0, "value": 1}]})"));
    EXPECT_EQ (model.automationLane (track, "gain").getNumChildren(), 2);
    EXPECT_FALSE (run ("automate", R"({"track_id": 1, "target": "gain", "points": []})"));
    EXPECT_FALSE (run ("automate", R"({"track_id": 1, "target": "Gain", "points": [{"beat": 1}]})"));

    // Fractional ids truncate, numeric text parses; an empty track name becomes "Lane".
    EXPECT_TRUE (run ("set_track_mute", R"({"track_id": 1.9, "on": true})"));
    EXPECT_TRUE (readBool (trackNode, IDs::mute));
    EXPECT_TRUE (run ("set_track_solo", R"({"track_id": "1", "on": 1})"));
    EXPECT_TRUE (readBool (trackNode, IDs::solo));
    EXPECT_TRUE (run ("add_track", R"({})"));
    EXPECT_EQ (readString (model.tracks().getChild (2), IDs::name), "Lane");

    // A missing or broken "args" takes every default and breaks nothing.
    EXPECT_TRUE (assistant.dispatchBrainAction ("remove_clip", juce::var()));
    EXPECT_TRUE (assistant.dispatchBrainAction ("set_clip_gain_db", juce::var ("nonsense")));
    EXPECT_FALSE (assistant.dispatchBrainAction ("", juce::var()));
}

// The sidecar-backed clip tools live in a peer service: their actions reach
// whatever tool the owner connected, with the clip and the lane count, and are
// skipped while none is connected.
TEST_F (BrainActionsTest, ClipToolActionsReachTheConnectedTools)
{
    struct Case { const char* cmd; const char* args; const char* call; };
    const Case cases[] = {
        { "extract_melody", R"({"clip_id": 4})", "extract 4" },
        { "trim_to_vocal", R"({"clip_id": 5})", "trim 5" },
        { "split_at_vocal", R"({"clip_id": "6"})", "split 6" },
        { "transcribe_vocal", R"({"clip_id": 7})", "transcribe 7" },
        { "spread_vocal_to_lanes", R"({"clip_id": 8, "lanes": 4})", "spread 8 4" },
        { "spread_vocal_to_lanes", R"({"clip_id": 9})", "spread 9 3" },
    };

    for (const auto& c : cases)
        EXPECT_FALSE (run (c.cmd, c.args)) << c.cmd << ": no tool connected";
    EXPECT_EQ (assistant.runBrainPlan (json (R"([{"cmd": "trim_to_vocal", "args": {"clip_id": 1}}])")), 0);
    EXPECT_EQ (Log::get().latest().text, "Brain: skipped 'trim_to_vocal'");

    juce::StringArray calls;
    auto note = [&calls] (const char* tool, int clip) { calls.add (tool + juce::String (" ") + juce::String (clip)); };
    assistant.clipTools.extractMelody = [&] (int clip) { note ("extract", clip); };
    assistant.clipTools.trimToVocal = [&] (int clip) { note ("trim", clip); };
    assistant.clipTools.splitAtVocal = [&] (int clip) { note ("split", clip); };
    assistant.clipTools.transcribe = [&] (int clip) { note ("transcribe", clip); };
    assistant.clipTools.spreadVocalToLanes = [&] (int clip, int lanes) { note ("spread", clip); calls.getReference (calls.size() - 1) << " " << lanes; };

    for (const auto& c : cases)
    {
        calls.clear();
        EXPECT_TRUE (run (c.cmd, c.args)) << c.cmd;
        EXPECT_EQ (calls, juce::StringArray (c.call)) << c.cmd;
    }
}

TEST_F (BrainActionsTest, ReviewTexts)
{
    model.addTrack ("Kick");   // id 1
    const auto to = juce::String::fromUTF8 ("\xe2\x86\x92");

    struct { const char* cmd; const char* args; juce::String line; } cases[] = {
        { "rename_track", R"({"track_id": 1, "name": "Big Kick"})", "Rename Kick " + to + " \"Big Kick\"" },
        { "set_track_gain_db", R"({"track_id": 1, "db": -3.26})", "Kick gain -3.3 dB" },
        { "set_track_pan", R"({"track_id": 7, "pan": -0.333})", "track 7 pan -0.33" },
        { "set_track_mute", R"({"track_id": -1, "on": true})", "master mute" },
        { "set_track_mute", R"({})", "master unmute" },
        { "set_track_solo", R"({"track_id": 1})", "Kick unsolo" },
        { "add_track", R"({})", "Add track \"\"" },
        { "remove_track", R"({"track_id": 1})", "Remove Kick" },
        { "add_clip", R"({"track_id": 1})", "Add clip on Kick @ beat 0.0" },
        { "move_clip", R"({"clip_id": 3, "start_beats": 12.26})", "Move clip 3 " + to + " beat 12.3" },
        { "set_clip_gain_db", R"({"clip_id": 3, "db": 2})", "Clip 3 gain 2.0 dB" },
        { "set_clip_fades", R"({"clip_id": 3})", "Clip 3 fades" },
        { "set_clip_loop", R"({"clip_id": 3, "on": true})", "Clip 3 loop on" },
        { "set_clip_loop", R"({"clip_id": 3})", "Clip 3 loop off" },
        { "set_clip_length", R"({"clip_id": 3, "len_beats": 16})", "Clip 3 length 16 beats" },
        { "set_clip_length", R"({"clip_id": 3, "len_beats": 16.5})", "Clip 3 length 16.5 beats" },
        { "set_clip_reverse", R"({"clip_id": 3})", "Clip 3 reverse" },
        { "normalize_clip", R"({"clip_id": 3})", "Normalize clip 3" },
        { "remove_clip", R"({"clip_id": 3})", "Remove clip 3" },
        { "duplicate_clip", R"({"clip_id": 3})", "Duplicate clip 3" },
        { "split_clip", R"({"clip_id": 3, "beat": 6.5})", "Split clip 3 @ beat 6.5" },
        { "trim_to_vocal", R"({"clip_id": 3})", "Trim clip 3 to vocal" },
        { "split_at_vocal", R"({"clip_id": 3})", "Split clip 3 at vocal phrases" },
        { "transcribe_vocal", R"({"clip_id": 3})", "Transcribe + chop clip 3 by lyrics" },
        { "spread_vocal_to_lanes", R"({"clip_id": 3})", "Dissect vocal 3 across lanes" },
        { "spread_track_to_lanes", R"({"track_id": 1})", "Spread Kick's clips across lanes" },
        { "extract_melody", R"({"clip_id": 3})", "Extract melody from clip 3" },
        { "pull_samples", R"({})", "Pull samples" },
        { "pull_samples", R"({"pack": "Acid", "bpm": 127.9})", "Pull samples from Acid @ 127 bpm" },
        { "synth_from_melody", R"({"clip_id": 3})", "Synth (acid) clip 3's melody" },
        { "synth_from_melody", R"({"clip_id": 3, "preset": "pluck"})", "Synth (pluck) clip 3's melody" },
        { "synth_stack_from_melody", R"({"clip_id": 3})", "Synth clip 3's melody as lead + sub" },
        { "clear_melody", R"({"clip_id": 3})", "Clear melody from clip 3" },
        { "set_clip_warp", R"({"clip_id": 3, "mode": "repitch"})", "Warp clip 3 to tempo" },
        { "warp_to_tempo", R"({"clip_id": 3})", "Warp clip 3 to tempo" },
        { "follow_tempo", R"({"track_id": 1})", "Row 1 follows project tempo" },
        { "follow_tempo", R"({"clip_id": 3, "on": false})", "Clip 3 free tempo" },
        { "set_clip_transpose", R"({"clip_id": 3, "semitones": -5})", "Transpose clip 3 -5 st" },
        { "set_track_eq", R"({"track_id": 1, "band": "low", "gain_db": -4})", "Kick EQ low -4.0 dB" },
        { "add_fx", R"({"track_id": -1, "type": "reverb"})", "Add reverb to master" },
        { "remove_fx", R"({"track_id": 1, "index": 2})", "Remove FX 2 from Kick" },
        { "set_fx_param", R"({"track_id": 1, "index": 0})", "Kick FX 0 param" },
        { "set_fx_bypass", R"({"track_id": 1, "index": 1, "on": true})", "Kick FX 1 bypass" },
        { "set_fx_bypass", R"({"track_id": 1, "index": 1})", "Kick FX 1 on" },
        { "apply_fx_preset", R"({"track_id": 1, "preset": "Dub Echo"})", "Kick FX preset \"Dub Echo\"" },
        { "apply_techno_template", R"({})", "Apply techno section template" },
        { "arrange_techno", R"({"bars": 64})", "Arrange clips into a techno structure" },
        { "add_marker", R"({"name": "Drop", "beat": 64})", "Marker \"Drop\" @ beat 64" },
        { "rename_marker", R"({"marker_id": 2, "name": "Break"})", "Rename marker 2 " + to + " \"Break\"" },
        { "move_marker", R"({"marker_id": 2, "beat": 8.25})", "Move marker 2 " + to + " beat 8.25" },
        { "remove_marker", R"({"marker_id": 2})", "Remove marker 2" },
        { "set_bpm", R"({"bpm": 300})", "Tempo " + to + " 300 BPM" },
        { "set_bpm", R"({})", "Tempo " + to + " 0 BPM" },
        { "suggest", R"({"query": "dark rolling bass"})", "Suggest: dark rolling bass" },
        { "automate", R"({"track_id": 1, "target": "pan", "points": [{"beat": 0}]})", "Automate Kick pan (1 point)" },
        { "automate", R"({"track_id": 1, "target": "gain"})", "Automate Kick gain (0 points)" },
        { "automate", R"({"track_id": 1, "target": "gain", "points": [{}, {}]})", "Automate Kick gain (2 points)" },
        { "dance", R"({})", "dance" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (describe (c.cmd, c.args), c.line) << c.cmd << " " << c.args;
}

TEST_F (BrainActionsTest, SuggestSendsAnalysedSamplesAndReturnsTheRanking)
{
    // A stand-in sidecar that answers "match" with the candidates it was sent, reversed.
    const auto script = tempDir().getChildFile ("brain.py");
    ASSERT_TRUE (script.replaceWithText (
        "import json, sys\n"
        "req = json.load(sys.stdin)\n"
        "a = req['args']\n"
        "ids = [c['id'] for c in a['candidates']]\n"
        "ok = req['cmd'] == 'match' and a['k'] == 10 and a['query'] == 'warm pad'\n"
        "ok = ok and a['candidates'][0]['features'] == {'vec': [0.5, 1.0, -2.0], 'role': 'other'}\n"
        "print(json.dumps({'ok': ok, 'ranked': [{'id': i} for i in reversed(ids)]}))\n"));
    sidecar.setInterpreterPath ("/usr/bin/python3");
    sidecar.setScriptPath (script.getFullPathName());

    const int a = librarySample (1.0);
    const int b = librarySample (1.0);
    librarySample (1.0);   // not analysed: not a candidate
    model.findSampleNode (a).setProperty (IDs::analyzed, true, nullptr);
    model.findSampleNode (a).setProperty (IDs::featVec, "0.5,1, -2", nullptr);
    model.findSampleNode (b).setProperty (IDs::analyzed, true, nullptr);
    model.findSampleNode (b).setProperty (IDs::role, "bass", nullptr);

    bool called = false;
    juce::Array<int> ranked;
    assistant.suggest ("warm pad", [&] (const juce::Array<int>& ids) { ranked = ids; called = true; });

    TestMessageLoop::pumpUntil ([&] { return called; }, 6000);

    ASSERT_TRUE (called);
    EXPECT_EQ (ranked, juce::Array<int> ({ b, a }));
}
