/*
 * Builds the settings form from the Settings values read at construction. Save (the button or
 * Return in the key field) runs save, then apply, then close. "Not now" records the decline and
 * closes, and Escape closes storing nothing. Settings is held weakly, so apply does nothing once
 * it is gone. show wraps a fresh instance in an asynchronous DialogWindow that owns it, and close
 * only asks that window to leave its modal state.
 */
#include "app/SettingsDialog.h"
#include "app/Settings.h"
#include "look/Theme.h"

namespace
{
    constexpr juce::juce_wchar maskCharacter = 0x2022;   // •

    // Pixel sizes used by resized: the top rows take 216 pixels and the footer and buttons 56, so
    // 272 of the 284 left inside the 18-pixel insets of the 320-pixel height are used.
    constexpr int insetX = 20, insetY = 18;
    constexpr int titleHeight = 26, explanationHeight = 44, captionHeight = 18, rowHeight = 28;
    constexpr int linkHeight = 18, showWidth = 62, captionWidth = 120, effortWidth = 140;
    constexpr int footerHeight = 18, buttonRowHeight = 32, buttonWidth = 90;

    // Order matters: addItemList numbers these from 1, and the constructor maps a stored name to
    // ids 1 to 3.
    const juce::StringArray effortNames { "low", "medium", "high" };
}

SettingsDialog::SettingsDialog (Settings& s)
    : settings (&s),
      keyLink (juce::String::fromUTF8 (u8"Get a key \u2192"), juce::URL (keyPageUrl))
{
    title.setText ("Assistant settings", juce::dontSendNotification);
    title.setFont (juce::Font (17.0f, juce::Font::bold));
    title.setColour (juce::Label::textColourId, Theme::txt);

    explanation.setText ("The AI assistant is optional. To use it, paste your own OpenAI API key. "
                         "It is stored only on this computer and is never uploaded or shared.",
                         juce::dontSendNotification);
    explanation.setFont (juce::Font (12.5f));
    explanation.setColour (juce::Label::textColourId, Theme::dim);
    explanation.setJustificationType (juce::Justification::topLeft);

    keyCaption.setText ("OpenAI API key", juce::dontSendNotification);
    modelCaption.setText ("Model", juce::dontSendNotification);
    effortCaption.setText ("Reasoning effort", juce::dontSendNotification);
    for (auto* l : { &keyCaption, &modelCaption, &effortCaption })
        l->setColour (juce::Label::textColourId, Theme::txt);

    keyField.setText (s.apiKey(), false);
    keyField.setTextToShowWhenEmpty (keyPlaceholder, Theme::dim);
    keyField.onReturnKey = [this] { save(); };
    // The toggle starts off, so the key is masked before the dialog is first shown.
    updateMasking();

    showToggle.setColour (juce::ToggleButton::textColourId, Theme::dim);
    showToggle.onClick = [this] { updateMasking(); };

    keyLink.setColour (juce::HyperlinkButton::textColourId, Theme::accent2);
    keyLink.setJustificationType (juce::Justification::centredLeft);

    modelField.setText (s.model(), false);
    // If the field is emptied, apply stores the default model shown here as a placeholder.
    modelField.setTextToShowWhenEmpty (Settings::defaultModel, Theme::dim);

    // A text field takes Escape for itself: from any field it closes the dialog,
    // as it does elsewhere, storing nothing.
    for (auto* field : { &keyField, &modelField })
        field->onEscapeKey = [this] { close(); };

    effortBox.addItemList (effortNames, 1);
    const auto stored = s.effort();
    // Any stored value other than "high" or "medium" selects "low"; "extreme" gives id 1.
    effortBox.setSelectedId (stored == "high" ? 3 : stored == "medium" ? 2 : 1, juce::dontSendNotification);

    saveButton.onClick = [this] { save(); };
    dismissButton.onClick = [this]
    {
        // Remembered: the dialog stops opening at every start.
        if (auto* stored = settings.get())
            stored->setSetupDeclined (true);
        close();
    };

    footer.setText (juce::String::fromUTF8 (u8"Your key stays on this computer \u00b7 the app works without it (no AI)"),
                    juce::dontSendNotification);
    footer.setFont (juce::Font (11.0f));
    footer.setColour (juce::Label::textColourId, Theme::dim);
    footer.setJustificationType (juce::Justification::centred);

    for (juce::Component* c : { (juce::Component*) &title, (juce::Component*) &explanation,
                                (juce::Component*) &keyCaption, (juce::Component*) &keyField,
                                (juce::Component*) &showToggle, (juce::Component*) &keyLink,
                                (juce::Component*) &modelCaption, (juce::Component*) &modelField,
                                (juce::Component*) &effortCaption, (juce::Component*) &effortBox,
                                (juce::Component*) &saveButton, (juce::Component*) &dismissButton,
                                (juce::Component*) &footer })
        addAndMakeVisible (c);

    setSize (dialogWidth, dialogHeight);
}

SettingsDialog::~SettingsDialog() = default;

juce::DialogWindow* SettingsDialog::show (Settings& s)
{
    juce::DialogWindow::LaunchOptions o;
    o.content.setOwned (new SettingsDialog (s));
    o.dialogTitle = "Tessik Settings";
    o.dialogBackgroundColour = Theme::panel;
    o.escapeKeyTriggersCloseButton = true;
    o.useNativeTitleBar = true;
    o.resizable = false;
    // Returns at once; the window deletes itself and this content when it closes.
    return o.launchAsync();
}

void SettingsDialog::updateMasking()
{
    // The key is shown in clear only while the user asks for it.
    keyField.setPasswordCharacter (showToggle.getToggleState() ? 0 : maskCharacter);
}

void SettingsDialog::save()
{
    // getText gives the selected item's name, for example "medium".
    apply (keyField.getText(), modelField.getText(), effortBox.getText());
    close();
}

void SettingsDialog::apply (const juce::String& key, const juce::String& modelName, const juce::String& effortText)
{
    // The weak reference becomes null once the Settings object is destroyed.
    if (settings == nullptr)
        return;

    const auto name = modelName.trim();
    // Each setter commits on its own, so one save writes the file up to three times. An empty key
    // clears the stored key and removes the variable.
    settings->setApiKey (key);
    // Keeps the stored model name non-empty when saved from here.
    settings->setModel (name.isNotEmpty() ? name : juce::String (Settings::defaultModel));
    settings->setEffort (effortText);
}

void SettingsDialog::close()
{
    // The window owns this dialog; leaving the modal state deletes it afterwards,
    // never inside this call.
    if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
        window->exitModalState (0);
}

void SettingsDialog::paint (juce::Graphics& g)
{
    g.fillAll (Theme::panel);
}

void SettingsDialog::resized()
{
    // Rows are cut from the top in order, then the footer and buttons from the bottom of what is
    // left.
    auto r = getLocalBounds().reduced (insetX, insetY);

    title.setBounds (r.removeFromTop (titleHeight));
    r.removeFromTop (4);
    explanation.setBounds (r.removeFromTop (explanationHeight));
    r.removeFromTop (8);
    keyCaption.setBounds (r.removeFromTop (captionHeight));
    auto keyRow = r.removeFromTop (rowHeight);
    // The "Show" toggle takes the right end of the key row; the field gets the rest.
    showToggle.setBounds (keyRow.removeFromRight (showWidth));
    keyField.setBounds (keyRow);
    keyLink.setBounds (r.removeFromTop (linkHeight));
    r.removeFromTop (8);
    auto modelRow = r.removeFromTop (rowHeight);
    modelCaption.setBounds (modelRow.removeFromLeft (captionWidth));
    modelField.setBounds (modelRow);
    r.removeFromTop (6);
    auto effortRow = r.removeFromTop (rowHeight);
    effortCaption.setBounds (effortRow.removeFromLeft (captionWidth));
    // The effort box keeps a fixed width; the rest of its row stays empty.
    effortBox.setBounds (effortRow.removeFromLeft (effortWidth));

    footer.setBounds (r.removeFromBottom (footerHeight));
    r.removeFromBottom (6);
    auto buttons = r.removeFromBottom (buttonRowHeight);
    // Save sits at the far right, with an 8-pixel gap before "Not now" to its left.
    saveButton.setBounds (buttons.removeFromRight (buttonWidth));
    buttons.removeFromRight (8);
    dismissButton.setBounds (buttons.removeFromRight (buttonWidth));
}
