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

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    juce::String counter, title, why;
    bool loading = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MoveReviewCard)
};
