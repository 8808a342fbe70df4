/*
 * Walks through suggested moves one at a time. start resets the review and asks the injected fetch
 * for a first batch, and handleBatch either installs that batch or ends the review. apply and next
 * move the current index on through showCurrent, which asks for one more batch with
 * secondBatchPrompt when the moves run out, up to maxBatches in all. end clears everything and
 * bumps generation, so a callback from an earlier request is ignored. The projectGeneration
 * captured in start guards apply, and every visible change is reported through changed.
 */
#include "app/MoveReview.h"
#include "base/Log.h"

const char* const MoveReview::secondBatchPrompt = "Suggest DIFFERENT moves than before.";

MoveReview::MoveReview (AssistantService& a, Fetch f) : assistant (a), model (a.getModel()), fetch (std::move (f)) {}

MoveReview::~MoveReview() = default;

// An index of -1 (before the first batch or after end) or one past the last move gives null, which
// next and showCurrent read as "no move left".
const MoveReview::Move* MoveReview::getCurrentMove() const noexcept
{
    return current >= 0 && current < (int) moves.size() ? &moves[(size_t) current] : nullptr;
}

void MoveReview::changed()
{
    if (onChanged)
        onChanged();
}

void MoveReview::start()
{
    if (loading)
        return;

    moves.clear();
    current = -1;
    batchesFetched = 0;
    // Captured once per review, so moves from a second batch are still checked against the project
    // the review started on.
    projectGeneration = model.getProjectGeneration();
    requestBatch ({});
}

void MoveReview::requestBatch (const juce::String& prompt)
{
    loading = true;
    changed();

    // A batch for a review that has ended since is dropped.
    const int requested = generation;
    // If this object is destroyed before the fetch calls back, weak.get() yields null and the
    // batch is dropped.
    juce::WeakReference<MoveReview> weak (this);
    fetch (prompt, [weak, requested] (bool ok, const std::vector<Move>& batch, const juce::String& error)
    {
        auto* self = weak.get();
        if (self != nullptr && self->generation == requested)
            self->handleBatch (ok, batch, error);
    });
}

void MoveReview::handleBatch (bool ok, const std::vector<Move>& batch, const juce::String& error)
{
    loading = false;
    // Counted even for a failed or empty batch: an empty first batch logs "No suggestions right
    // now", an empty second one "No more ideas".
    ++batchesFetched;

    if (ok && ! batch.empty())
    {
        // A new batch replaces the old moves instead of appending, so the index restarts at 0.
        moves = batch;
        current = 0;
        showCurrent();
        return;
    }

    const auto text = ! ok ? error
                    : batchesFetched <= 1 ? juce::String ("No suggestions right now")
                                          : juce::String ("No more ideas");
    end();
    Log::get().info (text);
}

void MoveReview::showCurrent()
{
    if (getCurrentMove() != nullptr)
    {
        changed();
        return;
    }

    // With maxBatches 2, passing the last move of the second batch finds batchesFetched at 2 and
    // ends instead of asking a third time.
    if (batchesFetched >= maxBatches || loading)
    {
        end();
        Log::get().info ("No more ideas");
        return;
    }

    requestBatch (secondBatchPrompt);
}

void MoveReview::apply()
{
    auto* move = getCurrentMove();
    if (move == nullptr)
        return;

    // The moves name ids of the project they were suggested for.
    if (projectGeneration != model.getProjectGeneration())
    {
        end();
        Log::get().info ("Project changed: suggestions dropped");
        return;
    }

    const int applied = assistant.runBrainPlan (move->actions);
    // Fires before next() advances, while the applied move is still current.
    if (onApplied)
        onApplied();
    Log::get().info (juce::String (applied) + (applied == 1 ? " action applied" : " actions applied"));
    next();
}

void MoveReview::next()
{
    if (getCurrentMove() == nullptr)
        return;

    // May step one past the end; showCurrent then fetches more or ends.
    ++current;
    showCurrent();
}

void MoveReview::end()
{
    moves.clear();
    current = -1;
    // A fetch still in flight belongs to the review that just ended.
    loading = false;
    ++generation;
    changed();
}
