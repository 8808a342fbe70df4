#pragma once

#include "model/ProjectModel.h"
#include "base/SidecarClient.h"
#include <juce_core/juce_core.h>
#include <functional>
#include <utility>
#include <vector>

// The text assistant beside a project: the conversation and the token totals,
// the project as the assistant sees it, its requests (chat plans, suggested
// moves, sample ranking) and the actions its plans are made of. Requests go
// through the shared sidecar client and change nothing; replies are handled on
// the message thread and dropped when the project was replaced meanwhile.
//
// The services (assistant, melody, reference) may include the model, the
// engine and base, never each other; the clip tools of the melody service
// reach the plans through ClipTools, which the owner connects.
// Message thread only. Owned beside the model and the client (by whoever owns
// them) and destroyed before them.
//
// Split by topic: AssistantService.cpp (context and conversation),
// AssistantServiceRequests.cpp (chat and moves) and AssistantServiceActions.cpp
// (plan actions, their review texts, sample suggestions).
class AssistantService
{
public:
    AssistantService (ProjectModel& model, SidecarClient& sidecar);
    ~AssistantService();

    ProjectModel& getModel() noexcept { return model; }

    //==============================================================================
    // Called with each reply's (prompt, completion, running total) tokens; may be empty.
    std::function<void (int, int, int)> onTokenUsage;

    // Sidecar-backed clip tools that a peer service carries out; the owner
    // connects them. A plan action whose tool is not connected is skipped.
    struct ClipTools
    {
        std::function<void (int clipId)> extractMelody;
        std::function<void (int clipId)> trimToVocal;
        std::function<void (int clipId)> splitAtVocal;
        std::function<void (int clipId)> transcribe;
        std::function<void (int clipId, int lanes)> spreadVocalToLanes;
    };
    ClipTools clipTools;

    //==============================================================================
    // Token totals since start-up; addTokenUsage also calls onTokenUsage.
    int getTokensIn() const noexcept  { return tokensIn; }
    int getTokensOut() const noexcept { return tokensOut; }
    void addTokenUsage (int promptTokens, int completionTokens);

    // The conversation sent with chat requests: (role, text), oldest first.
    static constexpr int maxBrainHistory = 12;   // entries, that is six exchanges
    const std::vector<std::pair<juce::String, juce::String>>& getBrainHistory() const noexcept { return brainHistory; }
    juce::var brainHistoryVar() const;
    void clearBrainHistory();
    // Appends ("user", prompt) and ("assistant", reply), then drops the oldest entries.
    void addBrainExchange (const juce::String& prompt, const juce::String& reply);

    // The project as the assistant sees it, with the ids its actions take. Reads only.
    juce::var brainContextJson() const;

    //==============================================================================
    // Plan actions (AssistantServiceActions.cpp).
    // One action onto one operation; false when the action was skipped.
    bool dispatchBrainAction (const juce::String& name, const juce::var& args);
    juce::String describeAction (const juce::String& name, const juce::var& args) const;
    // Every action name a plan may use, sorted.
    static juce::StringArray actionNames();
    juce::StringArray describePlan (const juce::var& plan) const;
    // Applies a plan under one undo transaction; returns the number of actions applied.
    // At most maxPlanActions are run.
    int runBrainPlan (const juce::var& plan);

    // A reply can carry any number of actions, all applied on the message
    // thread: a plan is cut to its first maxPlanActions, and the log says how
    // many were dropped. Anything but an array is returned as it is.
    static constexpr int maxPlanActions = 500;
    static juce::var capPlan (const juce::var& plan);
    // Asks the sidecar to rank the analysed library samples for the query.
    void suggest (const juce::String& query, std::function<void (const juce::Array<int>&)> onRanked);

    //==============================================================================
    // Chat and move suggestions (AssistantServiceRequests.cpp).
    using BrainDone = std::function<void (bool ok, const juce::String& reasoning, const juce::var& plan,
                                          const juce::StringArray& suggestions, const juce::String& error)>;
    // Sends a "plan" request with the context and conversation; partials stream in.
    void askBrain (const juce::String& prompt, BrainDone onDone, const juce::String& effort,
                   std::function<void (const juce::String&)> onPartial);

    // One suggested move: a titled, self-contained edit of one region.
    struct BrainMove
    {
        juce::String title;
        juce::String why;
        juce::Array<int> trackIds;
        double startBeat = 0.0;
        double endBeat = 0.0;
        juce::var actions;
    };
    using MovesDone = std::function<void (bool ok, const std::vector<BrainMove>& moves, const juce::String& error)>;
    void requestMoves (const juce::String& prompt, const juce::Array<int>& scope, MovesDone onDone);
    // The moves of a "suggest_moves" reply, with unusable ids and beats dropped or clamped.
    std::vector<BrainMove> parseMoves (const juce::var& reply) const;

private:
    ProjectModel& model;
    // The units of a chain as the assistant sees them; plugin units by name with their parameters.
    juce::var fxContext (const juce::ValueTree& owner) const;
    SidecarClient& sidecar;
    std::vector<std::pair<juce::String, juce::String>> brainHistory;   // (role, text), oldest first
    int tokensIn = 0;
    int tokensOut = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (AssistantService)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AssistantService)
};
