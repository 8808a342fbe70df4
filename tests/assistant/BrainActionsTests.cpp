/*
 * Tests how AssistantService turns the JSON actions of a plan into edits of ProjectModel.
 * dispatchBrainAction applies one action and reports whether it was applied. runBrainPlan walks an
 * array of actions, skips unknown ones with a warning, cuts the array to maxPlanActions and groups
 * everything in one undo step. describeAction and describePlan produce the review lines. Clip-tool
 * actions are forwarded to the clipTools callbacks, and suggest sends the analysed samples to the
 * sidecar and returns its ranking. A table-driven test builds two identical World projects per
 * case and compares them node by node. The last two tests check that the test table,
 * AssistantService::actionNames and the sidecar's ACTION_NAMES all list the same actions.
 */
#include "assistant/ServiceTestSupport.h"
#include "base/Log.h"
#include "common/MissingTool.h"
#include "common/TestMessageLoop.h"
#include "common/LogWatch.h"
#include "common/UniqueTempFolder.h"

using namespace TreeRead;

namespace
{
    // Parses from UTF-8 so non-ASCII text in the arguments survives; JSON that fails to parse
    // gives a void var.
    juce::var json (const char* text)
    {
        return juce::JSON::parse (juce::String::fromUTF8 (text));
    }
}

class BrainActionsTest : public AssistantTest
{
protected:
    // Returns true only when the action was applied; unknown commands, bad ids and refused values
    // give false.
    bool run (const char* cmd, const char* args) { return assistant.dispatchBrainAction (cmd, json (args)); }
    juce::String describe (const char* cmd, const char* args) { return assistant.describeAction (cmd, json (args)); }
};

TEST_F (BrainActionsTest, PlanSkipsUnknownActionsAndGoesOn)
{
    // The plan below addresses track_id 1, which this first track added to the fixture's project
    // is expected to be.
    const int track = model.addTrack ("Bass");
    const auto plan = json (R"([
        {"cmd": "set_track_pan", "args": {"track_id": 1, "pan": 0.5}},
        {"cmd": "make_it_louder", "args": {}},
        {"cmd": "rename_track", "args": {"track_id": 1, "name": "Sub"}}
    ])");

    // Of the three actions, the unknown one is skipped and logged as a warning, and the other two
    // are applied and counted.
    EXPECT_EQ (assistant.runBrainPlan (plan), 2);
    EXPECT_EQ (Log::get().latest().text, "Brain: skipped 'make_it_louder'");
    EXPECT_EQ (Log::get().latest().level, Log::Level::Warn);
    EXPECT_DOUBLE_EQ (readDouble (model.findTrack (track), IDs::pan), 0.5);
    EXPECT_EQ (readString (model.findTrack (track), IDs::name), "Sub");

    // The describe lines read the project as it is now, so the pan line already shows the name
    // "Sub" that the plan gave the track; an unknown command is listed under its bare name.
    juce::StringArray expected { "Sub pan 0.50", "make_it_louder" };
    expected.add (juce::String::fromUTF8 ("Rename Sub \xe2\x86\x92 \"Sub\""));
    EXPECT_EQ (assistant.describePlan (plan), expected);

    // Not an array, elements that are not objects: nothing breaks.
    EXPECT_EQ (assistant.runBrainPlan (json (R"({"cmd": "add_track"})")), 0);
    EXPECT_TRUE (assistant.describePlan (json ("{}")).isEmpty());
    // Elements that are not objects, and an object whose cmd is not a string, are each skipped, so
    // nothing is applied.
    EXPECT_EQ (assistant.runBrainPlan (json (R"([3, "x", null, {"cmd": 7}])")), 0);
}

TEST_F (BrainActionsTest, APlanIsCutToItsFirstFiveHundredActionsAndSaysSo)
{
    const int track = model.addTrack ("Bass");

    struct Case { int actions; int applied; const char* warning; };
    // For 20000 actions the first 500 are applied and 19500 are dropped. The warning texts spell
    // out 500, so they must change along with maxPlanActions.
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
        // Every action renames the same track to N<i>, so the final name N(applied-1) shows that
        // the first actions ran in order and that the last one kept was the last one applied.
        for (int i = 0; i < c.actions; ++i)
            actions.add (json (("{\"cmd\": \"rename_track\", \"args\": {\"track_id\": " + juce::String (track)
                                + ", \"name\": \"N" + juce::String (i) + "\"}}").toRawUTF8()));

        // A fresh watch for each case, so the checks see only the entries logged by this case.
        const LogWatch log;
        // capPlan on its own must cut the plan to the same count that runBrainPlan applies.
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
    // Starts a new undo step, so adding the track stays in an earlier step that undoing the plan
    // must not reach.
    nextStep();

    const auto plan = json (R"([
        {"cmd": "set_track_gain_db", "args": {"track_id": 1, "db": -6}},
        {"cmd": "add_clip", "args": {"track_id": 1, "sample_id": 1, "start_beats": 4}},
        {"cmd": "add_marker", "args": {"name": "Drop", "beat": 16}},
        {"cmd": "add_fx", "args": {"track_id": 1, "type": "reverb", "p2": 0.5}}
    ])");
    ASSERT_EQ (sample, 1);
    // All four actions are applied, and the single undo description shows they were recorded as
    // one step.
    ASSERT_EQ (assistant.runBrainPlan (plan), 4);
    EXPECT_EQ (model.getUndoManager().getUndoDescription(), "Brain plan");

    // One undo reverts every action in the plan: the gain goes back to unity, and the clip, marker
    // and effect are gone.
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
    // Numeric text parses, so "12" becomes 12 and is then clamped up to 40.
    EXPECT_TRUE (run ("set_bpm", R"({"bpm": "12"})"));
    EXPECT_DOUBLE_EQ (model.getBpm(), 40.0);
    // Puts the tempo back so the later actions start from the usual value.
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
    // Given only a track, the clip changes track and keeps its start at beat 10.
    EXPECT_TRUE (run ("move_clip", R"({"clip_id": 1, "track_id": 2})"));
    EXPECT_EQ (model.trackIdForClip (clip), other);
    EXPECT_DOUBLE_EQ (readDouble (model.findClip (clip), IDs::startBeats), 10.0);
    EXPECT_FALSE (run ("move_clip", R"({"clip_id": 42, "start_beats": 1})"));

    // follow_tempo without "on" switches following on.
    EXPECT_TRUE (run ("follow_tempo", R"({"clip_id": 1})"));
    EXPECT_EQ (readString (model.findClip (clip), IDs::warpMode), "stretch");
    // Given a track_id, the action reaches the clips on that track; clip 1 was moved to track 2
    // above, so it is switched off.
    EXPECT_TRUE (run ("follow_tempo", R"({"track_id": 2, "on": false})"));
    EXPECT_EQ (readString (model.findClip (clip), IDs::warpMode), "off");

    // EQ bands compare exactly; the mid band takes an optional frequency.
    EXPECT_FALSE (run ("set_track_eq", R"({"track_id": 1, "band": "Low", "gain_db": 3})"));
    EXPECT_DOUBLE_EQ (readDouble (trackNode, IDs::eqLowGain), 0.0);
    // -30 dB is clamped to -24, and the given frequency 2500 is kept.
    EXPECT_TRUE (run ("set_track_eq", R"({"track_id": 1, "band": "mid", "gain_db": -30, "freq": 2500})"));
    EXPECT_DOUBLE_EQ (readDouble (trackNode, IDs::eqMidGain), -24.0);
    EXPECT_DOUBLE_EQ (readDouble (trackNode, IDs::eqMidFreq), 2500.0);

    // Effects: only the four kinds; given parameters are set on the new unit; a
    // negative track id is the master.
    EXPECT_FALSE (run ("add_fx", R"({"track_id": 1, "type": "chorus"})"));
    EXPECT_FALSE (run ("add_fx", R"({"track_id": 77, "type": "delay"})"));
    // p1 is not given, so it keeps the 0.7 that the new filter starts with.
    EXPECT_TRUE (run ("add_fx", R"({"track_id": 1, "type": "filter", "p0": 500, "p2": 1})"));
    const auto unit = model.getFxChain (track).getChild (0);
    EXPECT_DOUBLE_EQ (readDouble (unit, IDs::p0), 500.0);
    EXPECT_DOUBLE_EQ (readDouble (unit, IDs::p1), 0.7);
    EXPECT_DOUBLE_EQ (readDouble (unit, IDs::p2), 1.0);
    // The master chain is the one read with track id -1.
    EXPECT_TRUE (run ("add_fx", R"({"track_id": -1, "type": "comp"})"));
    EXPECT_EQ (model.getFxChain (-1).getNumChildren(), 1);

    // Automation: refused lanes are skipped.
    EXPECT_TRUE (run ("automate", R"({"track_id": 1, "target": "gain", "points": [{"beat": 4, "value": 0.5}, {"beat": 0, "value": 1}]})"));
    EXPECT_EQ (model.automationLane (track, "gain").getNumChildren(), 2);
    EXPECT_FALSE (run ("automate", R"({"track_id": 1, "target": "gain", "points": []})"));
    // An empty point list and the wrongly cased target "Gain" are both refused.
    EXPECT_FALSE (run ("automate", R"({"track_id": 1, "target": "Gain", "points": [{"beat": 1}]})"));

    // Fractional ids truncate, numeric text parses; an empty track name becomes "Lane".
    EXPECT_TRUE (run ("set_track_mute", R"({"track_id": 1.9, "on": true})"));
    EXPECT_TRUE (readBool (trackNode, IDs::mute));
    EXPECT_TRUE (run ("set_track_solo", R"({"track_id": "1", "on": 1})"));
    EXPECT_TRUE (readBool (trackNode, IDs::solo));
    EXPECT_TRUE (run ("add_track", R"({})"));
    // This is the third track, hence child index 2.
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
    // call is the text the callbacks below record; spread_vocal_to_lanes without lanes passes 3.
    struct Case { const char* cmd; const char* args; const char* call; };
    const Case cases[] = {
        { "extract_melody", R"({"clip_id": 4})", "extract 4" },
        { "trim_to_vocal", R"({"clip_id": 5})", "trim 5" },
        { "split_at_vocal", R"({"clip_id": "6"})", "split 6" },
        { "transcribe_vocal", R"({"clip_id": 7})", "transcribe 7" },
        { "spread_vocal_to_lanes", R"({"clip_id": 8, "lanes": 4})", "spread 8 4" },
        { "spread_vocal_to_lanes", R"({"clip_id": 9})", "spread 9 3" },
    };

    // With no callbacks set, each of these actions is refused, and in a plan it is skipped with
    // the same warning as an unknown command.
    for (const auto& c : cases)
        EXPECT_FALSE (run (c.cmd, c.args)) << c.cmd << ": no tool connected";
    EXPECT_EQ (assistant.runBrainPlan (json (R"([{"cmd": "trim_to_vocal", "args": {"clip_id": 1}}])")), 0);
    EXPECT_EQ (Log::get().latest().text, "Brain: skipped 'trim_to_vocal'");

    juce::StringArray calls;
    // note records the tool and the clip id; the spread callback then appends the lane count to
    // the entry it just added.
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
        // Each action makes exactly one call, with the clip id taken from a number or from numeric
        // text such as "6".
        EXPECT_EQ (calls, juce::StringArray (c.call)) << c.cmd;
    }
}

TEST_F (BrainActionsTest, ReviewTexts)
{
    model.addTrack ("Kick");   // id 1
    const auto to = juce::String::fromUTF8 ("\xe2\x86\x92");

    // A track that exists is named; an unknown one shows as "track 7", and -1, 0 or a missing id
    // shows as master. Gains and clip beats show one decimal (-3.26 → -3.3), pan shows two, and a
    // pull bpm of 127.9 is truncated to 127. Lengths drop a trailing .0, and marker beats keep
    // 8.25. Missing values show their defaults, and an unknown command echoes its own name.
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
        { "set_fx_param", R"({"track_id": 1, "unit": 2, "param": "Gain", "value": 3})", "Kick FX 2 Gain " + to + " 3" },
        { "add_plugin", R"({"track_id": 0, "plugin": "Simple amplifier"})", "Add plugin \"Simple amplifier\" to master" },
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

    // Each command and its args are printed on failure, since several commands appear more than
    // once.
    for (const auto& c : cases)
        EXPECT_EQ (describe (c.cmd, c.args), c.line) << c.cmd << " " << c.args;
}

TEST_F (BrainActionsTest, SuggestSendsAnalysedSamplesAndReturnsTheRanking)
{
    // A stand-in sidecar that answers "match" with the candidates it was sent, reversed.
    const auto script = tempDir().getChildFile ("brain.py");
    // The script sets ok only if the request is a match with k 10, the query text, and a first
    // candidate whose vector is parsed and whose role defaults to other; it always answers with
    // the candidate ids in reverse.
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
    // The text "0.5,1, -2", space included, has to reach the sidecar as the numbers 0.5, 1.0 and
    // -2.0.
    model.findSampleNode (a).setProperty (IDs::featVec, "0.5,1, -2", nullptr);
    model.findSampleNode (b).setProperty (IDs::analyzed, true, nullptr);
    // Only the first candidate's features are checked, and a has no role, so it must be sent as
    // other.
    model.findSampleNode (b).setProperty (IDs::role, "bass", nullptr);

    bool called = false;
    juce::Array<int> ranked;
    assistant.suggest ("warm pad", [&] (const juce::Array<int>& ids) { ranked = ids; called = true; });

    // The result is not asserted here; ASSERT_TRUE (called) below gives the failure if no answer
    // comes.
    TestMessageLoop::pumpUntil ([&] { return called; }, 6000);

    ASSERT_TRUE (called);
    // The unanalysed sample is left out, so the candidates are a and b; the reversed answer b, a
    // shows the callback receives the sidecar's order.
    EXPECT_EQ (ranked, juce::Array<int> ({ b, a }));
}

//==============================================================================
// What each action does to the document. Every case runs on a fresh small
// project and is compared, node by node, with the same project edited the way
// the action promises: by hand for single properties, through the model's own
// operation for the actions that build structure. A case that refuses expects
// the document unchanged.
namespace
{
    // Tracks 1 "Drums" and 2 "Bass"; sample 1 (8 beats); on track 1 clip 1 at
    // beat 2, 4 beats long, with a two-note melody, and clip 2 at beat 8; a
    // filter and a delay on track 1; marker 1 "Intro" at beat 0.
    struct World
    {
        ProjectModel model;
        SidecarClient sidecar;
        // The assistant is built from the model and sidecar declared above it, so this member
        // order must stay.
        AssistantService assistant { model, sidecar };

        // The engine (without a device) can serve every world in turn: each takes a while to make.
        explicit World (AudioEngine& engine) : model (engine)
        {
            // 176400 frames at 44100 Hz is four seconds, which is 8 beats at 120 bpm.
            juce::AudioBuffer<float> audio (1, (int) (8 * 22050));
            // The sine peaks at 0.5, which the normalize_clip case relies on through
            // normalizeGainForPeak (0.5).
            for (int i = 0; i < audio.getNumSamples(); ++i)
                audio.setSample (0, i, 0.5f * (float) std::sin (i * 0.05));
            // The library entry makes the stored audio findable as sample 1 by the actions.
            const int sample = model.getSampleStore().addSynth ("loop", audio, 44100.0)->id;
            juce::ValueTree entry (IDs::SAMPLE);
            entry.setProperty (IDs::sampleId, sample, nullptr);
            entry.setProperty (IDs::name, "loop", nullptr);
            model.library().appendChild (entry, nullptr);

            const int drums = model.addTrack ("Drums");
            model.addTrack ("Bass");
            const int clip = model.addClip (drums, sample, 2.0, 4.0);
            // The two notes give clip 1 a melody for the clear_melody and synth cases.
            model.addNote (clip, 57, 0.0, 1.0);
            model.addNote (clip, 60, 1.0, 2.0);
            // A fixed time rather than the clock's, so two worlds built moments apart are
            // identical.
            model.findClip (clip).getChildWithName (IDs::MELODY).setProperty (IDs::extractedAt, 1000, nullptr);   // not the clock
            model.addClip (drums, sample, 8.0, 4.0);
            model.addFx (drums, "filter");
            model.addFx (drums, "delay");
            model.addMarker ("Intro", 0.0);
            model.getFxChain (2);
            model.commitChanges();
            model.timerCallback();
        }

        // Maps the names used by props to nodes; an unknown name gives an invalid tree, which
        // props asserts against.
        juce::ValueTree node (const juce::String& where) const
        {
            const auto state = model.getState();
            if (where == "project")  return state;
            if (where == "track1")   return model.findTrack (1);
            if (where == "track2")   return model.findTrack (2);
            if (where == "clip1")    return model.findClip (1);
            if (where == "fx0")      return model.findTrack (1).getChildWithName (IDs::FXCHAIN).getChild (0);
            if (where == "fx1")      return model.findTrack (1).getChildWithName (IDs::FXCHAIN).getChild (1);
            if (where == "marker1")  return model.findMarker (1);
            return {};
        }
    };

    using Expect = std::function<void (World&)>;

    // The listed properties of one node take these values, nothing else changes.
    Expect props (const char* where, std::initializer_list<std::pair<juce::Identifier, juce::var>> values)
    {
        // The values are copied into a vector because the initializer list's array does not
        // outlive this call, while the returned function does.
        std::vector<std::pair<juce::Identifier, juce::var>> list (values);
        return [where = juce::String (where), list] (World& w)
        {
            auto n = w.node (where);
            ASSERT_TRUE (n.isValid()) << where;
            for (const auto& [property, value] : list)
                n.setProperty (property, value, nullptr);
        };
    }

    // The action leaves the document as it was.
    Expect unchanged() { return {}; }

    Expect viaModel (std::function<void (ProjectModel&)> edit)
    {
        // Commits after the edit, as the test loop does for the world the action edits.
        return [edit] (World& w) { edit (w.model); w.model.commitChanges(); };
    }

    // Where two trees first differ (properties in any order), or empty.
    juce::String firstDifference (const juce::ValueTree& expected, const juce::ValueTree& actual, const juce::String& path)
    {
        const auto here = path + "/" + expected.getType().toString();
        if (expected.getType() != actual.getType())
            return here + ": is " + actual.getType().toString();
        for (int i = 0; i < expected.getNumProperties(); ++i)
        {
            const auto name = expected.getPropertyName (i);
            if (! actual.hasProperty (name))
                return here + "." + name.toString() + ": missing";
            // Properties are compared by name, so their order does not matter; children are
            // compared by index, so their order does.
            if (! (actual[name] == expected[name]))
                return here + "." + name.toString() + ": " + actual[name].toString() + ", expected " + expected[name].toString();
        }
        for (int i = 0; i < actual.getNumProperties(); ++i)
            if (! expected.hasProperty (actual.getPropertyName (i)))
                return here + "." + actual.getPropertyName (i).toString() + ": unexpected " + actual[actual.getPropertyName (i)].toString();
        if (expected.getNumChildren() != actual.getNumChildren())
            return here + ": " + juce::String (actual.getNumChildren()) + " children, expected " + juce::String (expected.getNumChildren());
        for (int i = 0; i < expected.getNumChildren(); ++i)
            if (auto d = firstDifference (expected.getChild (i), actual.getChild (i), here + "[" + juce::String (i) + "]"); d.isNotEmpty())
                return d;
        return {};
    }

    // About 0.501, the gain expected for -6 dB.
    const double minus6dB = juce::Decibels::decibelsToGain (-6.0);
}

TEST (BrainActionEffects, EveryActionMakesTheEditItDescribes)
{
    // A samples folder with one acid loop at 128 bpm and one kick, for pull_samples.
    const auto folder = makeUniqueTempFolder ("tessik-pull");
    const auto removeFolder = juce::ScopeGuard { [&] { folder.deleteRecursively(); } };
    // The file names carry the pack and the tempo; the buffers are silent and 4410 frames long.
    for (const auto* name : { "acid_loop_128bpm.wav", "kick_140bpm.wav" })
        ASSERT_TRUE (TestAudio::writeWav (folder.getChildFile (name), juce::AudioBuffer<float> (1, 4410), 44100.0));
    const auto oldFolder = juce::SystemStats::getEnvironmentVariable (ProjectModel::samplesFolderEnvVar, {});
    ::setenv (ProjectModel::samplesFolderEnvVar, folder.getFullPathName().toRawUTF8(), 1);
    // Restores the variable as it was, unsetting it if it was empty before.
    const auto restoreFolder = juce::ScopeGuard { [&]
    {
        if (oldFolder.isEmpty()) ::unsetenv (ProjectModel::samplesFolderEnvVar);
        else ::setenv (ProjectModel::samplesFolderEnvVar, oldFolder.toRawUTF8(), 1);
    } };

    // A single engine without a device, shared by every world the loop builds.
    AudioEngine engine { false };

    // applied is what dispatchBrainAction must return; some actions report applied yet change
    // nothing, such as an empty name, loop off on a clip that does not loop, a negative marker
    // beat or an fx index past the chain.
    struct Case { const char* cmd; const char* args; bool applied; Expect expect; };
    // Clamps traced in the table: 20 dB gives gain 2.0, pan 3 gives 1, a fade-in of 9 on the
    // 4-beat clip gives 4 and -1 gives 0, ±30 semitones give ±24, mid EQ 30 dB and 20000 Hz give
    // 24 and 8000, and bpm 10 gives 40. An unknown warp mode sets off, and an unknown preset name
    // clears the chain.
    const Case cases[] = {
        { "rename_track", R"({"track_id": 1, "name": "Kit"})", true, props ("track1", { { IDs::name, "Kit" } }) },
        { "rename_track", R"({"track_id": 1, "name": ""})", true, unchanged() },
        { "set_track_gain_db", R"({"track_id": 2, "db": -6})", true, props ("track2", { { IDs::vol, minus6dB } }) },
        { "set_track_gain_db", R"({"track_id": 2, "db": 20})", true, props ("track2", { { IDs::vol, 2.0 } }) },
        { "set_track_pan", R"({"track_id": 1, "pan": -0.25})", true, props ("track1", { { IDs::pan, -0.25 } }) },
        { "set_track_pan", R"({"track_id": 1, "pan": 3})", true, props ("track1", { { IDs::pan, 1.0 } }) },
        { "set_track_mute", R"({"track_id": 2, "on": true})", true, props ("track2", { { IDs::mute, true } }) },
        { "set_track_solo", R"({"track_id": 1, "on": true})", true, props ("track1", { { IDs::solo, true } }) },
        { "add_track", R"({"name": "Vox"})", true, viaModel ([] (ProjectModel& m) { m.addTrack ("Vox"); }) },
        { "remove_track", R"({"track_id": 2})", true, viaModel ([] (ProjectModel& m) { m.removeTrack (2); }) },

        { "add_clip", R"({"track_id": 2, "sample_id": 1, "start_beats": 8, "len_beats": 2})", true,
          viaModel ([] (ProjectModel& m) { m.addClip (2, 1, 8.0, 2.0); }) },
        { "move_clip", R"({"clip_id": 1, "track_id": 2, "start_beats": 12})", true,
          viaModel ([] (ProjectModel& m) { m.moveClip (1, 2, 12.0); }) },
        { "set_clip_gain_db", R"({"clip_id": 1, "db": -6})", true, props ("clip1", { { IDs::gain, minus6dB } }) },
        { "set_clip_gain_db", R"({"clip_id": 1, "db": 12})", true, props ("clip1", { { IDs::gain, 2.0 } }) },
        { "set_clip_fades", R"({"clip_id": 1, "in_beats": 1, "out_beats": 0.5})", true,
          props ("clip1", { { IDs::fadeIn, 1.0 }, { IDs::fadeOut, 0.5 } }) },
        { "set_clip_fades", R"({"clip_id": 1, "in_beats": 9, "out_beats": -1})", true,
          props ("clip1", { { IDs::fadeIn, 4.0 }, { IDs::fadeOut, 0.0 } }) },
        { "set_clip_loop", R"({"clip_id": 1, "on": true})", true, props ("clip1", { { IDs::loop, true } }) },
        { "set_clip_loop", R"({"clip_id": 1, "on": false})", true, unchanged() },
        { "set_clip_length", R"({"clip_id": 1, "len_beats": 6})", true,
          viaModel ([] (ProjectModel& m) { m.resizeClipRight (1, 6.0); }) },
        { "set_clip_reverse", R"({"clip_id": 1, "on": true})", true, props ("clip1", { { IDs::reverse, true } }) },
        { "normalize_clip", R"({"clip_id": 1})", true,
          props ("clip1", { { IDs::gain, ProjectModel::normalizeGainForPeak (0.5) } }) },
        { "set_clip_warp", R"({"clip_id": 1, "mode": "repitch", "clip_bpm": 100})", true,
          props ("clip1", { { IDs::warpMode, "repitch" }, { IDs::clipBpm, 100.0 } }) },
        { "set_clip_warp", R"({"clip_id": 1, "mode": "bogus"})", true, props ("clip1", { { IDs::warpMode, "off" } }) },
        { "warp_to_tempo", R"({"clip_id": 1, "clip_bpm": 125})", true,
          props ("clip1", { { IDs::warpMode, "stretch" }, { IDs::clipBpm, 125.0 } }) },
        { "follow_tempo", R"({"clip_id": 1})", true, props ("clip1", { { IDs::warpMode, "stretch" } }) },
        { "set_clip_transpose", R"({"clip_id": 1, "semitones": -7})", true, props ("clip1", { { IDs::transpose, -7 } }) },
        { "set_clip_transpose", R"({"clip_id": 1, "semitones": 5})", true, props ("clip1", { { IDs::transpose, 5 } }) },
        { "set_clip_transpose", R"({"clip_id": 1, "semitones": 30})", true, props ("clip1", { { IDs::transpose, 24 } }) },
        { "set_clip_transpose", R"({"clip_id": 1, "semitones": -30})", true, props ("clip1", { { IDs::transpose, -24 } }) },
        { "remove_clip", R"({"clip_id": 1})", true, viaModel ([] (ProjectModel& m) { m.removeClip (1); }) },
        { "duplicate_clip", R"({"clip_id": 1})", true, viaModel ([] (ProjectModel& m) { m.duplicateClip (1); }) },
        { "split_clip", R"({"clip_id": 1, "beat": 3})", true, viaModel ([] (ProjectModel& m) { m.splitClip (1, 3.0); }) },
        { "spread_track_to_lanes", R"({"track_id": 1, "lanes": 2})", true,
          viaModel ([] (ProjectModel& m) { m.spreadTrackToLanes (1, 2); }) },
        { "clear_melody", R"({"clip_id": 1})", true, viaModel ([] (ProjectModel& m) { m.clearMelody (1); }) },
        { "synth_from_melody", R"({"clip_id": 1, "preset": "pluck"})", true,
          viaModel ([] (ProjectModel& m) { m.synthFromMelody (1, "pluck"); }) },
        { "synth_stack_from_melody", R"({"clip_id": 1})", true,
          viaModel ([] (ProjectModel& m) { m.synthStackFromMelody (1, "acid"); }) },

        { "set_track_eq", R"({"track_id": 1, "band": "low", "gain_db": -6})", true, props ("track1", { { IDs::eqLowGain, -6.0 } }) },
        { "set_track_eq", R"({"track_id": 1, "band": "high", "gain_db": 4})", true, props ("track1", { { IDs::eqHighGain, 4.0 } }) },
        { "set_track_eq", R"({"track_id": 1, "band": "mid", "gain_db": 30, "freq": 20000})", true,
          props ("track1", { { IDs::eqMidGain, 24.0 }, { IDs::eqMidFreq, 8000.0 } }) },
        { "set_track_eq", R"({"track_id": 1, "band": "side", "gain_db": 3})", false, unchanged() },

        { "add_fx", R"({"track_id": 2, "type": "reverb", "p1": 0.8})", true,
          viaModel ([] (ProjectModel& m) { m.addFx (2, "reverb"); m.setFxParam (2, 0, 1, 0.8); }) },
        { "remove_fx", R"({"track_id": 1, "index": 0})", true,
          [] (World& w) { w.model.findTrack (1).getChildWithName (IDs::FXCHAIN).removeChild (0, nullptr); } },
        { "set_fx_param", R"({"track_id": 1, "index": 1, "param": 2, "value": 0.9})", true, props ("fx1", { { IDs::p2, 0.9 } }) },
        { "set_fx_param", R"({"track_id": 1, "index": 0, "param": 1, "value": 2})", true, props ("fx0", { { IDs::p1, 2.0 } }) },
        { "set_fx_param", R"({"track_id": 1, "index": 5, "param": 0, "value": 2})", true, unchanged() },
        // Units counted from 1, built-in parameters by "p0".."p2".
        { "set_fx_param", R"({"track_id": 1, "unit": 2, "param": "p2", "value": 0.9})", true, props ("fx1", { { IDs::p2, 0.9 } }) },
        { "set_fx_param", R"({"track_id": 1, "unit": 1, "param": "1", "value": 2})", true, props ("fx0", { { IDs::p1, 2.0 } }) },
        { "set_fx_param", R"({"track_id": 1, "unit": 1, "param": "q", "value": 2})", false, unchanged() },
        { "set_fx_param", R"({"track_id": 1, "unit": 9, "param": "p0", "value": 2})", false, unchanged() },
        { "add_plugin", R"({"track_id": 1, "plugin": "No Such Plugin Anywhere"})", false, unchanged() },
        { "set_fx_bypass", R"({"track_id": 1, "index": 1, "on": true})", true, props ("fx1", { { IDs::bypass, true } }) },
        { "apply_fx_preset", R"({"track_id": 1, "preset": "Dub Echo"})", true,
          [] (World& w)
          {
              // The Dub Echo preset replaces the whole chain with a delay followed by a reverb.
              auto chain = w.model.findTrack (1).getChildWithName (IDs::FXCHAIN);
              chain.removeAllChildren (nullptr);
              for (auto [type, p0, p1, p2] : { std::tuple ("delay", 375.0, 0.5, 0.4), std::tuple ("reverb", 0.6, 0.5, 0.2) })
              {
                  juce::ValueTree unit (IDs::FX);
                  // Fills in the type's default properties first, so the node matches one the
                  // model builds, before the preset's three parameters are set.
                  ProjectModel::applyFxDefaults (unit, type);
                  unit.setProperty (IDs::p0, p0, nullptr).setProperty (IDs::p1, p1, nullptr).setProperty (IDs::p2, p2, nullptr);
                  chain.appendChild (unit, nullptr);
              }
          } },
        { "apply_fx_preset", R"({"track_id": 1, "preset": "Dub Echoes"})", true,
          [] (World& w) { w.model.findTrack (1).getChildWithName (IDs::FXCHAIN).removeAllChildren (nullptr); } },

        { "add_marker", R"({"name": "Drop", "beat": 16})", true, viaModel ([] (ProjectModel& m) { m.addMarker ("Drop", 16.0); }) },
        { "rename_marker", R"({"marker_id": 1, "name": "Break"})", true, props ("marker1", { { IDs::name, "Break" } }) },
        { "move_marker", R"({"marker_id": 1, "beat": 8})", true, props ("marker1", { { IDs::beat, 8.0 } }) },
        { "move_marker", R"({"marker_id": 1, "beat": -3})", true, unchanged() },
        { "remove_marker", R"({"marker_id": 1})", true,
          [] (World& w) { w.model.markers().removeAllChildren (nullptr); } },
        { "set_bpm", R"({"bpm": 128})", true, props ("project", { { IDs::bpm, 128.0 } }) },
        { "set_bpm", R"({"bpm": 10})", true, props ("project", { { IDs::bpm, 40.0 } }) },

        { "automate", R"({"track_id": 1, "target": "pan", "points": [{"beat": 0, "value": -1}, {"beat": 8, "value": 1}]})", true,
          viaModel ([] (ProjectModel& m) { m.setAutomationLane (1, "pan", json (R"([{"beat": 0, "value": -1}, {"beat": 8, "value": 1}])")); }) },
        { "pull_samples", R"({"pack": "acid", "bpm": 128, "count": 4})", true,
          viaModel ([] (ProjectModel& m) { m.pullSamples ("acid", 128.0, {}, 4); }) },
        { "apply_techno_template", R"({"bars": 32})", true, viaModel ([] (ProjectModel& m) { m.applyTechnoTemplate (32); }) },
        { "arrange_techno", R"({"bars": 32})", true, viaModel ([] (ProjectModel& m) { m.arrangeTechno (32); }) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.cmd) + " " + c.args);
        // Two fresh worlds per case, so no case sees another's edits.
        World actual (engine), expected (engine);
        if (c.expect)
        {
            const auto before = expected.model.getState().createCopy();
            c.expect (expected);
            // Guards the table itself: an expected edit that changes nothing would let a
            // do-nothing action pass; unchanged() cases skip this check.
            ASSERT_TRUE (firstDifference (before, expected.model.getState(), {}).isNotEmpty()) << "the expected edit changes nothing";
        }

        EXPECT_EQ (actual.assistant.dispatchBrainAction (c.cmd, json (c.args)), c.applied);
        // Committed like the expected world, so any pending changes are settled in both before
        // they are compared.
        actual.model.commitChanges();

        // Compares the whole project tree, so any side effect beyond the promised edit fails the
        // case.
        const auto difference = firstDifference (expected.model.getState(), actual.model.getState(), {});
        EXPECT_TRUE (difference.isEmpty()) << difference;
    }

    // Every action that edits the document has a case here; the rest reach the
    // clip tools or the sidecar (ClipToolActionsReachTheConnectedTools, Suggest...).
    juce::StringArray covered { "extract_melody", "trim_to_vocal", "split_at_vocal", "transcribe_vocal",
                                "spread_vocal_to_lanes", "suggest" };
    for (const auto& c : cases)
        covered.addIfNotAlreadyThere (c.cmd);
    // Sorted case-sensitively; actionNames is expected to come in the same order and with no extra
    // or missing names.
    covered.sort (false);
    EXPECT_EQ (covered, AssistantService::actionNames());
}

// The sidecar tells the language model which actions exist; the plan runs only
// what the action table knows. The two lists are the same.
TEST (BrainActionEffects, TheSidecarOffersExactlyTheActionsAPlanCanRun)
{
    const auto python = juce::File ("/usr/bin/python3");
    if (! python.existsAsFile())
        TESSIK_SKIP_MISSING ("/usr/bin/python3");

    const auto sidecar = juce::File (TESSIK_SOURCE_DIR).getChildFile ("sidecar");
    juce::ChildProcess process;
    // Puts the sidecar folder on Python's path and prints ACTION_NAMES separated by spaces.
    ASSERT_TRUE (process.start (juce::StringArray { python.getFullPathName(), "-c",
        "import sys; sys.path.insert(0, sys.argv[1]); from tessik_sidecar.llm import ACTION_NAMES; print(' '.join(ACTION_NAMES))",
        sidecar.getFullPathName() }, juce::ChildProcess::wantStdOut));
    const auto output = process.readAllProcessOutput();
    ASSERT_TRUE (process.waitForProcessToFinish (60000));
    ASSERT_EQ (process.getExitCode(), 0u) << output;

    // Splits on spaces and newlines and drops empty tokens; sorting makes the comparison
    // independent of the order the sidecar lists them in.
    auto offered = juce::StringArray::fromTokens (output, " \n", "");
    offered.removeEmptyStrings();
    offered.sort (false);
    EXPECT_EQ (offered, AssistantService::actionNames());
}
