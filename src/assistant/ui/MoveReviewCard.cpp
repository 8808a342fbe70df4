/*
 * Draws the floating review card for one suggested move and wires its three buttons to the owner's
 * callbacks. setMove stores the counter, title, reason and loading flag, enables Apply and Skip
 * only when a move can be acted on, and repaints. paint reads those fields back, so the card shows
 * nothing meaningful until setMove runs, which the constructor does with an empty state.
 */
#include "assistant/ui/MoveReviewCard.h"
#include "look/Theme.h"

namespace
{
    const juce::Colour applyColour { 0, 168, 132 };
    const juce::Colour borderColour { 0, 210, 168 };
    constexpr float cornerRadius = 8.0f;
    constexpr int textLeft = 14;
    constexpr int buttonRowHeight = 34;
}

MoveReviewCard::MoveReviewCard()
{
    applyButton.setButtonText (juce::String::fromUTF8 (u8"\u2713  Apply"));
    applyButton.setColour (juce::TextButton::buttonColourId, applyColour);
    skipButton.setButtonText (juce::String::fromUTF8 (u8"\u2715  Skip"));
    closeButton.setButtonText (juce::String::fromUTF8 (u8"\u00d7"));

    // Each click forwards to its callback only when one is set, so an unassigned handler makes the
    // button do nothing.
    applyButton.onClick = [this] { if (onApply) onApply(); };
    skipButton.onClick = [this] { if (onSkip) onSkip(); };
    closeButton.onClick = [this] { if (onClose) onClose(); };

    for (auto* b : { &applyButton, &skipButton, &closeButton })
        addAndMakeVisible (b);

    // Starts empty: no counter, no text, and Apply and Skip disabled until a real move arrives.
    setMove (0, 0, {}, {}, false);
}

MoveReviewCard::~MoveReviewCard() = default;

void MoveReviewCard::setMove (int index, int count, const juce::String& newTitle, const juce::String& newWhy,
                              bool isLoading)
{
    // A count of zero or less leaves the counter empty, which headerText turns into the bare
    // header; index 2 of count 5 gives "2 / 5".
    counter = count <= 0 ? juce::String() : juce::String (index) + " / " + juce::String (count);
    title = newTitle;
    why = newWhy;
    loading = isLoading;

    // While loading, or with no moves at all, neither button can act.
    const bool usable = ! loading && count > 0;
    applyButton.setEnabled (usable);
    skipButton.setEnabled (usable);
    repaint();
}

juce::String MoveReviewCard::headerText (const juce::String& counterText)
{
    return counterText.isEmpty() ? juce::String ("BRAIN SUGGESTS") : "BRAIN SUGGESTS   " + counterText;
}

void MoveReviewCard::paint (juce::Graphics& g)
{
    const auto r = getLocalBounds().toFloat();
    const int w = getWidth();

    g.setColour (juce::Colours::black.withAlpha (0.35f));
    g.fillRoundedRectangle (r.translated (0.0f, 2.0f), cornerRadius);
    g.setColour (Theme::panel2);
    g.fillRoundedRectangle (r, cornerRadius);
    g.setColour (borderColour.withAlpha (0.6f));
    g.drawRoundedRectangle (r.reduced (0.5f), cornerRadius, 1.2f);

    g.setColour (Theme::accent2);
    g.setFont (juce::Font (10.5f, juce::Font::bold));
    g.drawText (headerText (counter), textLeft, 8, w - 60, 14, juce::Justification::topLeft, true);

    g.setColour (Theme::txt);
    g.setFont (juce::Font (15.0f, juce::Font::bold));
    // During loading the title slot shows a placeholder instead of the stored title, while the
    // reason below still draws.
    g.drawText (loading ? juce::String ("Thinking...") : title, textLeft, 24, w - 28, 20,
                juce::Justification::topLeft, true);

    g.setColour (Theme::dim);
    g.setFont (juce::Font (12.0f));
    // The reason wraps into at most two lines inside a 30-pixel-high box.
    g.drawFittedText (why, textLeft, 46, w - 28, 30, juce::Justification::topLeft, 2);
}

void MoveReviewCard::resized()
{
    closeButton.setBounds (getWidth() - 26, 4, 22, 20);

    // The buttons sit in the bottom 34 pixels, inset 12 sideways and 6 vertically: Apply takes 110
    // pixels, then an 8-pixel gap, then Skip takes 90.
    auto row = getLocalBounds().removeFromBottom (buttonRowHeight).reduced (12, 6);
    applyButton.setBounds (row.removeFromLeft (110));
    row.removeFromLeft (8);
    skipButton.setBounds (row.removeFromLeft (90));
}
