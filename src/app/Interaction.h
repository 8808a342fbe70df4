#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

// Everything that would open a window of its own (a file chooser, a question,
// a menu, a text field), as requests with a completion. The window answers them
// with real dialogs (WindowDialogs); a test sets its own members instead and
// answers through the request's callback. A request nobody handles counts as
// cancelled.
struct Interaction
{
    struct ChooserRequest
    {
        juce::String title;
        juce::File initialFile;
        juce::String patterns;
        int flags = 0;                                          // juce::FileBrowserComponent flags
        std::function<void (const juce::Array<juce::File>&)> chosen;   // empty array: cancelled
    };
    struct QuestionRequest
    {
        juce::String title, message;
        juce::StringArray buttons;                              // the last one is the cancel button
        std::function<void (int)> answer;                       // 1, 2, ... in button order; 0 for the last
    };
    struct MenuRequest
    {
        juce::String name;                                      // "export", "techno", "reference"
        juce::PopupMenu menu;
        std::function<void (int)> result;                       // 0: dismissed
        juce::Component* target = nullptr;                     // where the menu opens
    };
    struct TextRequest
    {
        juce::String title, message;
        std::function<void (int, const juce::String&)> answer;  // result 1 with the text, 0 cancelled
    };

    std::function<void (const ChooserRequest&)> chooser;
    std::function<void (const QuestionRequest&)> question;
    std::function<void (const MenuRequest&)> menu;
    std::function<void (const TextRequest&)> text;
};
