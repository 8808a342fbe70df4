#pragma once

#include "app/Interaction.h"
#include <memory>

// The real dialogs behind an Interaction: the file chooser, message boxes,
// pop-up menus and a text field, all asynchronous, centred on the window's
// content. Message thread only.
class WindowDialogs
{
public:
    explicit WindowDialogs (juce::Component& parent);
    ~WindowDialogs();

    // An interaction whose members open these dialogs.
    Interaction interaction();

private:
    void chooseFile (const Interaction::ChooserRequest&);
    void ask (const Interaction::QuestionRequest&);
    void showMenu (const Interaction::MenuRequest&);
    void askText (const Interaction::TextRequest&);

    juce::Component& parent;
    std::unique_ptr<juce::FileChooser> chooser;

    JUCE_DECLARE_WEAK_REFERENCEABLE (WindowDialogs)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WindowDialogs)
};
