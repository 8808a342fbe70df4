#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

// A window that shows a component it does not own (the assistant panel when
// undocked). Closing it only calls the close callback; the owner docks the
// content again and deletes the window. Message thread only.
class PopoutWindow : public juce::DocumentWindow
{
public:
    PopoutWindow (const juce::String& title, juce::Component* content, std::function<void()> onClose);

    void closeButtonPressed() override;

private:
    std::function<void()> closeCallback;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PopoutWindow)
};
