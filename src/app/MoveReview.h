#pragma once

#include "assistant/AssistantService.h"
#include <functional>
#include <vector>

// The review of the assistant's suggested moves, one at a time: fetch a batch,
// show its moves in turn, apply (one undo step) or skip each, fetch one more
// batch with a "different" prompt when the first runs out, then end. A batch
// that arrives after its review ended is dropped, and moves suggested for a
// project that has since been replaced are never applied.
//
// Headless: the fetch is handed in, and the window shows the state when
// onChanged fires (the card, the highlighted region). Message thread only.
class MoveReview
{
public:
    using Move = AssistantService::BrainMove;
    using Batch = std::function<void (bool ok, const std::vector<Move>& moves, const juce::String& error)>;
    // Asks for one batch of moves; calls back once, on the message thread.
    using Fetch = std::function<void (const juce::String& prompt, Batch)>;

    MoveReview (AssistantService&, Fetch);
    ~MoveReview();

    static constexpr int maxBatches = 2;
    static const char* const secondBatchPrompt;

    void start();       // a new review; ignored while a batch is loading
    void apply();       // the current move, then the next one
    void next();        // skips the current move
    void end();

    bool isActive() const noexcept { return loading || current >= 0; }
    bool isLoading() const noexcept { return loading; }
    const std::vector<Move>& getMoves() const noexcept { return moves; }
    int getCurrentIndex() const noexcept { return current; }
    const Move* getCurrentMove() const noexcept;

    std::function<void()> onChanged;    // loading, another move shown, or ended
    std::function<void()> onApplied;    // a move's actions ran

private:
    void requestBatch (const juce::String& prompt);
    void handleBatch (bool ok, const std::vector<Move>&, const juce::String& error);
    void showCurrent();
    void changed();

    AssistantService& assistant;
    ProjectModel& model;
    Fetch fetch;
    std::vector<Move> moves;
    int current = -1;
    int batchesFetched = 0;
    bool loading = false;
    int generation = 0;          // bumped when a review ends, so a late batch is dropped
    int projectGeneration = 0;   // the project the moves were suggested for

    JUCE_DECLARE_WEAK_REFERENCEABLE (MoveReview)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MoveReview)
};
