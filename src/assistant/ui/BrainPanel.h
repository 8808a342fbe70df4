#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <array>
#include <functional>
#include <vector>

class ProjectModel;
class AssistantService;

// The assistant chat: sends requests with the project context, streams the reply
// in, lists a returned plan and applies or discards it on request. Docked under
// the arrangement or shown in its own window. Streamed text is coalesced to at
// most 30 transcript updates a second, and only the last message is rewritten.
// Message thread only.
class BrainPanel : public juce::Component,
                   private juce::Timer
{
public:
    BrainPanel (ProjectModel& model, AssistantService& assistant);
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

    static constexpr int collapsedHeight = 30;
    static constexpr int idleHeight = 248;
    static constexpr int planHeight = 286;
    static constexpr int chipsHeight = 34;
    static constexpr int maxMessages = 200;         // older messages leave the transcript
    static constexpr int partialIntervalMs = 33;    // at most 30 streamed updates a second
    static constexpr const char* ideasPrompt = "Suggest 3 specific next moves for this track (suggestions only).";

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
    void setCollapsed (bool shouldCollapse);
    int preferredHeight() const;
    void focusPrompt();
    void relayout();

    // Drops what is in flight or pending: the project it was for has been replaced.
    void projectReplaced();

    // The streamed reply and the final reply; public so tests can drive them.
    void handlePartial (const juce::String& textSoFar);
    void handleDone (bool ok, const juce::String& reasoning, const juce::var& plan,
                     const juce::StringArray& newSuggestions, const juce::String& error);

    const std::vector<Msg>& getMessages() const noexcept { return messages; }
    const juce::StringArray& getSuggestions() const noexcept { return suggestions; }
    const juce::var& getPendingPlan() const noexcept { return pendingPlan; }
    int getThinkingIndex() const noexcept { return thinkingIndex; }
    // How often the transcript was written (whole or last message), for tests.
    int getTranscriptWrites() const noexcept { return transcriptWrites; }

    // The prefix of each kind of message ("›  ", "✓ ", "[!] ").
    static juce::String prefixFor (Who who);
    // "↑1.2k ↓300  Σ1.5k"
    static juce::String tokenText (int in, int out, int total);
    // n below 1000 as it is, else thousands with one decimal and "k".
    static juce::String tokenCount (int n);

    // Access for tests.
    juce::TextEditor& getTranscript() noexcept { return transcript; }
    juce::TextEditor& getPromptField() noexcept { return promptField; }
    juce::TextButton& getAskButton() noexcept { return askButton; }
    juce::TextButton& getApplyButton() noexcept { return applyButton; }
    juce::TextButton& getDiscardButton() noexcept { return discardButton; }
    juce::TextButton& getIdeasButton() noexcept { return ideasButton; }
    juce::TextButton& getClearButton() noexcept { return clearButton; }
    juce::TextButton& getPopOutButton() noexcept { return popOutButton; }
    juce::TextButton& getCloseButton() noexcept { return closeButton; }
    juce::TextButton& getCollapseButton() noexcept { return collapseButton; }
    juce::TextButton& getChip (int i) noexcept { return chips[(size_t) juce::jlimit (0, 2, i)]; }
    juce::ComboBox& getEffortBox() noexcept { return effortBox; }
    juce::Label& getTokensLabel() noexcept { return tokensLabel; }
    juce::Label& getFaceLabel() noexcept { return faceLabel; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void timerCallback() override;
    void flushPartial();
    void setAsking (bool);
    void forgetPlan();
    // Drops the oldest messages beyond the cap; true when any went.
    bool trimMessages();
    // Writes the last message again in place (the streamed placeholder).
    void renderLast();
    void insertMessage (const Msg& m, bool withSeparator);

    ProjectModel& model;
    AssistantService& assistant;

    juce::Label faceLabel;
    juce::TextButton collapseButton, closeButton, clearButton { "Clear" }, popOutButton;
    juce::TextEditor transcript, promptField;
    juce::TextButton askButton { "Ask" }, applyButton { "Apply" }, discardButton { "Discard" }, ideasButton { "Ideas" };
    juce::Label effortCaption { "effort", "Think" };
    juce::ComboBox effortBox;
    juce::Label tokensLabel;
    std::array<juce::TextButton, 3> chips;

    juce::StringArray suggestions;
    std::vector<Msg> messages;
    juce::var pendingPlan;
    int thinkingIndex = -1;
    bool planPending = false;
    bool asking = false;
    bool collapsed = false;

    int requestToken = 0;           // bumped when a request is dropped, so its late replies are ignored
    int planGeneration = -1;        // the project generation the pending plan was made for
    juce::String latestPartial;
    bool partialWaiting = false;
    int lastMessageStart = 0;       // where the last message begins in the transcript
    int transcriptWrites = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (BrainPanel)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrainPanel)
};
