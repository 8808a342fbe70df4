// Chat requests and move suggestions: a request half that changes nothing and a
// reply half on the message thread.
#include "model/ProjectModel.h"

void ProjectModel::addTokenUsage (int promptTokens, int completionTokens)
{
    tokensIn += promptTokens;
    tokensOut += completionTokens;
    if (onTokenUsage)
        onTokenUsage (promptTokens, completionTokens, tokensIn + tokensOut);
}

void ProjectModel::askBrain (const juce::String&, BrainDone onDone, const juce::String&, std::function<void (const juce::String&)>)
{
    if (onDone)
        onDone (false, {}, {}, {}, "Brain failed");
}

void ProjectModel::requestMoves (const juce::String&, const juce::Array<int>&, MovesDone onDone)
{
    if (onDone)
        onDone (false, {}, "Brain failed");
}

std::vector<ProjectModel::BrainMove> ProjectModel::parseMoves (const juce::var&) const { return {}; }
