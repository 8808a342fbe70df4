/*
 * Tests the move-review flow: the brain suggests moves, and the card lets the user apply or skip
 * each one. A headless main window is driven through `startMoveReview`, and the fake language
 * model answers with queued JSON replies built by the helpers below. `waitForBatch` pumps messages
 * until the review stops loading. Card presses then change the project model, the timeline
 * highlight and the log, and the tests check each of these. The last test checks the card on its
 * own: its counter, button states, callbacks, layout and painted colours.
 */
#include <gtest/gtest.h>

#include "assistant/ui/AssistantTestSupport.h"
#include "app/MainComponent.h"
#include "look/Theme.h"
#include "common/HeadlessWindow.h"
#include "common/UiTestSupport.h"

using namespace assistanttest;

namespace
{
    // Each test or case builds its own fixture, and its accessors reach into the main component.
    struct WindowFixture : HeadlessWindow
    {
        WindowFixture() : HeadlessWindow ("tessik-move-review") {}

        ProjectModel& model() { return main->getModel(); }
        SidecarClient& sidecar() { return main->getSidecar(); }
        MoveReviewCard& card() { return main->getMoveCard(); }

        // Returns false if the review is still loading after maxMs, so `ASSERT_TRUE` stops the
        // test instead of checking a half-loaded batch.
        bool waitForBatch (int maxMs = 60000)
        {
            return TestMessageLoop::pumpUntil ([this] { return ! main->getMoveReview().isLoading(); }, maxMs);
        }

        // Buttons post their clicks; this delivers one.
        static void press (juce::Button& b)
        {
            b.triggerClick();
            // Thirty milliseconds of pumping lets the posted click reach its handler before the
            // caller asserts. The function is static so the card test can use it without a window.
            UiTest::pumpFor (30);
        }
    };

    // `trackIds` and `actions` are spliced in as raw JSON, so callers pass arrays such as "[2]".
    // For example, move ("Mute the bass", "[2]", 32, 64, a) yields a title of "Mute the bass", a
    // why of "Because Mute the bass.", track_ids [2], start_beat 32 and end_beat 64.
    juce::String move (const juce::String& title, const juce::String& trackIds, double start, double end,
                       const juce::String& actions)
    {
        return "{\"title\": " + juce::JSON::toString (title) + ", \"why\": \"Because " + title + ".\", \"track_ids\": "
             + trackIds + ", \"start_beat\": " + juce::String (start) + ", \"end_beat\": " + juce::String (end)
             + ", \"actions\": " + actions + "}";
    }

    // An empty list gives {"moves": []}, which is the reply shape these tests use for a batch with
    // no ideas.
    juce::String moves (const juce::StringArray& list)
    {
        return "{\"moves\": [" + list.joinIntoString (", ") + "]}";
    }

    // The name is inserted without escaping, so it must be a plain word with no quotes.
    juce::String renameAction (int trackId, const juce::String& name)
    {
        return "[{\"cmd\": \"rename_track\", \"args\": {\"track_id\": " + juce::String (trackId) + ", \"name\": \"" + name + "\"}}]";
    }

    // Reads the name property of the track whose id matches.
    juce::String trackName (ProjectModel& m, int id) { return m.findTrack (id)[IDs::name].toString(); }
}

// Three moves: Apply, Skip, Apply; the last Apply fetches a second batch with
// the "different" prompt, and its emptiness ends the review.
TEST (MoveReviewWithSidecar, ApplySkipApplyThenSecondFetchEndsTheReview)
{
    FakeLanguageModel llm;
    ASSERT_TRUE (llm.isReady());
    // `env` is declared before the fixture, so it is destroyed after the window and sidecar are
    // gone.
    FakeServiceEnvironment env (llm);
    WindowFixture f;
    useRealSidecar (f.sidecar());

    // The first move's track_ids mix existing tracks, a missing id (99) and a string. The
    // highlight check below expects only { 1, 2 } to survive. The second reply is empty, which is
    // how the review ends.
    llm.setReplies ({ moves ({ move ("Filter the intro", "[1, 99, \"x\", 2]", 0, 32, renameAction (1, "Intro")),
                               move ("Mute the bass", "[2]", 32, 64, renameAction (2, "Skipped")),
                               move ("Name the drop", "[3]", 64, 96, renameAction (3, "Drop")) }),
                      moves ({}) });
    LogWatch log;

    // Starting from the Mix view shows that starting a review switches to the arrangement.
    f.main->setView (MainComponent::View::Mix);
    f.main->startMoveReview();
    EXPECT_EQ (f.main->getView(), MainComponent::View::Arrange);
    EXPECT_TRUE (f.main->findToolbarButton ("arrange")->getToggleState());
    EXPECT_TRUE (f.card().isVisible());
    EXPECT_TRUE (f.card().isLoading());
    // While loading there is no counter, so the header is the bare label.
    EXPECT_TRUE (f.card().getCounterText().isEmpty());
    EXPECT_EQ (MoveReviewCard::headerText (f.card().getCounterText()), "BRAIN SUGGESTS");
    EXPECT_FALSE (f.card().getApplyButton().isEnabled());
    EXPECT_FALSE (f.card().getSkipButton().isEnabled());

    // Suggest again while loading changes nothing.
    f.press (*f.main->findToolbarButton ("suggest"));
    EXPECT_TRUE (f.main->getMoveReview().isLoading());

    ASSERT_TRUE (f.waitForBatch());
    // Only one request was made, because the extra Suggest press during loading was ignored.
    ASSERT_EQ (llm.requests().size(), 1u);
    ASSERT_EQ (f.main->getMoveReview().getMoves().size(), 3u);
    EXPECT_EQ (f.card().getCounterText(), "1 / 3");
    EXPECT_EQ (MoveReviewCard::headerText (f.card().getCounterText()), "BRAIN SUGGESTS   1 / 3");
    EXPECT_EQ (f.card().getTitle(), "Filter the intro");
    EXPECT_TRUE (f.card().getApplyButton().isEnabled());

    // The highlight shows only tracks that exist.
    auto& timeline = f.main->getTimeline();
    EXPECT_TRUE (timeline.isHighlightActive());
    EXPECT_EQ (timeline.getHighlightTracks(), (juce::Array<int> { 1, 2 }));
    EXPECT_DOUBLE_EQ (timeline.getHighlightStart(), 0.0);
    EXPECT_DOUBLE_EQ (timeline.getHighlightEnd(), 32.0);

    // The card sits over the timeline.
    const auto t = timeline.getBounds();
    // The card is 460 wide and centred, so x = centreX - 230, and it sits 12 px below the
    // timeline's top.
    EXPECT_EQ (f.card().getBounds(), juce::Rectangle<int> (t.getCentreX() - 230, t.getY() + 12, 460, MoveReviewCard::cardHeight));

    f.press (f.card().getApplyButton());
    EXPECT_EQ (trackName (f.model(), 1), "Intro");
    EXPECT_TRUE (log.has (Log::Level::Info, "1 action applied"));
    EXPECT_EQ (f.card().getCounterText(), "2 / 3");

    f.press (f.card().getSkipButton());
    // A skipped move leaves its track at the default name.
    EXPECT_EQ (trackName (f.model(), 2), "Lane 2");
    EXPECT_EQ (f.card().getCounterText(), "3 / 3");
    EXPECT_EQ (timeline.getHighlightTracks(), (juce::Array<int> { 3 }));
    EXPECT_DOUBLE_EQ (timeline.getHighlightStart(), 64.0);

    f.press (f.card().getApplyButton());
    EXPECT_EQ (trackName (f.model(), 3), "Drop");
    // Applying the last move of a batch starts the next fetch right away, so the card returns to
    // loading.
    EXPECT_TRUE (f.main->getMoveReview().isLoading());
    EXPECT_TRUE (f.card().isLoading());
    EXPECT_TRUE (f.card().getCounterText().isEmpty());

    ASSERT_TRUE (f.waitForBatch());
    ASSERT_EQ (llm.requests().size(), 2u);
    // The follow-up request must ask for different moves.
    EXPECT_TRUE (llm.lastUserText (1).contains ("Suggest DIFFERENT moves than before.")) << llm.lastUserText (1);
    EXPECT_FALSE (f.card().isVisible());
    EXPECT_FALSE (timeline.isHighlightActive());
    EXPECT_EQ (f.main->getMoveReview().getCurrentIndex(), -1);
    EXPECT_TRUE (log.has (Log::Level::Info, "No more ideas"));

    // Each applied move is one undo step.
    f.model().performUndo();
    EXPECT_EQ (trackName (f.model(), 3), "Lane 3");
    EXPECT_EQ (trackName (f.model(), 1), "Intro");
}

TEST (MoveReviewWithSidecar, SecondBatchUsedUpEndsWithoutAThirdFetch)
{
    FakeLanguageModel llm;
    ASSERT_TRUE (llm.isReady());
    FakeServiceEnvironment env (llm);
    WindowFixture f;
    useRealSidecar (f.sidecar());

    // The app skips this action (the band names are lower case).
    const juce::String skippedAction = "[{\"cmd\": \"set_track_eq\", \"args\": {\"band\": \"Low\"}}]";
    // Both batches hold a single move, so each Skip or Apply uses up its batch.
    llm.setReplies ({ moves ({ move ("First", "[1]", 0, 8, skippedAction) }),
                      moves ({ move ("Second", "[2]", 8, 16, skippedAction) }) });
    LogWatch log;

    f.main->startMoveReview();
    ASSERT_TRUE (f.waitForBatch());
    EXPECT_EQ (f.card().getTitle(), "First");
    f.press (f.card().getSkipButton());
    ASSERT_TRUE (f.waitForBatch());
    EXPECT_EQ (f.card().getTitle(), "Second");
    // The second batch restarts the counter at one of one.
    EXPECT_EQ (f.card().getCounterText(), "1 / 1");

    // A move whose actions are all skipped still advances, and logs that nothing was applied.
    f.press (f.card().getApplyButton());
    EXPECT_TRUE (log.has (Log::Level::Info, "0 actions applied"));
    EXPECT_FALSE (f.card().isVisible());
    EXPECT_FALSE (f.main->getMoveReview().isLoading());
    EXPECT_TRUE (log.has (Log::Level::Info, "No more ideas"));
    // Waits long enough for any third fetch to be sent, then checks that only two requests were
    // made.
    UiTest::pumpFor (200);
    EXPECT_EQ (llm.requests().size(), 2u);
}

TEST (MoveReviewWithSidecar, EmptyFirstBatchAndFailuresEndTheReview)
{
    FakeLanguageModel llm;
    ASSERT_TRUE (llm.isReady());
    FakeServiceEnvironment env (llm);

    // `replies` is raw JSON for `setRepliesJson`. A string element is a reply body, while an
    // object with status and message stands for an HTTP error. `sidecar` false points the script
    // at a path that does not exist.
    struct Case { const char* name; const char* replies; bool sidecar; const char* logged; };
    const Case cases[] {
        { "empty batch", "[\"{\\\"moves\\\": []}\"]", true, "No suggestions right now" },
        { "service error", "[{\"status\": 401, \"message\": \"Incorrect API key\"}]", true,
          "Assistant service error (HTTP 401): Incorrect API key" },
        { "no sidecar", "[\"{}\"]", false, "Sidecar missing" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        llm.setRepliesJson (c.replies);
        // The fixture is rebuilt per case, so no review state carries over between cases.
        WindowFixture f;
        useRealSidecar (f.sidecar());
        if (! c.sidecar)
            f.sidecar().setScriptPath ("/nonexistent/tessik/brain.py");

        LogWatch log;
        f.main->startMoveReview();
        ASSERT_TRUE (f.waitForBatch());
        EXPECT_FALSE (f.card().isVisible());
        EXPECT_TRUE (f.main->getMoveReview().getMoves().empty());
        EXPECT_TRUE (log.has (Log::Level::Info, c.logged)) << c.logged;
        // No log line may contain the fake service key, even when the error text comes from the
        // service.
        EXPECT_FALSE (log.anyContains (FakeServiceEnvironment::key));
    }
}

// A review closed while its fetch is loading stays closed, and Suggest works again.
TEST (MoveReviewWithSidecar, ReviewClosedWhileLoadingStaysClosed)
{
    FakeLanguageModel llm;
    ASSERT_TRUE (llm.isReady());
    FakeServiceEnvironment env (llm);
    WindowFixture f;
    useRealSidecar (f.sidecar());
    llm.setReplies ({ moves ({ move ("Late", "[1]", 0, 8, renameAction (1, "Late")) }) });

    f.main->startMoveReview();
    ASSERT_TRUE (f.main->getMoveReview().isLoading());
    // Closing during the fetch must also clear the loading state, or the next Suggest would be
    // ignored.
    f.press (f.card().getCloseButton());
    EXPECT_FALSE (f.card().isVisible());
    EXPECT_FALSE (f.main->getMoveReview().isLoading());

    // Waits for the pending reply to come back. It must not reopen the card, fill the moves or
    // highlight the timeline.
    ASSERT_TRUE (waitForSidecar (f.sidecar()));
    EXPECT_EQ (llm.requests().size(), 1u);
    EXPECT_FALSE (f.card().isVisible());
    EXPECT_TRUE (f.main->getMoveReview().getMoves().empty());
    EXPECT_FALSE (f.main->getTimeline().isHighlightActive());

    // Suggest is free again, and this review gets its own batch.
    f.main->startMoveReview();
    EXPECT_TRUE (f.main->getMoveReview().isLoading());
    ASSERT_TRUE (f.waitForBatch());
    EXPECT_EQ (f.card().getTitle(), "Late");

    // Leaving the arrangement ends the review as well.
    f.main->setView (MainComponent::View::Notes);
    EXPECT_FALSE (f.card().isVisible());
    EXPECT_EQ (f.main->getMoveReview().getCurrentIndex(), -1);
}

// Moves suggested for one project never apply to the project opened after it.
TEST (MoveReviewWithSidecar, MovesForAReplacedProjectAreDropped)
{
    FakeLanguageModel llm;
    ASSERT_TRUE (llm.isReady());
    FakeServiceEnvironment env (llm);
    WindowFixture f;
    useRealSidecar (f.sidecar());
    // Loading this saved copy replaces the project while keeping track 1. That way only the
    // project change, and not a missing track, can stop the rename.
    const auto saved = f.folder.getChildFile ("other.tessik");
    ASSERT_TRUE (f.model().saveToFile (saved));
    llm.setReplies ({ moves ({ move ("Rename", "[1]", 0, 8, renameAction (1, "Wrong")) }) });
    LogWatch log;

    // Replaced while loading: the batch is refused.
    f.main->startMoveReview();
    ASSERT_TRUE (f.model().loadFromFile (saved));
    ASSERT_TRUE (f.waitForBatch());
    EXPECT_FALSE (f.card().isVisible());
    EXPECT_TRUE (log.has (Log::Level::Info, "Project changed: reply dropped"));

    // Replaced while a move shows: Apply ends the review instead.
    f.main->startMoveReview();
    ASSERT_TRUE (f.waitForBatch());
    ASSERT_TRUE (f.card().isVisible());
    ASSERT_TRUE (f.model().loadFromFile (saved));
    // After the replacement, Apply ends the review instead of renaming, so track 1 keeps its
    // default name.
    f.press (f.card().getApplyButton());
    EXPECT_FALSE (f.card().isVisible());
    EXPECT_EQ (trackName (f.model(), 1), "Lane 1");
}

TEST (MoveReviewCard, CounterButtonsAndPicture)
{
    // The card is tested on its own at the size the main window gives it.
    MoveReviewCard card;
    card.setSize (460, MoveReviewCard::cardHeight);
    int applied = 0, skipped = 0, closed = 0;
    card.onApply = [&] { ++applied; };
    card.onSkip = [&] { ++skipped; };
    card.onClose = [&] { ++closed; };

    // The index is the 1-based position shown in the counter. A count of 0 or -1 shows no counter
    // and disables both buttons. Loading disables them even when a valid move is shown.
    struct Case { int index, count; bool loading; const char* counter; bool enabled; };
    const Case cases[] {
        { 0, 0, true, "", false },
        { 1, 3, false, "1 / 3", true },
        { 3, 3, false, "3 / 3", true },
        { 1, 3, true, "1 / 3", false },
        { 0, -1, false, "", false },
    };
    for (auto& c : cases)
    {
        card.setMove (c.index, c.count, "Title", "Why", c.loading);
        EXPECT_EQ (card.getCounterText(), c.counter) << c.index << "/" << c.count;
        EXPECT_EQ (card.getApplyButton().isEnabled(), c.enabled);
        EXPECT_EQ (card.getSkipButton().isEnabled(), c.enabled);
    }

    card.setMove (2, 5, "Open the filter in the breakdown",
                  "The breakdown sits flat for 16 bars; a slow filter sweep on the pads builds into the drop "
                  "without adding new material.", false);
    // Each button is pressed once, so each callback must fire exactly once.
    for (auto* b : { &card.getApplyButton(), &card.getSkipButton(), &card.getCloseButton() })
        WindowFixture::press (*b);
    EXPECT_EQ (applied, 1);
    EXPECT_EQ (skipped, 1);
    EXPECT_EQ (closed, 1);

    // The close button is 22 by 20, placed 4 px from the top and right edges (460 - 26).
    EXPECT_EQ (card.getCloseButton().getBounds(), juce::Rectangle<int> (460 - 26, 4, 22, 20));
    // Apply is 110 wide, 6 px into a 34 px bottom band, and Skip follows 8 px to its right.
    EXPECT_EQ (card.getApplyButton().getBounds(), juce::Rectangle<int> (12, MoveReviewCard::cardHeight - 34 + 6, 110, 22));
    EXPECT_EQ (card.getSkipButton().getX(), 12 + 110 + 8);

    // The body is the second panel colour; the title's white text is in the title band.
    const auto image = UiTest::paint (card);
    // The point (300, 60) lies in the card body, away from the title and buttons.
    EXPECT_TRUE (UiTest::near (UiTest::pixel (image, 300, 60), Theme::panel2));
    EXPECT_GT (UiTest::countNear (image, { 14, 24, 300, 20 }, Theme::txt, 40), 20);
    EXPECT_GT (UiTest::countNear (image, { 14, 8, 200, 14 }, Theme::accent2, 40), 10);
    UiTest::saveScreenshot (image, "move-review-card");
}
