#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

// Hands the document's Ctrl shortcuts (undo, save, open, ...) to the commands
// while a text editor of the window is being typed in. A focused editor sees
// every key before the window's key mappings do and keeps Ctrl+Z and the like
// for its own text; this listener sits on the focused, editable editor and is
// asked first. Space, digits and letters, and the clipboard keys, stay with
// the text. Message thread only.
class TypingShortcuts : private juce::FocusChangeListener,
                        private juce::KeyListener
{
public:
    // belongs: whether an editor is one of the window's (and not, say, a dialog's).
    TypingShortcuts (juce::ApplicationCommandManager&, std::function<bool (juce::Component&)> belongs);
    ~TypingShortcuts() override;

    // Whether this key, bound to this command, goes to the command while text is being typed.
    static bool takesKeyFromText (const juce::KeyPress&, juce::CommandID);

    // The editor the listener sits on, if any.
    juce::TextEditor* getEditor() const noexcept { return hooked.getComponent(); }

private:
    void globalFocusChanged (juce::Component* focused) override;
    bool keyPressed (const juce::KeyPress&, juce::Component* origin) override;
    void unhook();

    juce::ApplicationCommandManager& commands;
    std::function<bool (juce::Component&)> belongs;
    juce::Component::SafePointer<juce::TextEditor> hooked;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TypingShortcuts)
};
