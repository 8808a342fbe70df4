#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <vector>

class ProjectModel;

// The assistant chat: sends requests with the project context, streams the reply
// in, lists a returned plan and applies or discards it on request. Docked under
// the arrangement or shown in its own window. Message thread only.
class BrainPanel : public juce::Component
{
public:
    explicit BrainPanel (ProjectModel& model);
    ~BrainPanel() override;

    std::function<void()> onPlanApplied;
    std::function<void()> onClose;
    std::function<void()> onLayoutChanged;
    std::function<void()> onPopOut;

    enum class Who { User = 0, Brain, Plan, Note, Failure };

    struct Msg
    {
        Who who;
        juce::String text;
    };

    void runText (const juce::String& text);
    void runAsk();
    void append (Who who, const juce::String& text);
    void render();
    void setSuggestions (const juce::StringArray& newSuggestions);
    void applyPlan();
    void discardPlan();
    void clear();
    void setFace (const juce::String& text);
    bool isAsking() const noexcept { return asking; }
    bool isPlanPending() const noexcept { return planPending; }
    bool isCollapsed() const noexcept { return collapsed; }
    int preferredHeight() const;
    void focusPrompt();
    void relayout();

    // Drops what is in flight or pending: the project it was for has been replaced.
    void projectReplaced();

    const std::vector<Msg>& getMessages() const noexcept { return messages; }
    const juce::StringArray& getSuggestions() const noexcept { return suggestions; }

    // "↑1.2k ↓300  Σ1.5k"
    static juce::String tokenText (int in, int out, int total);

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    ProjectModel& model;
    juce::StringArray suggestions;
    std::vector<Msg> messages;
    juce::var pendingPlan;
    int thinkingIndex = -1;
    bool planPending = false;
    bool asking = false;
    bool collapsed = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (BrainPanel)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrainPanel)
};
