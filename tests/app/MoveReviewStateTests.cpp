// The move review without a window or an assistant: the test is the fetch and
// answers each batch itself.
#include <gtest/gtest.h>
#include "app/MoveReview.h"
#include "engine/AudioEngine.h"
#include "common/LogWatch.h"

namespace
{
using Move = MoveReview::Move;

Move rename (int trackId, const juce::String& name)
{
    Move m;
    m.title = "Name " + name;
    m.why = "Because.";
    m.trackIds = { trackId };
    m.startBeat = 4.0 * trackId;
    m.endBeat = m.startBeat + 8.0;
    m.actions = juce::JSON::parse ("[{\"cmd\": \"rename_track\", \"args\": {\"track_id\": " + juce::String (trackId)
                                   + ", \"name\": \"" + name + "\"}}]");
    return m;
}

struct ReviewFixture
{
    AudioEngine engine { false };
    ProjectModel model { engine };
    SidecarClient sidecar;
    AssistantService assistant { model, sidecar };
    std::vector<juce::String> prompts;
    std::vector<MoveReview::Batch> pending;
    int changes = 0, applied = 0;
    std::unique_ptr<MoveReview> review;

    ReviewFixture()
    {
        for (int i = 1; i <= 3; ++i)
            model.addTrack ("Lane " + juce::String (i));
        // The fetch callback only records the prompt and stores the completion, so each test
        // decides when a batch arrives and what it holds; nothing is answered until `answer` or a
        // saved `Batch` is called.
        review = std::make_unique<MoveReview> (assistant, [this] (const juce::String& prompt, MoveReview::Batch done)
        {
            prompts.push_back (prompt);
            pending.push_back (std::move (done));
        });
        review->onChanged = [this] { ++changes; };
        review->onApplied = [this] { ++applied; };
    }

    // Answers the newest fetch.
    void answer (bool ok, std::vector<Move> moves, const juce::String& error = {})
    {
        ASSERT_FALSE (pending.empty());
        // Only the newest completion is called, but older ones stay in `pending` and can still be
        // invoked later, which the dropped-batch test relies on.
        pending.back() (ok, moves, error);
    }

    // `findTrack` is given the ids 1 to 3, the ids the tests expect the three lanes added in the
    // constructor to have.
    juce::String trackName (int id) { return model.findTrack (id)[IDs::name].toString(); }

    bool hasTrackNamed (const juce::String& name)
    {
        for (const auto& t : model.tracks())
            if (t[IDs::name].toString() == name)
                return true;
        return false;
    }
};
} // namespace

// Apply, skip to the end of the first batch, a second fetch asks for different
// moves, and its moves used up end the review without a third fetch.
TEST (MoveReviewState, ApplySkipSecondBatchThenEnd)
{
    ReviewFixture f;
    LogWatch log;
    auto& review = *f.review;

    // The first fetch goes out with an empty prompt, and `changes` counts one notification for the
    // loading state.
    review.start();
    EXPECT_TRUE (review.isLoading());
    EXPECT_TRUE (review.isActive());
    EXPECT_EQ (review.getCurrentMove(), nullptr);
    ASSERT_EQ (f.prompts.size(), 1u);
    EXPECT_TRUE (f.prompts[0].isEmpty());
    EXPECT_EQ (f.changes, 1) << "the window shows the loading card";

    review.start();
    EXPECT_EQ (f.prompts.size(), 1u) << "no second fetch while one is loading";

    f.answer (true, { rename (1, "Intro"), rename (2, "Skipped") });
    EXPECT_FALSE (review.isLoading());
    ASSERT_NE (review.getCurrentMove(), nullptr);
    EXPECT_EQ (review.getCurrentIndex(), 0);
    EXPECT_EQ (review.getCurrentMove()->title, "Name Intro");

    // Applying the first of two moves advances the index to 1 rather than ending the review.
    review.apply();
    EXPECT_EQ (f.trackName (1), "Intro");
    EXPECT_EQ (f.applied, 1);
    EXPECT_TRUE (log.has (Log::Level::Info, "1 action applied"));
    EXPECT_EQ (review.getCurrentIndex(), 1);

    // `next` past the last move of the first batch starts the second fetch, whose prompt is
    // `secondBatchPrompt`; the skipped move's track keeps its default name.
    review.next();
    EXPECT_EQ (f.trackName (2), "Lane 2") << "a skipped move changes nothing";
    EXPECT_TRUE (review.isLoading());
    ASSERT_EQ (f.prompts.size(), 2u);
    EXPECT_EQ (f.prompts[1], MoveReview::secondBatchPrompt);

    f.answer (true, { rename (3, "Drop") });
    EXPECT_EQ (review.getMoves().size(), 1u);
    // This is the only move of the second batch, so applying it ends the review, clears the moves
    // and sets the index to -1 instead of fetching a third batch.
    review.apply();
    EXPECT_EQ (f.trackName (3), "Drop");
    EXPECT_FALSE (review.isActive());
    EXPECT_EQ (review.getCurrentIndex(), -1);
    EXPECT_TRUE (review.getMoves().empty());
    EXPECT_TRUE (log.has (Log::Level::Info, "No more ideas"));
    EXPECT_EQ (f.prompts.size(), 2u) << "two batches at most";

    // Each applied move is one undo step.
    f.model.performUndo();
    EXPECT_EQ (f.trackName (3), "Lane 3");
    EXPECT_EQ (f.trackName (1), "Intro");
}

TEST (MoveReviewState, EmptyBatchesAndFailuresEndTheReview)
{
    // `batches` is the batch the empty or failed answer lands on, and `logged` is the text
    // expected at Info level.
    struct Case { const char* what; bool ok; int batches; const char* logged; };
    const Case cases[] {
        { "an empty first batch", true, 1, "No suggestions right now" },
        { "a failed first fetch", false, 1, "Sidecar missing" },
        { "an empty second batch", true, 2, "No more ideas" },
        { "a failed second fetch", false, 2, "Sidecar missing" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ReviewFixture f;
        LogWatch log;
        f.review->start();
        // For second-batch cases the first batch gets one move that is skipped, so `next` triggers
        // the second fetch before the tested answer.
        if (c.batches == 2)
        {
            f.answer (true, { rename (1, "One") });
            f.review->next();
            ASSERT_EQ (f.prompts.size(), 2u);
        }
        // `ok` with no moves is an empty batch; a failure passes error text, which is expected in
        // the log as given.
        f.answer (c.ok, {}, c.ok ? juce::String() : juce::String ("Sidecar missing"));
        EXPECT_FALSE (f.review->isActive());
        EXPECT_TRUE (log.has (Log::Level::Info, c.logged)) << log.dump();
        EXPECT_EQ (f.applied, 0);
    }
}

// A review ended while its batch loads ignores that batch; a new review gets its own.
TEST (MoveReviewState, ABatchForAnEndedReviewIsDropped)
{
    ReviewFixture f;
    f.review->start();
    // The completion for the first review is copied so it can be called after `end`.
    auto late = f.pending.back();
    f.review->end();
    EXPECT_FALSE (f.review->isActive());

    late (true, { rename (1, "Late") }, {});
    EXPECT_FALSE (f.review->isActive());
    EXPECT_TRUE (f.review->getMoves().empty());

    f.review->start();
    ASSERT_EQ (f.prompts.size(), 2u) << "Suggest works again";
    // The old review's completion, called while the new review's fetch loads, leaves it loading;
    // only the newest completion fills it.
    late (true, { rename (1, "Late") }, {});
    EXPECT_TRUE (f.review->isLoading()) << "the old review's batch is not this one's";
    f.answer (true, { rename (2, "Mine") });
    EXPECT_EQ (f.review->getCurrentMove()->title, "Name Mine");

    // A batch arriving after the review itself is gone does nothing.
    f.review->start();
    auto orphan = f.pending.back();
    f.review.reset();
    // The review object is destroyed before this call, and the rename must not reach the model, so
    // track 1 keeps its default name.
    orphan (true, { rename (1, "Orphan") }, {});
    EXPECT_EQ (f.trackName (1), "Lane 1");
}

// Moves name ids of the project they were suggested for: after another
// project replaced it, Apply ends the review instead.
TEST (MoveReviewState, MovesForAReplacedProjectAreNotApplied)
{
    ReviewFixture f;
    LogWatch log;
    f.review->start();
    f.answer (true, { rename (1, "Wrong") });

    // Replacing the project after the batch arrived makes `apply` end the review; no undo step or
    // `onApplied` call happens, and the new project's track is left untouched.
    f.model.newProject();
    f.model.addTrack ("Other");
    f.review->apply();
    EXPECT_FALSE (f.review->isActive());
    EXPECT_EQ (f.applied, 0);
    EXPECT_FALSE (f.hasTrackNamed ("Wrong"));
    EXPECT_TRUE (f.hasTrackNamed ("Other"));
    EXPECT_TRUE (log.has (Log::Level::Info, "Project changed: suggestions dropped"));
}
