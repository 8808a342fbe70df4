// The window's command table on its own: how keys are printed, the tooltips,
// that no key belongs to two commands, and which keys leave a text field.
#include <gtest/gtest.h>
#include "app/Commands.h"
#include "app/TypingShortcuts.h"
#include <set>

namespace
{
// Builds a key press from a key code, modifier flags and an optional character. With the character
// left at 0 the press carries none, which is how the table's own keys are compared here.
juce::KeyPress k (int code, int mods = 0, juce::juce_wchar text = 0)
{
    return juce::KeyPress (code, juce::ModifierKeys (mods), text);
}

// The command modifier is the one the table's keys are made with; the expected texts below print
// it as Ctrl.
constexpr int ctrl = juce::ModifierKeys::commandModifier;
constexpr int shift = juce::ModifierKeys::shiftModifier;
constexpr int alt = juce::ModifierKeys::altModifier;
} // namespace

// Each case pairs a key with the exact text Commands::keyText must print: modifiers first, joined
// by '+', a letter in upper case whatever the case of its code, and named keys spelled out (Space,
// Delete, Left, F12).
TEST (Commands, KeyText)
{
    struct Case { juce::KeyPress key; const char* text; };
    const Case cases[] {
        { k ('z', ctrl), "Ctrl+Z" },
        { k ('Z', ctrl | shift), "Ctrl+Shift+Z" },
        { k ('s'), "S" },
        { k ('1'), "1" },
        { k (juce::KeyPress::spaceKey), "Space" },
        { k (juce::KeyPress::deleteKey), "Delete" },
        { k (juce::KeyPress::backspaceKey), "Backspace" },
        { k (juce::KeyPress::F1Key), "F1" },
        { k (juce::KeyPress::F12Key), "F12" },
        { k ('?', shift), "?" },                          // Shift is part of the character
        { k ('/', shift), "/" },
        { k ('e', ctrl | alt), "Ctrl+Alt+E" },
        { k (juce::KeyPress::leftKey, shift), "Shift+Left" },
    };
    // The expected text is streamed into the failure message so the failing row can be told apart.
    for (auto& c : cases)
        EXPECT_EQ (Commands::keyText (c.key), c.text) << c.text;
}

// Walks the whole table once: each id must be new, findable and named, and each key may belong to
// one command only.
TEST (Commands, EveryKeyRunsOneCommand)
{
    std::set<juce::CommandID> ids;
    // Every key met so far with the name of the command that owns it. Each new key is compared
    // against all of them, so a clash reports both command names.
    std::vector<std::pair<juce::KeyPress, juce::String>> seen;

    for (auto& info : Commands::all())
    {
        EXPECT_TRUE (ids.insert (info.id).second) << info.name << " appears twice";
        // find must hand back the table's own entry, so the two addresses are equal rather than
        // merely equal in content.
        EXPECT_EQ (Commands::find (info.id), &info);
        EXPECT_STRNE (info.name, "");
        // With no keys the two bounds meet at zero, so shownKeys must be exactly 0. With keys at
        // least one must be shown and no more than exist: three keys allow 1, 2 or 3.
        EXPECT_GE (info.shownKeys, info.keys.empty() ? 0 : 1) << info.name << ": a key nobody is told about";
        EXPECT_LE (info.shownKeys, (int) info.keys.size()) << info.name;

        for (auto& key : info.keys)
        {
            for (auto& [other, name] : seen)
                EXPECT_FALSE (other == key) << Commands::keyText (key) << " runs " << name << " and " << info.name;
            seen.emplace_back (key, info.name);
        }
    }
    // Id 0 is no command at all: find returns null for it.
    EXPECT_EQ (Commands::find (0), nullptr);
}

// Tooltips are the command's name, then its shown keys in parentheses with " / " between several,
// then an optional description after a colon. A command without a key (play, followTempo) has no
// parentheses, and id 0 gives an empty string.
TEST (Commands, TooltipsNameTheKeys)
{
    struct Case { juce::CommandID id; const char* tooltip; };
    const Case cases[] {
        { Commands::undo, "Undo (Ctrl+Z)" },
        { Commands::redo, "Redo (Ctrl+Shift+Z / Ctrl+Y)" },
        { Commands::save, "Save (Ctrl+S)" },
        { Commands::showMix, "Mix (2)" },
        { Commands::toggleHelp, "Help (? / F1): every key and gesture" },
        { Commands::toggleAutomation, "Automation mode (A): draw EQ / filter / gain / pan curves over time" },
        { Commands::followTempo, "Follow tempo on drop: warp dropped loops to the project tempo" },
        { Commands::play, "Play" },
        { 0, "" },
    };
    for (auto& c : cases)
        EXPECT_EQ (Commands::tooltip (c.id), c.tooltip) << c.tooltip;

    // The command manager gets the same names and every key.
    juce::ApplicationCommandInfo info (Commands::redo);
    // describe fills the command manager's record for one id: the short name without the keys, and
    // every default key press.
    Commands::describe (Commands::redo, info);
    EXPECT_EQ (info.shortName, "Redo");
    ASSERT_EQ (info.defaultKeypresses.size(), 2);
    // Ctrl+Shift+Z comes first, the same order the tooltip lists the two keys in.
    EXPECT_TRUE (info.defaultKeypresses[0] == k ('z', ctrl | shift));
    EXPECT_TRUE (info.defaultKeypresses[1] == k ('y', ctrl));
}

// While a text field is typed in: project shortcuts leave it, plain keys and
// the clipboard keys stay.
TEST (Commands, WhichKeysLeaveATextField)
{
    // leaves is true when the key must go to its command instead of staying in the text field
    // being typed in.
    struct Case { juce::KeyPress key; juce::CommandID command; bool leaves; };
    const Case cases[] {
        { k ('z', ctrl), Commands::undo, true },
        { k ('z', ctrl | shift), Commands::redo, true },
        { k ('s', ctrl), Commands::save, true },
        { k ('e', ctrl), Commands::exportMenu, true },
        { k ('j', ctrl), Commands::merge, true },
        { k ('c', ctrl), Commands::copy, false },
        { k ('x', ctrl), Commands::cut, false },
        { k ('v', ctrl), Commands::paste, false },
        { k ('a', ctrl), Commands::selectAll, false },
        { k (juce::KeyPress::spaceKey), Commands::playPause, false },
        { k ('1'), Commands::showArrange, false },
        { k ('s'), Commands::split, false },
        { k (juce::KeyPress::backspaceKey), Commands::deleteClips, false },
        { k ('z', ctrl), 0, false },
    };
    // takesKeyFromText decides from both the key and the command it maps to: the last case is
    // Ctrl+Z with command 0, which stays in the field although Ctrl+Z with undo leaves it.
    for (auto& c : cases)
        EXPECT_EQ (TypingShortcuts::takesKeyFromText (c.key, c.command), c.leaves) << Commands::keyText (c.key);
}
