#include "look/TessikLNF.h"
#include "look/Theme.h"

TessikLNF::TessikLNF()
{
    using namespace juce;
    // The base scheme in theme colours, so what the table below does not name
    // (alert windows, file browsers, scroll bars, tooltips) matches the rest.
    setColourScheme ({ Theme::panel, Theme::panel2, Theme::panel, Theme::line, Theme::txt,
                       Theme::accent, Colours::white, Theme::accent, Theme::txt });

    setColour (ResizableWindow::backgroundColourId, Theme::bg);

    setColour (TextButton::buttonColourId, Theme::panel2);
    setColour (TextButton::buttonOnColourId, Theme::accent);
    setColour (TextButton::textColourOffId, Theme::txt);
    setColour (TextButton::textColourOnId, Colours::white);

    setColour (ComboBox::backgroundColourId, Theme::field);
    setColour (ComboBox::textColourId, Theme::txt);
    setColour (ComboBox::outlineColourId, Theme::line);

    setColour (TextEditor::backgroundColourId, Theme::field);
    setColour (TextEditor::textColourId, Theme::txt);
    setColour (TextEditor::outlineColourId, Theme::line);
    setColour (TextEditor::focusedOutlineColourId, Theme::accent);

    setColour (Label::textColourId, Theme::txt);

    setColour (Slider::thumbColourId, Theme::accent);
    setColour (Slider::trackColourId, Theme::accent.withAlpha (0.5f));
    setColour (Slider::backgroundColourId, Theme::field);
    setColour (Slider::rotarySliderFillColourId, Theme::accent);
    setColour (Slider::rotarySliderOutlineColourId, Theme::line);

    setColour (PopupMenu::backgroundColourId, Theme::panel);
    setColour (PopupMenu::textColourId, Theme::txt);
    setColour (PopupMenu::highlightedBackgroundColourId, Theme::accent);
}

juce::Colour TessikLNF::buttonFillColour (juce::Colour background, bool toggleOn, bool highlighted, bool down)
{
    auto fill = toggleOn ? Theme::accent : background;
    // Pressed wins over hover: a pressed, hovered button reads darker.
    if (down)
        return fill.darker (0.2f);
    if (highlighted)
        return fill.brighter (0.12f);
    return fill;
}

void TessikLNF::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                      bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    auto bounds = button.getLocalBounds().toFloat().reduced (0.5f);
    auto fill = buttonFillColour (backgroundColour, button.getToggleState(),
                                  shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);

    g.setColour (fill);
    g.fillRoundedRectangle (bounds, cornerRadius);

    g.setColour (juce::Colours::white.withAlpha (shouldDrawButtonAsHighlighted ? 0.12f : 0.05f));
    g.drawRoundedRectangle (bounds, cornerRadius, 1.0f);
}

juce::Font TessikLNF::faceFont (float height)
{
    return juce::Font (faceFontName, height, juce::Font::plain);
}

void TessikLNF::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    auto colour = button.findColour (button.getToggleState() ? juce::TextButton::textColourOnId
                                                             : juce::TextButton::textColourOffId);
    g.setColour (colour.withAlpha (button.isEnabled() ? 1.0f : 0.4f));
    const bool face = (bool) button.getProperties().getWithDefault (faceTextProperty, false);
    g.setFont (face ? faceFont (fontHeight + 1.0f) : juce::Font (fontHeight));
    g.drawText (button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, true);
}

juce::Font TessikLNF::getLabelFont (juce::Label& label)
{
    // A label that was given a font (a title, a caption, a strip name) keeps it; one
    // left with the toolkit's default gets the house font, and so do the text parts
    // of menus and sliders, whose fonts the toolkit sets itself.
    if ((bool) label.getProperties().getWithDefault (ownFontProperty, false))
        return label.getFont();
    auto* parent = label.getParentComponent();
    const bool partOfControl = dynamic_cast<juce::ComboBox*> (parent) != nullptr || dynamic_cast<juce::Slider*> (parent) != nullptr;
    if (! partOfControl && label.getFont() != juce::Label().getFont())
        return label.getFont();
    return juce::Font (fontHeight, juce::Font::plain);
}
