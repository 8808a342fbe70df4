// Chat requests and move suggestions: a request half that changes nothing and a
// reply half on the message thread.
#include "assistant/AssistantService.h"
#include "base/Log.h"
#include <cmath>
#include <limits>

using namespace TreeRead;

namespace
{
    const juce::String sidecarMissing { "Sidecar missing" };
    const juce::String brainFailed { "Brain failed" };
    // The reply belongs to a project that has since been opened over or replaced.
    const juce::String projectChanged { "Project changed: reply dropped" };

    // Sent to the sidecar as the request's "count". The moves in the reply are not cut to this
    // number here.
    constexpr int movesPerRequest = 6;

    // Turns a failed reply into the message for the caller. It uses the reply's "error" text when
    // the reply is an object and that text is not empty, and brainFailed otherwise, so a missing,
    // blank or non-object error still gives a message.
    juce::String replyError (const juce::var& reply)
    {
        if (reply.getDynamicObject() == nullptr)
            return brainFailed;
        const auto error = reply.getProperty ("error", {}).toString();
        return error.isNotEmpty() ? error : brainFailed;
    }

    // Text from outside input: strings and plain numbers, nothing else.
    juce::String asText (const juce::var& v)
    {
        // Arrays, objects and void give empty text, which callers treat as absent. For example,
        // askBrain skips empty suggestions.
        if (v.isString() || v.isInt() || v.isInt64() || v.isDouble() || v.isBool())
            return v.toString();
        return {};
    }

    juce::String textOf (const juce::var& object, const char* name)
    {
        return asText (object.getProperty (name, {}));
    }

    // A track id from outside input: numbers and numeric text only, never a flag,
    // NaN, an infinity or anything beyond the int range.
    bool readTrackId (const juce::var& v, int& id)
    {
        if (! (v.isInt() || v.isInt64() || v.isDouble() || v.isString()))
            return false;

        // The lowest int64 is passed as toInt64's fallback and marks a value it could not read.
        // That value, a negative and anything above the int maximum (for example 3000000000) all
        // return false and leave id unchanged.
        const auto none = std::numeric_limits<juce::int64>::min();
        const auto wide = toInt64 (v, none);
        if (wide == none || wide < 0 || wide > std::numeric_limits<int>::max())
            return false;

        id = (int) wide;
        return true;
    }
}

// Keeps running session totals and reports this turn's counts with the new combined total. For
// example, 120 in and 30 out after earlier totals of 500 and 200 reports (120, 30, 850).
void AssistantService::addTokenUsage (int promptTokens, int completionTokens)
{
    tokensIn += promptTokens;
    tokensOut += completionTokens;
    if (onTokenUsage)
        onTokenUsage (promptTokens, completionTokens, tokensIn + tokensOut);
}

namespace
{
    // "usage": {"prompt", "completion"}, integers, 0 when absent or unusable.
    void readUsage (const juce::var& reply, int& prompt, int& completion)
    {
        const auto usage = reply.getProperty ("usage", {});
        // Both outputs are reset first, so a reply without a usage object reads as 0 and 0.
        // Negative counts are raised to 0.
        prompt = completion = 0;
        if (usage.getDynamicObject() == nullptr)
            return;
        prompt = juce::jmax (0, toInt (usage.getProperty ("prompt", 0), 0));
        completion = juce::jmax (0, toInt (usage.getProperty ("completion", 0), 0));
    }
}

void AssistantService::askBrain (const juce::String& prompt, BrainDone onDone, const juce::String& effort,
                                 std::function<void (const juce::String&)> onPartial)
{
    // With no brain to ask, the callback still runs at once, so the caller can leave its waiting
    // state.
    if (! sidecar.brainExists())
    {
        if (onDone)
            onDone (false, {}, {}, {}, sidecarMissing);
        return;
    }

    auto* args = new juce::DynamicObject();
    args->setProperty ("prompt", prompt);
    args->setProperty ("context", brainContextJson());
    args->setProperty ("history", brainHistoryVar());
    args->setProperty ("effort", effort);

    // The generation is taken now and compared when the reply comes, which may be after the
    // project was opened over or replaced.
    const int generation = model.getProjectGeneration();
    // The reply lambda holds only a weak reference, so a reply that arrives after this service is
    // destroyed returns without touching it.
    juce::WeakReference<AssistantService> weakThis (this);

    // The client drops callbacks once it is gone, and so does this service.
    sidecar.requestAsyncStreaming ("plan", juce::var (args), std::move (onPartial),
                                   [weakThis, prompt, onDone, generation] (const juce::var& reply)
    {
        auto* self = weakThis.get();
        if (self == nullptr)
            return;

        if (! SidecarClient::isSuccess (reply))
        {
            const auto message = replyError (reply);
            Log::get().error ("Brain: " + message);
            if (onDone)
                onDone (false, {}, {}, {}, message);
            return;
        }

        int promptTokens = 0, completionTokens = 0;
        readUsage (reply, promptTokens, completionTokens);
        // Usage is counted before the staleness check, so tokens spent on a reply that is later
        // dropped still add to the totals. Usage is added only when the reply carries a usage
        // object.
        if (reply.getProperty ("usage", {}).getDynamicObject() != nullptr)
            self->addTokenUsage (promptTokens, completionTokens);

        // A plan names the ids of the project it was made for: never apply it to another.
        if (generation != self->model.getProjectGeneration())
        {
            if (onDone)
                onDone (false, {}, {}, {}, projectChanged);
            return;
        }

        const auto reasoning = textOf (reply, "reasoning");

        juce::StringArray suggestions;
        if (auto* list = reply.getProperty ("suggestions", {}).getArray())
            for (const auto& s : *list)
                if (auto text = asText (s); text.isNotEmpty())
                    suggestions.add (text);

        // Only a successful reply for the current project enters the exchange history, paired with
        // the prompt that produced it.
        self->addBrainExchange (prompt, reasoning);

        if (onDone)
            onDone (true, reasoning, capPlan (reply.getProperty ("actions", {})), suggestions, {});
    });
}

void AssistantService::requestMoves (const juce::String& prompt, const juce::Array<int>& scope, MovesDone onDone)
{
    if (! sidecar.brainExists())
    {
        if (onDone)
            onDone (false, {}, sidecarMissing);
        return;
    }

    auto* args = new juce::DynamicObject();
    args->setProperty ("prompt", prompt);
    args->setProperty ("context", brainContextJson());
    args->setProperty ("count", movesPerRequest);
    args->setProperty ("effort", "low");
    // An empty scope leaves the "scope" key out entirely instead of sending an empty list.
    if (! scope.isEmpty())
    {
        juce::Array<juce::var> ids;
        for (int id : scope)
            ids.add (id);
        args->setProperty ("scope", ids);
    }

    const int generation = model.getProjectGeneration();
    juce::WeakReference<AssistantService> weakThis (this);

    sidecar.requestAsync ("suggest_moves", juce::var (args), [weakThis, onDone, generation] (const juce::var& reply)
    {
        auto* self = weakThis.get();
        if (self == nullptr)
            return;

        if (! SidecarClient::isSuccess (reply))
        {
            if (onDone)
                onDone (false, {}, replyError (reply));
            return;
        }

        // Unlike askBrain, usage is read only when the object is present, which gives the same
        // totals.
        if (reply.getProperty ("usage", {}).getDynamicObject() != nullptr)
        {
            int promptTokens = 0, completionTokens = 0;
            readUsage (reply, promptTokens, completionTokens);
            self->addTokenUsage (promptTokens, completionTokens);
        }

        if (generation != self->model.getProjectGeneration())
        {
            if (onDone)
                onDone (false, {}, projectChanged);
            return;
        }

        if (onDone)
            onDone (true, self->parseMoves (reply), {});
    });
}

// Builds one BrainMove for each object in "moves". Non-object entries are skipped, and a missing
// or non-array list gives an empty vector.
std::vector<AssistantService::BrainMove> AssistantService::parseMoves (const juce::var& reply) const
{
    std::vector<BrainMove> result;

    auto* list = reply.getProperty ("moves", {}).getArray();
    if (list == nullptr)
        return result;

    for (const auto& m : *list)
    {
        if (m.getDynamicObject() == nullptr)
            continue;

        BrainMove move;
        move.title = textOf (m, "title");
        move.why = textOf (m, "why");

        // Only ids of tracks that exist reach the timeline's highlight.
        if (auto* ids = m.getProperty ("track_ids", {}).getArray())
        {
            for (const auto& v : *ids)
            {
                int id = -1;
                // Unreadable ids and ids with no track in the model are dropped, and a repeated id
                // is kept once, so a move can end with no track ids.
                if (readTrackId (v, id) && model.findTrack (id).isValid())
                    move.trackIds.addIfNotAlreadyThere (id);
            }
        }

        // Beats that are not finite numbers read as missing: the start as 0, the end
        // as the start. The span is kept on the timeline and in order.
        const double a = juce::jlimit (0.0, ProjectModel::maxTimelineBeats, toDouble (m.getProperty ("start_beat", {}), 0.0));
        // The end defaults to the already clamped start. For example, start 12 with end 4 becomes
        // the span 4 to 12, and start -3 with no end becomes 0 to 0.
        const double b = juce::jlimit (0.0, ProjectModel::maxTimelineBeats, toDouble (m.getProperty ("end_beat", {}), a));
        move.startBeat = juce::jmin (a, b);
        move.endBeat = juce::jmax (a, b);

        // Each move's actions are capped through capPlan, the same as the plan in askBrain.
        move.actions = capPlan (m.getProperty ("actions", {}));
        result.push_back (std::move (move));
    }

    return result;
}
