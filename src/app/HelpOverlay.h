#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A dimmed full-window layer with a card holding the reference of every
// shortcut and gesture. Message thread only.
class HelpOverlay : public juce::Component
{
public:
    HelpOverlay();
    ~HelpOverlay() override;

    void toggle();
    static juce::String reference();

    // The card's rectangle inside an overlay of this size.
    static juce::Rectangle<int> cardBoundsFor (juce::Rectangle<int> overlay);
    juce::TextEditor& getTextEditor() noexcept { return text; }
    juce::TextButton& getCloseButton() noexcept { return closeButton; }
    juce::Rectangle<int> getCardBounds() const noexcept { return card; }

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    bool keyPressed (const juce::KeyPress&) override;

private:
    juce::Label title;
    juce::TextButton closeButton { "Close" };
    juce::TextEditor text;
    juce::Rectangle<int> card;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HelpOverlay)
};
