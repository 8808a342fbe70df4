/*
 * Exercises how AssistantService talks to the sidecar: turning a suggest_moves reply into
 * BrainMove records, and the full askBrain and requestMoves round trips. A FakeSidecar attached to
 * a SidecarClient returns canned JSON per command and records the arguments it was sent. Tests
 * issue a request, then pump the message loop until the callback fires. They check what is sent
 * (prompt, effort, context, an optional scope, and history only for chat), how failures turn into
 * error text and how token usage is totalled. They also check that replies arriving after the
 * project is reopened are dropped.
 */
#include <gtest/gtest.h>

#include "engine/AudioEngine.h"
#include "melody/MelodyTestSupport.h"
#include "model/ProjectModel.h"
#include "assistant/AssistantService.h"

#include <array>
#include <cmath>
#include <limits>

using melodytest::FakeSidecar;
using melodytest::LogWatch;

namespace
{
    // These are non-finite values a parsed reply could still carry as doubles, used to test that
    // ids and beats reject them.
    constexpr double inf = std::numeric_limits<double>::infinity();
    const double notANumber = std::nan ("");

    // Builds a var wrapping a new DynamicObject from name/value pairs; the var holds the object
    // through its reference count.
    juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
    {
        auto* o = new juce::DynamicObject();
        for (auto& [k, v] : properties)
            o->setProperty (k, v);
        return juce::var (o);
    }

    juce::var list (std::initializer_list<juce::var> items) { return juce::Array<juce::var> (items); }

    // Shared setup for the request tests: the three tracks Kick, Bass and Pads, which the cases
    // below address as ids 1 to 3, a fake sidecar on the client, and a recorder for every
    // onTokenUsage call.
    struct RequestFixture
    {
        AudioEngine engine { false };
        ProjectModel model { engine };
        SidecarClient client;
        AssistantService assistant { model, client };
        FakeSidecar sidecar;
        // Each entry holds the in, out and total figures from one usage callback.
        std::vector<std::array<int, 3>> usageCalls;

        RequestFixture()
        {
            for (auto name : { "Kick", "Bass", "Pads" })
                model.addTrack (name);
            sidecar.attach (client);
            assistant.onTokenUsage = [this] (int in, int out, int total) { usageCalls.push_back ({ in, out, total }); };
        }
    };
}

//==============================================================================
// A model's reply is outside input: only ids of existing tracks, only finite
// beats on the timeline, in order.
TEST (BrainMoves, ParsingDropsUnusableIdsAndKeepsBeatsOnTheTimeline)
{
    AudioEngine engine { false };
    ProjectModel model { engine };
    SidecarClient client;
    AssistantService assistant { model, client };
    for (auto name : { "Kick", "Bass", "Pads" })
        model.addTrack (name);

    struct Case
    {
        const char* name;
        juce::var trackIds;
        juce::var start, end;
        juce::Array<int> expectedIds;
        double expectedStart, expectedEnd;
    };

    // Unknown or non-finite ids vanish, and of the mixed list only 2 and 3 survive. A non-finite
    // or missing end falls back to the start, beats are clamped to 0 and maxTimelineBeats, and a
    // backwards range is swapped.
    const Case cases[] {
        { "plain", list ({ 1, 3 }), 8.0, 16.0, { 1, 3 }, 8.0, 16.0 },
        { "no such track", list ({ 99, 0, -1 }), 0.0, 4.0, {}, 0.0, 4.0 },
        { "non-finite ids", list ({ inf, -inf, notANumber }), 0.0, 4.0, {}, 0.0, 4.0 },
        { "text, flags, fractions and huge ids", list ({ "2", "x", true, 2.9, 1.0e12, juce::var(), 3 }), 0.0, 4.0, { 2, 3 }, 0.0, 4.0 },
        { "ids not a list", "1, 2", 0.0, 4.0, {}, 0.0, 4.0 },
        { "non-finite start", list ({ 1 }), notANumber, 16.0, { 1 }, 0.0, 16.0 },
        { "non-finite end", list ({ 1 }), 8.0, inf, { 1 }, 8.0, 8.0 },
        { "missing end", list ({ 1 }), 8.0, juce::var(), { 1 }, 8.0, 8.0 },
        { "beyond the timeline", list ({ 1 }), -4.0, 1.0e12, { 1 }, 0.0, ProjectModel::maxTimelineBeats },
        { "backwards", list ({ 1 }), 32.0, 16.0, { 1 }, 16.0, 32.0 },
        { "numeric text", list ({ 1 }), "12", "20.5", { 1 }, 12.0, 20.5 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Every move carries a single set_bpm action, so actions must stay an array whatever the
        // ids and beats.
        auto moveVar = object ({ { "title", "T" }, { "why", "W" }, { "track_ids", c.trackIds },
                                 { "start_beat", c.start }, { "actions", list ({ object ({ { "cmd", "set_bpm" } }) }) } });
        // end_beat is set only when the case gives one, so the missing-end case really lacks the
        // property rather than holding a void.
        if (! c.end.isVoid())
            moveVar.getDynamicObject()->setProperty ("end_beat", c.end);

        const auto moves = assistant.parseMoves (object ({ { "ok", true }, { "moves", list ({ moveVar }) } }));
        ASSERT_EQ (moves.size(), 1u);
        EXPECT_EQ (moves[0].trackIds, c.expectedIds);
        EXPECT_DOUBLE_EQ (moves[0].startBeat, c.expectedStart);
        EXPECT_DOUBLE_EQ (moves[0].endBeat, c.expectedEnd);
        EXPECT_TRUE (moves[0].actions.isArray());
    }
}

TEST (BrainMoves, ParsingKeepsReplyOrderAndSkipsWhatIsNotAMove)
{
    AudioEngine engine { false };
    ProjectModel model { engine };
    SidecarClient client;
    AssistantService assistant { model, client };

    // The moves array mixes a plain move, a string, a number, null and a move with wrong types;
    // only the two objects become moves.
    const auto reply = juce::JSON::parse (R"({"ok": true, "moves": [
        {"title": "First", "why": "one"},
        "not a move", 7, null,
        {"title": 5, "why": {"nested": true}, "actions": [{"cmd": "set_bpm", "args": {"bpm": 128}}]}
    ]})");
    const auto moves = assistant.parseMoves (reply);
    ASSERT_EQ (moves.size(), 2u);
    EXPECT_EQ (moves[0].title, "First");
    EXPECT_EQ (moves[0].why, "one");
    // A move without actions keeps a void actions var.
    EXPECT_TRUE (moves[0].actions.isVoid());
    // A numeric title is turned into text, while an object given as why becomes empty.
    EXPECT_EQ (moves[1].title, "5");
    EXPECT_EQ (moves[1].why, "");
    // describePlan renders a set_bpm action as a readable line with an arrow and the tempo.
    EXPECT_EQ (assistant.describePlan (moves[1].actions)[0], juce::String::fromUTF8 (u8"Tempo \u2192 128 BPM"));

    // A reply without moves, or with moves as an object instead of an array, yields no moves.
    EXPECT_TRUE (assistant.parseMoves (juce::JSON::parse (R"({"ok": true})")).empty());
    EXPECT_TRUE (assistant.parseMoves (juce::JSON::parse (R"({"ok": true, "moves": {"title": "x"}})")).empty());
}

//==============================================================================
TEST (BrainMoves, RequestSendsTheContextWithoutHistoryAndCountsTokens)
{
    RequestFixture f;
    // Puts one exchange in the chat history so the test can see that requestMoves neither sends it
    // nor changes it.
    f.assistant.addBrainExchange ("earlier", "answer");
    f.sidecar.setReply ("suggest_moves", R"({"ok": true, "usage": {"prompt": 10, "completion": 5},
        "moves": [{"title": "Filter", "why": "tension", "track_ids": [1, 42], "start_beat": 0, "end_beat": 32,
                   "actions": [{"cmd": "set_bpm", "args": {"bpm": 126}}]}]})");

    // Runs once without a scope and once scoped to tracks 2 and 3, against the same canned reply.
    for (auto scope : { juce::Array<int>(), juce::Array<int> { 2, 3 } })
    {
        bool called = false, ok = false;
        std::vector<AssistantService::BrainMove> got;
        f.assistant.requestMoves ("be bold", scope, [&] (bool success, const std::vector<AssistantService::BrainMove>& moves,
                                                         const juce::String& error)
        {
            called = true;
            ok = success;
            got = moves;
            EXPECT_TRUE (error.isEmpty());
        });
        // The reply arrives through the message loop, so the callback runs only while pumping.
        ASSERT_TRUE (melodytest::pumpUntil ([&] { return called; }));
        EXPECT_TRUE (ok);
        ASSERT_EQ (got.size(), 1u);
        EXPECT_EQ (got[0].title, "Filter");
        // Track 42 does not exist in the three-track fixture, so only 1 survives parsing.
        EXPECT_EQ (got[0].trackIds, (juce::Array<int> { 1 }));
        EXPECT_DOUBLE_EQ (got[0].endBeat, 32.0);

        const auto args = f.sidecar.argsFor ("suggest_moves").back();
        EXPECT_EQ (args["prompt"].toString(), "be bold");
        // Moves are requested with count 6 and effort low.
        EXPECT_EQ ((int) args["count"], 6);
        EXPECT_EQ (args["effort"].toString(), "low");
        EXPECT_EQ (args["context"]["tracks"].size(), 3);
        EXPECT_FALSE (args.hasProperty ("history"));
        // An empty scope leaves the key out entirely rather than sending an empty list.
        if (scope.isEmpty())
            EXPECT_FALSE (args.hasProperty ("scope"));
        else
            EXPECT_EQ (juce::JSON::toString (args["scope"], true), "[2, 3]");
    }

    // Usage goes into the totals; the conversation is not touched.
    EXPECT_EQ (f.assistant.getTokensIn(), 20);
    // Two replies of 10 prompt and 5 completion tokens give totals of 20 in and 10 out.
    EXPECT_EQ (f.assistant.getTokensOut(), 10);
    ASSERT_EQ (f.usageCalls.size(), 2u);
    // The third figure is the running total of in plus out: after the second call, 20 + 10 gives
    // 30.
    EXPECT_EQ (f.usageCalls[1], (std::array<int, 3> { 10, 5, 30 }));
    // The two entries are still the earlier exchange.
    EXPECT_EQ (f.assistant.getBrainHistory().size(), 2u);
}

TEST (BrainRequests, FailedRepliesGiveTheErrorOrBrainFailed)
{
    struct Case { const char* reply; const char* expected; };
    // Only a boolean true counts as success: the string "true" fails, and a missing or empty error
    // becomes Brain failed.
    const Case cases[] {
        { R"({"ok": false, "error": "quota exceeded"})", "quota exceeded" },
        { R"({"ok": false})", "Brain failed" },
        { R"({"ok": "true", "reasoning": "not really ok"})", "Brain failed" },
        { R"({"ok": false, "error": ""})", "Brain failed" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.reply);
        // A fresh fixture per case keeps logs, history and token totals from leaking between
        // cases.
        RequestFixture f;
        f.sidecar.setReply ("plan", c.reply);
        f.sidecar.setReply ("suggest_moves", c.reply);
        LogWatch log;

        juce::String planError, movesError;
        bool planDone = false, movesDone = false, planOk = true, movesOk = true;
        // Both calls are made before pumping, so the two requests are in flight together.
        f.assistant.askBrain ("hi", [&] (bool ok, const juce::String&, const juce::var& plan, const juce::StringArray&,
                                         const juce::String& error)
        {
            planDone = true; planOk = ok; planError = error;
            EXPECT_TRUE (plan.isVoid());
        }, "low", {});
        f.assistant.requestMoves ({}, {}, [&] (bool ok, const std::vector<AssistantService::BrainMove>& moves, const juce::String& error)
        {
            movesDone = true; movesOk = ok; movesError = error;
            EXPECT_TRUE (moves.empty());
        });
        ASSERT_TRUE (melodytest::pumpUntil ([&] { return planDone && movesDone; }));

        EXPECT_FALSE (planOk);
        EXPECT_FALSE (movesOk);
        EXPECT_EQ (planError, c.expected);
        EXPECT_EQ (movesError, c.expected);
        // Only the chat logs its failure.
        EXPECT_TRUE (log.has (Log::Level::Error, juce::String ("Brain: ") + c.expected));
        EXPECT_EQ (log.entries().size(), 1u);
        EXPECT_TRUE (f.assistant.getBrainHistory().empty());
        // Failed replies add nothing to the token totals.
        EXPECT_EQ (f.assistant.getTokensIn(), 0);
    }
}

TEST (BrainRequests, ChatReplyIsRecordedAndPassedOn)
{
    RequestFixture f;
    // Suggestions mix text, a number, an empty string and an object; only "one" and the number as
    // "2" come back.
    f.sidecar.setReply ("plan", R"({"ok": true, "reasoning": "Lift it.", "suggestions": ["one", 2, "", {"x": 1}],
        "actions": [{"cmd": "set_bpm", "args": {"bpm": 130}}], "usage": {"prompt": 1200, "completion": 85}})");

    bool done = false;
    juce::StringArray suggestions;
    juce::var plan;
    f.assistant.askBrain ("louder", [&] (bool ok, const juce::String& reasoning, const juce::var& p,
                                         const juce::StringArray& s, const juce::String& error)
    {
        done = true;
        EXPECT_TRUE (ok);
        EXPECT_EQ (reasoning, "Lift it.");
        EXPECT_TRUE (error.isEmpty());
        plan = p;
        suggestions = s;
    }, "high", {});
    ASSERT_TRUE (melodytest::pumpUntil ([&] { return done; }));

    const auto args = f.sidecar.argsFor ("plan").back();
    EXPECT_EQ (args["prompt"].toString(), "louder");
    EXPECT_EQ (args["effort"].toString(), "high");
    // Unlike requestMoves, the chat request carries the history list.
    EXPECT_TRUE (args["history"].isArray());
    EXPECT_EQ (args["context"]["tracks"].size(), 3);

    EXPECT_EQ (suggestions, (juce::StringArray { "one", "2" }));
    // plan holds the actions array, here one set_bpm.
    EXPECT_EQ (plan.size(), 1);
    ASSERT_EQ (f.assistant.getBrainHistory().size(), 2u);
    // A successful chat adds the prompt as the user entry and the reasoning as the assistant
    // entry.
    EXPECT_EQ (f.assistant.getBrainHistory()[0], std::make_pair (juce::String ("user"), juce::String ("louder")));
    EXPECT_EQ (f.assistant.getBrainHistory()[1], std::make_pair (juce::String ("assistant"), juce::String ("Lift it.")));
    ASSERT_EQ (f.usageCalls.size(), 1u);
    // On this first call, 1200 + 85 gives a running total of 1285.
    EXPECT_EQ (f.usageCalls[0], (std::array<int, 3> { 1200, 85, 1285 }));
}

// A reply for a project that has since been replaced by Open is refused.
TEST (BrainRequests, RepliesForAReplacedProjectAreRefused)
{
    RequestFixture f;
    auto folder = makeUniqueTempFolder ("tessik-brain-requests");
    const auto saved = folder.getChildFile ("song.tessik");
    ASSERT_TRUE (f.model.saveToFile (saved));
    // Both replies would remove track 1, so accepting them after the reload would change the
    // reopened project.
    f.sidecar.setReply ("plan", R"({"ok": true, "reasoning": "r", "actions": [{"cmd": "remove_track", "args": {"track_id": 1}}]})");
    f.sidecar.setReply ("suggest_moves", R"({"ok": true, "moves": [{"title": "t", "track_ids": [1],
        "actions": [{"cmd": "remove_track", "args": {"track_id": 1}}]}]})");

    bool planDone = false, movesDone = false;
    juce::String planError, movesError;
    f.assistant.askBrain ("x", [&] (bool ok, const juce::String&, const juce::var& plan, const juce::StringArray&, const juce::String& e)
    {
        planDone = true; planError = e;
        EXPECT_FALSE (ok);
        EXPECT_TRUE (plan.isVoid());
    }, "low", {});
    f.assistant.requestMoves ({}, {}, [&] (bool ok, const std::vector<AssistantService::BrainMove>& moves, const juce::String& e)
    {
        movesDone = true; movesError = e;
        EXPECT_FALSE (ok);
        EXPECT_TRUE (moves.empty());
    });
    // Loading happens before pumping, so both replies are delivered only after the project was
    // replaced and must be refused.
    ASSERT_TRUE (f.model.loadFromFile (saved));
    ASSERT_TRUE (melodytest::pumpUntil ([&] { return planDone && movesDone; }));

    EXPECT_EQ (planError, "Project changed: reply dropped");
    EXPECT_EQ (movesError, "Project changed: reply dropped");
    // A refused chat reply is not recorded in the history.
    EXPECT_TRUE (f.assistant.getBrainHistory().empty());
    folder.deleteRecursively();
}

TEST (BrainRequests, WithoutASidecarBothFailAtOnce)
{
    AudioEngine engine { false };
    ProjectModel model { engine };
    SidecarClient client;
    AssistantService assistant { model, client };
    // Pointing the client at a script that does not exist makes both requests fail before anything
    // is sent.
    client.setScriptPath ("/nonexistent/tessik/brain.py");
    LogWatch log;

    // Starting from "not called" shows that the callbacks ran synchronously, since nothing pumps
    // the message loop here.
    juce::String planError = "not called", movesError = "not called";
    assistant.askBrain ("x", [&] (bool, const juce::String&, const juce::var&, const juce::StringArray&, const juce::String& e)
                        { planError = e; }, "low", {});
    assistant.requestMoves ({}, {}, [&] (bool, const std::vector<AssistantService::BrainMove>&, const juce::String& e) { movesError = e; });

    EXPECT_EQ (planError, "Sidecar missing");
    EXPECT_EQ (movesError, "Sidecar missing");
    EXPECT_EQ (client.requestCount(), 0);
    // Unlike a failed reply, a missing sidecar logs nothing.
    EXPECT_TRUE (log.entries().empty());
}

//==============================================================================
