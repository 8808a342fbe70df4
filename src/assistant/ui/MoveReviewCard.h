#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

// The card floating over the arrangement during a move review: the move's title,
// reason and counter with Apply, Skip and close. Message thread only.
class MoveReviewCard : public juce::Component
{
public:
    MoveReviewCard();
    ~MoveReviewCard() override;

    std::function<void()> onApply;
    std::function<void()> onSkip;
    std::function<void()> onClose;

    static constexpr int cardHeight = 116;
    static constexpr int maxWidth = 460;

    void setMove (int index, int count, const juce::String& title, const juce::String& why, bool loading);
    bool isLoading() const noexcept { return loading; }
    const juce::String& getCounterText() const noexcept { return counter; }
    const juce::String& getTitle() const noexcept { return title; }
    const juce::String& getWhy() const noexcept { return why; }

    // "BRAIN SUGGESTS", then three spaces and the counter when there is one.
    static juce::String headerText (const juce::String& counter);

    juce::TextButton& getApplyButton() noexcept { return applyButton; }
    juce::TextButton& getSkipButton() noexcept { return skipButton; }
    juce::TextButton& getCloseButton() noexcept { return closeButton; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    juce::TextButton applyButton, skipButton, closeButton;
    juce::String counter, title, why;
    bool loading = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MoveReviewCard)
};
