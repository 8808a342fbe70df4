/*
 * Keeps a key listener on whichever focused, editable text editor `belongs` accepts, moving it on
 * every global focus change. A Ctrl key bound to a command that Commands does not mark as textKeys
 * is run by the key mappings before the editor sees it. Any other key falls through to the editor.
 */
#include "app/TypingShortcuts.h"
#include "app/Commands.h"

TypingShortcuts::TypingShortcuts (juce::ApplicationCommandManager& manager, std::function<bool (juce::Component&)> b)
    : commands (manager), belongs (std::move (b))
{
    juce::Desktop::getInstance().addFocusChangeListener (this);
    // An editor that already has focus when this is built sends no focus change, so the current
    // focus is checked at once.
    globalFocusChanged (juce::Component::getCurrentlyFocusedComponent());
}

TypingShortcuts::~TypingShortcuts()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    unhook();
}

bool TypingShortcuts::takesKeyFromText (const juce::KeyPress& key, juce::CommandID command)
{
    if (! key.getModifiers().isCommandDown())
        return false;
    auto* info = Commands::find (command);
    // A command missing from the Commands table, or one that sets textKeys, leaves the key to the
    // text.
    return info != nullptr && ! info->textKeys;
}

void TypingShortcuts::unhook()
{
    // `hooked` is a SafePointer, so an editor deleted in the meantime reads as null and nothing is
    // removed.
    if (auto* editor = hooked.getComponent())
        editor->removeKeyListener (this);
    hooked = nullptr;
}

void TypingShortcuts::globalFocusChanged (juce::Component* focused)
{
    auto* editor = dynamic_cast<juce::TextEditor*> (focused);
    // Both null (focus is not on a text editor and none is hooked) also returns here.
    if (editor == hooked.getComponent())
        return;

    unhook();
    if (editor != nullptr && ! editor->isReadOnly() && belongs && belongs (*editor))
    {
        editor->addKeyListener (this);
        hooked = editor;
    }
}

bool TypingShortcuts::keyPressed (const juce::KeyPress& key, juce::Component* origin)
{
    auto* mappings = commands.getKeyMappings();
    // A key with no mapping yields 0, which returns false below and leaves the key to the editor.
    const auto command = mappings->findCommandForKeyPress (key);
    if (command == 0 || ! takesKeyFromText (key, command))
        return false;
    // A command that cannot run now (nothing to undo) leaves the key to the
    // text, without the alert a disabled command sounds for its origin.
    juce::ignoreUnused (origin);
    return mappings->keyPressed (key, nullptr);
}
