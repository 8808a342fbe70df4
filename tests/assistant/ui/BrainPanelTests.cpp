/*
 * Tests the assistant chat panel. It sends a prompt through AssistantService and the sidecar,
 * shows messages in a transcript, streams partial replies into a placeholder, and lists a returned
 * plan as bullets with Apply and Discard. It also covers suggestion chips, height and layout, the
 * effort box and the token label. Some tests run the real sidecar script against a fake
 * language-model server in a child process. Others attach a scripted sidecar that prints set lines
 * after pauses, or hand a reply straight to handleDone through the fixture. A PanelFixture holds
 * the engine, model, client, service and panel together.
 */
#include <gtest/gtest.h>

#include "assistant/ui/AssistantTestSupport.h"
#include "assistant/ui/BrainPanel.h"
#include "common/UiTestSupport.h"
#include "engine/AudioEngine.h"
#include "model/ProjectModel.h"
#include "assistant/AssistantService.h"

using namespace assistanttest;

namespace
{
    // The placeholder text shown as the brain's message while a request is in flight.
    const juce::String thinking = juce::String::fromUTF8 (u8"\u2026");
    // The prefix of each line of a listed plan.
    const juce::String bullet = juce::String::fromUTF8 (u8"\u2022 ");

    // Records every text the transcript held, so streamed states can be seen
    // even when several arrive within one pump of the message loop.
    struct TranscriptRecorder : juce::TextEditor::Listener
    {
        // Listens from construction, so it must be made before the request whose streaming it
        // should see.
        explicit TranscriptRecorder (juce::TextEditor& e) : editor (e) { editor.addListener (this); }
        // Unregisters so the editor never calls a destroyed recorder. Declared after the fixture,
        // it is destroyed before the editor it watches.
        ~TranscriptRecorder() override { editor.removeListener (this); }
        // Stores every state, even when several changes land in a single pump of the message loop.
        void textEditorTextChanged (juce::TextEditor& e) override { texts.add (e.getText()); }

        bool anyContains (const juce::String& s) const
        {
            for (auto& t : texts)
                if (t.contains (s))
                    return true;
            return false;
        }

        juce::TextEditor& editor;
        juce::StringArray texts;
    };

    // Members are built in the order declared. The panel needs the model and the service, and the
    // service needs the model and the client, so the panel is built last and destroyed first.
    struct PanelFixture
    {
        AudioEngine engine { false };
        ProjectModel model { engine };
        SidecarClient sidecar;
        AssistantService assistant { model, sidecar };
        BrainPanel panel { model, assistant };
        int layoutChanges = 0;
        int plansApplied = 0;

        PanelFixture()
        {
            // The 900 × 420 size is the basis for the pixel values checked in the layout test.
            panel.setSize (900, 420);
            // Counters let tests tell whether the panel asked its owner to relayout or reported an
            // applied plan.
            panel.onLayoutChanged = [this] { ++layoutChanges; };
            panel.onPlanApplied = [this] { ++plansApplied; };
        }

        // Done when isAsking turns false. The 60 s default leaves time for a Python sidecar that
        // has to start.
        bool waitForReply (int maxMs = 60000)
        {
            return TestMessageLoop::pumpUntil ([this] { return ! panel.isAsking(); }, maxMs);
        }

        // A plan reply handed to the panel as the model would after a request.
        void receivePlan (const juce::String& reasoning, const juce::var& plan, const juce::StringArray& suggestions = {})
        {
            // Goes straight to the reply handler with success set, bypassing the sidecar and the
            // service.
            panel.handleDone (true, reasoning, plan, suggestions, {});
        }
    };

    juce::var parse (const juce::String& json) { return juce::JSON::parse (json); }

    // The transcript's text as a full render writes it.
    juce::String expectedTranscript (const std::vector<BrainPanel::Msg>& messages)
    {
        juce::StringArray parts;
        for (auto& m : messages)
            parts.add (BrainPanel::prefixFor (m.who) + m.text);
        // For example, a user "hi" and a brain "ok" render as prefixFor(User) + "hi" + "\n\n" +
        // prefixFor(Brain) + "ok".
        return parts.joinIntoString ("\n\n");
    }
}

//==============================================================================
// The whole chat path through the real sidecar and the fake service: streamed
// partials in the transcript, the plan listed, applied as one undo step, and a
// second plan discarded.
TEST (BrainPanelWithSidecar, PlanStreamsInIsListedAppliedAsOneUndoStepAndDiscarded)
{
    FakeLanguageModel llm;
    ASSERT_TRUE (llm.isReady());
    // Points the sidecar's environment at the server for this test only; the old values return
    // when env is destroyed.
    FakeServiceEnvironment env (llm);

    PanelFixture f;
    useRealSidecar (f.sidecar);
    const int lead = f.model.addTrack ("Lead");
    const int bass = f.model.addTrack ("Bass");
    f.model.getUndoManager().beginNewTransaction();

    // Three actions and five suggestions. The second reply answers the chip request, and the
    // server repeats it for any request after that.
    const auto plan = planText ("Lifting the tempo and muting the bass.",
                                "[{\"cmd\": \"set_bpm\", \"args\": {\"bpm\": 130}},"
                                " {\"cmd\": \"rename_track\", \"args\": {\"track_id\": " + juce::String (lead) + ", \"name\": \"Hook\"}},"
                                " {\"cmd\": \"set_track_mute\", \"args\": {\"track_id\": " + juce::String (bass) + ", \"on\": true}}]",
                                "[\"Add a breakdown\", \"Punchier kick\", \"Wider pads\", \"Fourth\", \"Fifth\"]");
    llm.setReplies ({ plan, planText ("Second idea.", "[{\"cmd\": \"set_bpm\", \"args\": {\"bpm\": 90}}]") });

    TranscriptRecorder recorder (f.panel.getTranscript());
    f.panel.getPromptField().setText ("make it hit harder");
    // Moves the prompt into a user message, adds the placeholder and disables Ask while the
    // sidecar works.
    f.panel.runAsk();

    EXPECT_TRUE (f.panel.isAsking());
    EXPECT_EQ (f.panel.getAskButton().getButtonText(), "...");
    EXPECT_FALSE (f.panel.getAskButton().isEnabled());
    EXPECT_TRUE (f.panel.getPromptField().isEmpty());
    ASSERT_EQ (f.panel.getMessages().size(), 2u);
    // Message 0 is the user's prompt and message 1 is the placeholder.
    EXPECT_EQ (f.panel.getMessages()[1].text, thinking);

    ASSERT_TRUE (f.waitForReply());

    // The raw reply text streamed into the placeholder before the final reply replaced it.
    EXPECT_TRUE (recorder.anyContains ("{\"reasoning\"")) << recorder.texts.joinIntoString ("\n---\n");
    EXPECT_EQ (f.panel.getAskButton().getButtonText(), "Ask");

    auto& msgs = f.panel.getMessages();
    // The placeholder turns into the reasoning, and the plan is added as a third message.
    ASSERT_EQ (msgs.size(), 3u);
    EXPECT_EQ (msgs[0].who, BrainPanel::Who::User);
    EXPECT_EQ (msgs[0].text, "make it hit harder");
    EXPECT_EQ (msgs[1].who, BrainPanel::Who::Brain);
    EXPECT_EQ (msgs[1].text, "Lifting the tempo and muting the bass.");
    EXPECT_EQ (msgs[2].who, BrainPanel::Who::Plan);
    // One bullet per action, joined by newlines, with no newline after the last one.
    EXPECT_EQ (msgs[2].text, bullet + juce::String::fromUTF8 (u8"Tempo \u2192 130 BPM\n") + bullet
                                 + juce::String::fromUTF8 (u8"Rename Lead \u2192 \"Hook\"\n") + bullet + "Bass mute");
    EXPECT_EQ (f.panel.getTranscript().getText(), expectedTranscript (msgs));

    // Listed, not applied.
    EXPECT_TRUE (f.panel.isPlanPending());
    // Still 120: a received plan is only listed, never applied by itself.
    EXPECT_DOUBLE_EQ (f.model.getBpm(), 120.0);
    EXPECT_TRUE (f.panel.getApplyButton().isVisible());
    EXPECT_FALSE (f.panel.getApplyButton().getBounds().isEmpty());
    // A pending plan replaces the idle height, and the chip row adds its own height.
    EXPECT_EQ (f.panel.preferredHeight(), BrainPanel::planHeight + BrainPanel::chipsHeight);

    // Five suggestions, three chips.
    EXPECT_EQ (f.panel.getSuggestions().size(), 5);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (f.panel.getChip (i).isVisible()) << i;
    EXPECT_EQ (f.panel.getChip (2).getButtonText(), "Wider pads");

    // The exchange is in the conversation; the usage in the totals and the label.
    ASSERT_EQ (f.assistant.getBrainHistory().size(), 2u);
    EXPECT_EQ (f.assistant.getBrainHistory()[0].second, "make it hit harder");
    EXPECT_EQ (f.assistant.getTokensIn(), 1200);
    // The label shows the totals from the service's replies: 1200 in and 85 out.
    EXPECT_EQ (f.panel.getTokensLabel().getText(), BrainPanel::tokenText (1200, 85, 1285));

    // A new request waits while the plan does.
    f.panel.getPromptField().setText ("something else");
    // Refused while a plan waits: the panel does not start asking, and the server still has only
    // the first request.
    f.panel.runAsk();
    EXPECT_FALSE (f.panel.isAsking());
    EXPECT_EQ (llm.requests().size(), 1u);

    // Apply, clicked on the real button: all three actions, one undo step reverts all of them.
    ASSERT_TRUE (f.panel.getApplyButton().isEnabled());
    // triggerClick delivers the click asynchronously, so the test pumps until the plan is no
    // longer pending.
    f.panel.getApplyButton().triggerClick();
    ASSERT_TRUE (TestMessageLoop::pumpUntil ([&] { return ! f.panel.isPlanPending(); }));
    // Changes were made, so onPlanApplied ran exactly once.
    EXPECT_EQ (f.plansApplied, 1);
    EXPECT_FALSE (f.panel.isPlanPending());
    EXPECT_FALSE (f.panel.getApplyButton().isVisible());
    EXPECT_EQ (f.panel.getMessages().back().text, "3 actions applied");
    EXPECT_DOUBLE_EQ (f.model.getBpm(), 130.0);
    EXPECT_EQ (f.model.findTrack (lead)[IDs::name].toString(), "Hook");
    EXPECT_TRUE ((bool) f.model.findTrack (bass)[IDs::mute]);

    // One undo puts back the tempo, the name and the mute together, so Apply recorded a single
    // transaction.
    f.model.performUndo();
    EXPECT_DOUBLE_EQ (f.model.getBpm(), 120.0);
    EXPECT_EQ (f.model.findTrack (lead)[IDs::name].toString(), "Lead");
    EXPECT_FALSE ((bool) f.model.findTrack (bass)[IDs::mute]);

    // The third chip sends its suggestion as the request; that plan is discarded.
    f.panel.getChip (2).triggerClick();
    ASSERT_TRUE (TestMessageLoop::pumpUntil ([&] { return llm.requests().size() == 2 && ! f.panel.isAsking(); }));
    EXPECT_TRUE (llm.lastUserText (1).contains ("Wider pads"));
    ASSERT_TRUE (f.panel.isPlanPending());
    ASSERT_TRUE (f.panel.getDiscardButton().isVisible());
    f.panel.getDiscardButton().triggerClick();
    ASSERT_TRUE (TestMessageLoop::pumpUntil ([&] { return ! f.panel.isPlanPending(); }));
    EXPECT_EQ (f.panel.getMessages().back().text, "plan discarded");
    // Discarding leaves the model as it was after the undo.
    EXPECT_DOUBLE_EQ (f.model.getBpm(), 120.0);

    // The second request carried the first exchange; after Clear the next one carries none.
    auto messagesOf = [&] (size_t i) { return llm.requests()[i].getProperty ("messages", {}).size(); };
    EXPECT_EQ (messagesOf (1), 4);   // system, earlier question, earlier answer, request
    // Clear also empties the service's conversation, so the next request carries only the system
    // message and itself.
    f.panel.clear();

    // The prompt typed while the plan waited goes through now.
    f.panel.getPromptField().setText ("something else");
    // With no plan pending, the prompt that was refused earlier is now sent.
    f.panel.runAsk();
    EXPECT_TRUE (f.panel.isAsking());
    ASSERT_TRUE (f.waitForReply());
    // The third request gets the repeated second reply.
    ASSERT_EQ (llm.requests().size(), 3u);
    EXPECT_EQ (messagesOf (2), 2);
    EXPECT_TRUE (llm.lastUserText (2).contains ("something else"));
}

//==============================================================================
// Each failure ends the request with a "[!]" message in place of the placeholder.
TEST (BrainPanelWithSidecar, FailuresReplaceThePlaceholder)
{
    FakeLanguageModel llm;
    ASSERT_TRUE (llm.isReady());

    // One failure route per case. `reachesService` says whether the fake server must log a
    // request.
    struct Case
    {
        const char* name;
        bool sidecarPresent;
        bool keyPresent;
        const char* replies;
        juce::String expected;        // the failure text
        bool logged;                  // "Brain: " + text in the log
        bool reachesService;
    };

    // In the first two cases the reply list is never read, because the request stops before the
    // service. The third case makes the fake server answer with HTTP 500.
    const Case cases[] {
        { "missing sidecar", false, true, "[\"{}\"]", "Sidecar missing", false, false },
        { "missing key", true, false, "[\"{}\"]", "No OpenAI API key: add one in Settings", true, false },
        { "service error", true, true, "[{\"status\": 500, \"message\": \"model overloaded\"}]",
          "Assistant service error (HTTP 500): model overloaded", true, true },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Built inside the loop, so each case starts from the full environment and ends with it
        // restored.
        FakeServiceEnvironment env (llm);
        if (! c.keyPresent)
            env.set ("OPENAI_API_KEY", {});
        llm.setRepliesJson (c.replies);
        // The server's log spans all cases, so only growth past this count counts as reaching the
        // service.
        const auto requestsBefore = llm.requests().size();

        PanelFixture f;
        useRealSidecar (f.sidecar);
        if (! c.sidecarPresent)
            f.sidecar.setScriptPath ("/nonexistent/tessik/brain.py");

        // Watches the log from just before the request, so only this case's entries are checked.
        LogWatch log;
        f.panel.runText ("make it hit harder");
        ASSERT_TRUE (f.waitForReply());

        auto& msgs = f.panel.getMessages();
        // Only the user's message and the failure: the failure takes the placeholder's place
        // rather than adding to it.
        ASSERT_EQ (msgs.size(), 2u);
        EXPECT_EQ (msgs[1].who, BrainPanel::Who::Failure);
        EXPECT_EQ (msgs[1].text, c.expected);
        EXPECT_TRUE (f.panel.getTranscript().getText().endsWith ("[!] " + msgs[1].text));
        // -1 means no placeholder index is kept once the request has ended.
        EXPECT_EQ (f.panel.getThinkingIndex(), -1);
        EXPECT_FALSE (f.panel.isPlanPending());
        // A failed request records no exchange in the conversation.
        EXPECT_TRUE (f.assistant.getBrainHistory().empty());
        EXPECT_EQ (log.has (Log::Level::Error, "Brain: " + msgs[1].text), c.logged);
        EXPECT_EQ (llm.requests().size() > requestsBefore, c.reachesService);
        // The API key value must appear in no log entry, whichever failure occurred.
        EXPECT_FALSE (log.anyContains (FakeServiceEnvironment::key));
    }
}

//==============================================================================
// Streamed partials: at most one transcript write per interval, only the last
// message rewritten, the final text the newest partial. Uses a sidecar that
// answers after a pause, so the request stays in flight.
TEST (BrainPanel, StreamedPartialsAreCoalescedAndRewriteOnlyTheLastMessage)
{
    // The only line comes after 1.5 s, which keeps the request in flight while the test feeds
    // partials by hand.
    ScriptedSidecar sidecar ({ { 1.5, "{\"ok\": false, \"error\": \"slow failure\"}" } });
    PanelFixture f;
    sidecar.attach (f.sidecar);

    // The note sits before the placeholder, so the final full-render comparison shows it was not
    // rewritten.
    f.panel.append (BrainPanel::Who::Note, "earlier note");
    f.panel.runText ("go");
    ASSERT_TRUE (f.panel.isAsking());
    // Writes are counted from here, so the note and the placeholder are excluded.
    const int writesBefore = f.panel.getTranscriptWrites();

    juce::String text;
    // Each partial holds all the words so far, ending with "word199 ".
    for (int i = 0; i < 200; ++i)
    {
        text << "word" << i << " ";
        f.panel.handlePartial (text);
    }

    // The first partial shows at once, the other 199 wait for the timer.
    EXPECT_EQ (f.panel.getTranscriptWrites(), writesBefore + 1);
    EXPECT_EQ (f.panel.getMessages().back().text, "word0 ");

    // 200 ms lets the timer run several intervals and flush the newest partial.
    UiTest::pumpFor (200);
    const int writes = f.panel.getTranscriptWrites() - writesBefore;
    EXPECT_GE (writes, 2);
    // One immediate write, one per interval over 200 ms, and two spare. With a 50 ms interval, for
    // example, the bound is 1 + 4 + 2 = 7.
    EXPECT_LE (writes, 1 + 200 / BrainPanel::partialIntervalMs + 2);
    EXPECT_EQ (f.panel.getMessages().back().text, text);
    EXPECT_EQ (f.panel.getTranscript().getText(), expectedTranscript (f.panel.getMessages()));

    ASSERT_TRUE (f.waitForReply());
    EXPECT_EQ (f.panel.getMessages().back().who, BrainPanel::Who::Failure);
    // The sidecar's error text is shown as the failure message without any added words.
    EXPECT_EQ (f.panel.getMessages().back().text, "slow failure");
    EXPECT_EQ (f.panel.getTranscript().getText(), expectedTranscript (f.panel.getMessages()));
}

// Clear while a request runs: no placeholder survives to be overwritten, and
// the reply, when it comes, is appended to the cleared transcript.
TEST (BrainPanel, ClearDuringARequestLeavesNoThinkingMessage)
{
    // A partial after 0.3 s, then the answer 0.7 s later, so both arrive after the clear.
    ScriptedSidecar sidecar ({ { 0.3, "{\"partial\": \"half\"}" },
                               { 0.7, "{\"ok\": true, \"reasoning\": \"late answer\", \"actions\": []}" } });
    PanelFixture f;
    sidecar.attach (f.sidecar);

    f.panel.runText ("first");
    // The clear comes while the request runs and the partial has not arrived yet.
    f.panel.clear();
    EXPECT_TRUE (f.panel.getMessages().empty());
    EXPECT_EQ (f.panel.getThinkingIndex(), -1);

    // Notes made meanwhile are not taken for the placeholder by the partial.
    f.panel.getEffortBox().setSelectedId (3, juce::sendNotificationSync);
    f.panel.getEffortBox().setSelectedId (4, juce::sendNotificationSync);
    ASSERT_TRUE (f.waitForReply());

    auto& msgs = f.panel.getMessages();
    // Two notes and the answer; the "half" partial leaves no message of its own behind.
    ASSERT_EQ (msgs.size(), 3u);
    EXPECT_EQ (msgs[0].text, "thinking effort -> medium");
    EXPECT_EQ (msgs[1].text, "thinking effort -> high");
    EXPECT_EQ (msgs[2].who, BrainPanel::Who::Brain);
    EXPECT_EQ (msgs[2].text, "late answer");
    EXPECT_EQ (f.panel.getTranscript().getText(), expectedTranscript (msgs));
}

// A reply with an empty reasoning and a plan: the placeholder goes, the bullets stay.
TEST (BrainPanel, EmptyReasoningShowsOnlyThePlan)
{
    PanelFixture f;
    const int lead = f.model.addTrack ("Lead");
    // No pause, so the reply comes as soon as the request is read.
    ScriptedSidecar sidecar ({ { 0.0, "{\"ok\": true, \"reasoning\": \"\", \"actions\": [{\"cmd\": \"set_track_mute\", "
                                      "\"args\": {\"track_id\": " + juce::String (lead) + ", \"on\": true}}]}" } });
    sidecar.attach (f.sidecar);

    f.panel.runText ("mute the lead");
    ASSERT_TRUE (f.waitForReply());
    auto& msgs = f.panel.getMessages();
    // With empty reasoning, the placeholder is removed and not replaced, so only the user's
    // message and the plan remain.
    ASSERT_EQ (msgs.size(), 2u);
    EXPECT_EQ (msgs[0].who, BrainPanel::Who::User);
    EXPECT_EQ (msgs[1].who, BrainPanel::Who::Plan);
    EXPECT_EQ (msgs[1].text, bullet + "Lead mute");
    EXPECT_TRUE (f.panel.isPlanPending());
    EXPECT_FALSE (f.panel.getTranscript().getText().contains (thinking));
}

TEST (BrainPanel, EmptyOrMissingPlansLeaveThePanelIdle)
{
    PanelFixture f;
    // An empty list, a void var, and a single object instead of a list: none of them is a plan to
    // list.
    for (auto plan : { parse ("[]"), juce::var(), parse ("{\"cmd\": \"set_bpm\"}") })
    {
        // Cleared each round, so the message count starts from nothing.
        f.panel.clear();
        f.receivePlan ("Nothing to change.", plan);
        EXPECT_FALSE (f.panel.isPlanPending());
        EXPECT_FALSE (f.panel.getApplyButton().isVisible());
        // Only the reasoning message: no plan message was added.
        EXPECT_EQ (f.panel.getMessages().size(), 1u);
        EXPECT_EQ (f.panel.preferredHeight(), BrainPanel::idleHeight);
    }
}

//==============================================================================
TEST (BrainPanel, ApplyCountsOnlyAppliedActionsAndCallsBackOnlyWhenSomethingChanged)
{
    PanelFixture f;
    // Neither action changes the model: one names no known command, the other is a set_track_eq
    // with only a band.
    f.receivePlan ("Try these.", parse ("[{\"cmd\": \"no_such_action\", \"args\": {}}, {\"cmd\": \"set_track_eq\", \"args\": {\"band\": \"Low\"}}]"));
    ASSERT_TRUE (f.panel.isPlanPending());
    f.panel.applyPlan();
    // Even with nothing applied, the pending plan is consumed, the count reads 0 in the plural,
    // and there is no callback.
    EXPECT_EQ (f.panel.getMessages().back().text, "0 actions applied");
    EXPECT_EQ (f.plansApplied, 0);

    f.receivePlan ("One.", parse ("[{\"cmd\": \"set_bpm\", \"args\": {\"bpm\": 128}}]"));
    f.panel.applyPlan();
    // The singular form is used when the count is exactly one.
    EXPECT_EQ (f.panel.getMessages().back().text, "1 action applied");
    EXPECT_EQ (f.panel.getMessages().back().who, BrainPanel::Who::Note);
    // The note is shown in the transcript with a check-mark prefix.
    EXPECT_TRUE (f.panel.getTranscript().getText().endsWith (juce::String::fromUTF8 (u8"\u2713 1 action applied")));
    EXPECT_EQ (f.plansApplied, 1);

    // Apply and Discard without a plan do nothing.
    const auto count = f.panel.getMessages().size();
    f.panel.applyPlan();
    f.panel.discardPlan();
    EXPECT_EQ (f.panel.getMessages().size(), count);
}

// A plan or a reply for a project that has since been replaced never edits the new one.
TEST (BrainPanel, PlansAndRepliesForAReplacedProjectAreDropped)
{
    auto folder = makeUniqueTempFolder ("tessik-brain-replaced");
    PanelFixture f;
    const int lead = f.model.addTrack ("Lead");
    auto saved = folder.getChildFile ("other.tessik");
    ASSERT_TRUE (f.model.saveToFile (saved));

    const auto plan = parse ("[{\"cmd\": \"rename_track\", \"args\": {\"track_id\": " + juce::String (lead) + ", \"name\": \"Hook\"}}]");

    // The panel is told: the pending plan goes.
    f.receivePlan ("Rename it.", plan);
    ASSERT_TRUE (f.panel.isPlanPending());
    ASSERT_TRUE (f.model.loadFromFile (saved));
    // Told of the replacement, the panel drops the plan with a note.
    f.panel.projectReplaced();
    EXPECT_FALSE (f.panel.isPlanPending());
    EXPECT_EQ (f.panel.getMessages().back().text, "plan discarded");

    // The panel is not told: Apply still refuses a plan made for the old project.
    f.receivePlan ("Rename it.", plan);
    ASSERT_TRUE (f.model.loadFromFile (saved));
    // Not told, Apply still detects the replaced project. It drops the plan without renaming or
    // calling back.
    f.panel.applyPlan();
    EXPECT_FALSE (f.panel.isPlanPending());
    EXPECT_EQ (f.model.findTrack (lead)[IDs::name].toString(), "Lead");
    EXPECT_EQ (f.plansApplied, 0);
    folder.deleteRecursively();
}

TEST (BrainPanelWithSidecar, ReplyArrivingAfterTheProjectWasReplacedIsDropped)
{
    FakeLanguageModel llm;
    ASSERT_TRUE (llm.isReady());
    FakeServiceEnvironment env (llm);
    auto folder = makeUniqueTempFolder ("tessik-brain-replaced");

    PanelFixture f;
    useRealSidecar (f.sidecar);
    const int lead = f.model.addTrack ("Lead");
    auto saved = folder.getChildFile ("other.tessik");
    ASSERT_TRUE (f.model.saveToFile (saved));
    llm.setReplies ({ planText ("Rename.", "[{\"cmd\": \"rename_track\", \"args\": {\"track_id\": "
                                               + juce::String (lead) + ", \"name\": \"Hook\"}}]") });

    // Told: the request is dropped at once and Ask is free again.
    f.panel.runText ("rename the lead");
    ASSERT_TRUE (f.model.loadFromFile (saved));
    // Being told ends asking at once, so Ask is free before the sidecar has answered.
    f.panel.projectReplaced();
    EXPECT_FALSE (f.panel.isAsking());
    EXPECT_EQ (f.panel.getMessages().back().text, "reply dropped: the project changed");
    // The abandoned request still finishes. Its reply must add neither a plan nor a message, so
    // the last message stays the same.
    ASSERT_TRUE (waitForSidecar (f.sidecar));
    EXPECT_FALSE (f.panel.isPlanPending());
    EXPECT_EQ (f.panel.getMessages().back().text, "reply dropped: the project changed");

    // Not told: the model refuses the reply for the old project.
    f.panel.runText ("rename the lead");
    ASSERT_TRUE (f.model.loadFromFile (saved));
    // The panel is not told this time. The reply arrives for the old project and ends as a
    // failure, and the track keeps its name.
    ASSERT_TRUE (f.waitForReply());
    EXPECT_FALSE (f.panel.isPlanPending());
    EXPECT_EQ (f.panel.getMessages().back().who, BrainPanel::Who::Failure);
    EXPECT_EQ (f.model.findTrack (lead)[IDs::name].toString(), "Lead");
    folder.deleteRecursively();
}

//==============================================================================
TEST (BrainPanel, PromptGuardsIdeasAndClear)
{
    PanelFixture f;

    // Only spaces: nothing happens.
    f.panel.getPromptField().setText ("   ");
    // A prompt of only spaces sends nothing and is left in the field.
    f.panel.runAsk();
    EXPECT_TRUE (f.panel.getMessages().empty());
    EXPECT_EQ (f.panel.getPromptField().getText(), "   ");

    // Return in the prompt field sends.
    f.panel.getPromptField().setText ("hello");
    // Return in the prompt field sends like Ask; the test pumps briefly before checking.
    f.panel.getPromptField().keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    UiTest::pumpFor (30);
    // The user's message and the placeholder.
    ASSERT_EQ (f.panel.getMessages().size(), 2u);
    EXPECT_EQ (f.panel.getMessages()[0].text, "hello");

    // The ideas button sends its fixed prompt, which adds messages 2 and 3.
    f.panel.getIdeasButton().triggerClick();
    UiTest::pumpFor (30);
    ASSERT_EQ (f.panel.getMessages().size(), 4u);
    EXPECT_EQ (f.panel.getMessages()[2].text, BrainPanel::ideasPrompt);

    // Clear keeps the token totals and empties the conversation.
    f.assistant.addTokenUsage (5, 7);
    f.assistant.addBrainExchange ("q", "a");
    f.receivePlan ("x", parse ("[{\"cmd\": \"set_bpm\", \"args\": {\"bpm\": 128}}]"), { "one" });
    f.panel.clear();
    EXPECT_TRUE (f.panel.getMessages().empty());
    EXPECT_FALSE (f.panel.isPlanPending());
    EXPECT_TRUE (f.panel.getSuggestions().isEmpty());
    EXPECT_FALSE (f.panel.getChip (0).isVisible());
    EXPECT_TRUE (f.assistant.getBrainHistory().empty());
    // The totals survive Clear: 5 + 7 = 12.
    EXPECT_EQ (f.assistant.getTokensIn() + f.assistant.getTokensOut(), 12);
    EXPECT_TRUE (f.panel.getTranscript().isEmpty());
}

TEST (BrainPanel, TranscriptKeepsTheNewestMessagesOnly)
{
    PanelFixture f;
    // Adds 25 more notes than the limit. The oldest 25 are dropped, so the first kept note is note
    // 25.
    for (int i = 0; i < BrainPanel::maxMessages + 25; ++i)
        f.panel.append (BrainPanel::Who::Note, "note " + juce::String (i));

    auto& msgs = f.panel.getMessages();
    ASSERT_EQ ((int) msgs.size(), BrainPanel::maxMessages);
    EXPECT_EQ (msgs.front().text, "note 25");
    EXPECT_EQ (msgs.back().text, "note " + juce::String (BrainPanel::maxMessages + 24));
    // After the trimming, the transcript still equals a full render of the kept messages.
    EXPECT_EQ (f.panel.getTranscript().getText(), expectedTranscript (msgs));
}

TEST (BrainPanel, LayoutFollowsCollapsePlanAndSuggestions)
{
    PanelFixture f;
    EXPECT_EQ (f.panel.preferredHeight(), BrainPanel::idleHeight);

    f.panel.setSuggestions ({ "a", "b" });
    f.panel.relayout();
    // Any suggestions add the chip row's height to the idle height.
    EXPECT_EQ (f.panel.preferredHeight(), BrainPanel::idleHeight + BrainPanel::chipsHeight);
    EXPECT_TRUE (f.panel.getChip (1).isVisible());
    // Two suggestions show chips 0 and 1 only.
    EXPECT_FALSE (f.panel.getChip (2).isVisible());
    // (900 - 16 - 12) / 3 wide, from the left with gaps of 6.
    EXPECT_EQ (f.panel.getChip (0).getBounds(), juce::Rectangle<int> (8, 420 - 54 - 34 + 4, 290, 26));
    // The second chip starts at 8 + 290 + 6 = 304.
    EXPECT_EQ (f.panel.getChip (1).getX(), 8 + 290 + 6);

    const int before = f.layoutChanges;
    // The click is delivered asynchronously, hence the pump before checking.
    f.panel.getCollapseButton().triggerClick();
    UiTest::pumpFor (30);
    EXPECT_TRUE (f.panel.isCollapsed());
    // Collapsing asks the owner to relayout.
    EXPECT_GT (f.layoutChanges, before);
    EXPECT_EQ (f.panel.preferredHeight(), BrainPanel::collapsedHeight);
    EXPECT_FALSE (f.panel.getTranscript().isVisible());
    EXPECT_FALSE (f.panel.getPromptField().isVisible());
    EXPECT_FALSE (f.panel.getChip (0).isVisible());
    EXPECT_FALSE (f.panel.getIdeasButton().isVisible());

    // Calling setCollapsed directly takes effect at once, with no pump needed.
    f.panel.setCollapsed (false);
    EXPECT_TRUE (f.panel.getChip (0).isVisible());
    EXPECT_TRUE (f.panel.getTranscript().isVisible());

    // Header: close, collapse, pop-out from the right, 30 wide less 3 a side.
    EXPECT_EQ (f.panel.getCloseButton().getBounds(), juce::Rectangle<int> (900 - 30 + 3, 3, 24, 22));
    EXPECT_EQ (f.panel.getPopOutButton().getBounds(), juce::Rectangle<int> (900 - 90 + 3, 3, 24, 22));

    // With no owner to call, the panel still lays itself out.
    f.panel.onLayoutChanged = nullptr;
    f.receivePlan ("Plan.", parse ("[{\"cmd\": \"set_bpm\", \"args\": {\"bpm\": 128}}]"));
    EXPECT_TRUE (f.panel.getApplyButton().isVisible());
    // Discard sits at x 808 and y 420 - 54 - 32 + 3 = 337. Apply ends 6 px to its left.
    EXPECT_EQ (f.panel.getDiscardButton().getBounds(), juce::Rectangle<int> (900 - 8 - 84, 420 - 54 - 32 + 3, 84, 26));
    EXPECT_EQ (f.panel.getApplyButton().getRight(), f.panel.getDiscardButton().getX() - 6);
}

TEST (BrainPanel, EffortTokensAndFace)
{
    PanelFixture f;
    // The effort box starts on Low.
    EXPECT_EQ (f.panel.getEffortBox().getText(), "Low");

    // Id 4 is "high", and the change is noted in the transcript.
    f.panel.getEffortBox().setSelectedId (4, juce::sendNotificationSync);
    EXPECT_EQ (f.panel.getMessages().back().text, "thinking effort -> high");

    f.assistant.addTokenUsage (999, 1000);
    // The label follows the service's totals without any call on the panel, here 999 in, 1000 out
    // and 1999 in total.
    EXPECT_EQ (f.panel.getTokensLabel().getText(), BrainPanel::tokenText (999, 1000, 1999));

    f.panel.setFace ("(o_o)");
    EXPECT_EQ (f.panel.getFaceLabel().getText(), "(o_o)");
}

TEST (BrainPanel, TokenLabelTexts)
{
    struct Case { int in, out, total; const char* expected; };
    // Counts under 1000 are printed as they are. From 1000 up they are shown in thousands with one
    // decimal and a "k", so 1000 reads 1.0k, 1234 reads 1.2k and 124500 reads 124.5k. Two spaces
    // come before the total.
    const Case cases[] {
        { 0, 0, 0, u8"\u21910 \u21930  \u03a30" },
        { 999, 1000, 1999, u8"\u2191999 \u21931.0k  \u03a32.0k" },
        { 1234, 85, 1319, u8"\u21911.2k \u219385  \u03a31.3k" },
        { 120000, 4500, 124500, u8"\u2191120.0k \u21934.5k  \u03a3124.5k" },
    };

    for (auto& c : cases)
        EXPECT_EQ (BrainPanel::tokenText (c.in, c.out, c.total), juce::String::fromUTF8 (c.expected))
            << c.in << " " << c.out << " " << c.total;
}
