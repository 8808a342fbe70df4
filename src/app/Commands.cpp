/*
 * Defines the application's command table and derives key labels, tooltips and JUCE command info
 * from it. Each entry holds an id, a name, a description, a category, its default keys, how many
 * of those keys are shown, and optional flags. The table is built once on first use and searched
 * by id. keyText renders one key press as text, keysText joins the shown keys of a command, and
 * tooltip and describe build their output from the entry that find returns.
 */
#include "app/Commands.h"

namespace Commands
{
namespace
{
    using K = juce::KeyPress;
    // Plain int flags so they can be combined with | in the table before key() wraps them in
    // ModifierKeys.
    constexpr int cmd = juce::ModifierKeys::commandModifier;
    constexpr int shift = juce::ModifierKeys::shiftModifier;

    // The text character is left as 0, so a key is described only by its code and modifiers.
    K key (int code, int mods = 0) { return K (code, juce::ModifierKeys (mods), 0); }

    // The number after the key list caps how many keys keysText shows. For example, toggleHelp
    // lists four keys but shows only two, while describe still registers all four.
    std::vector<Info> makeTable()
    {
        const char* transport = "Transport";
        const char* file = "File";
        const char* edit = "Edit";
        const char* view = "View";
        const char* clips = "Clips";
        const char* tools = "Tools";

        return {
            { play, "Play", "", transport, {} },
            { pause, "Pause", "", transport, {} },
            { stop, "Stop", "stop and return to the start", transport, {} },
            { playPause, "Play / Pause", "", transport, { key (K::spaceKey) }, 1 },
            { toggleLoop, "Loop", "play the loop region over and over", transport, {} },
            { toggleMetronome, "Metronome", "a click on every beat while playing, never in exports", transport, {} },

            { undo, "Undo", "", edit, { key ('z', cmd) }, 1 },
            { redo, "Redo", "", edit, { key ('z', cmd | shift), key ('y', cmd) }, 2 },

            { save, "Save", "", file, { key ('s', cmd) }, 1 },
            { saveAs, "Save as", "save the project as a new file", file, { key ('s', cmd | shift) }, 1 },
            { open, "Open", "", file, { key ('o', cmd) }, 1 },
            { openRecent, "Open recent", "one of the last projects", file, { key ('o', cmd | shift) }, 1 },
            { quit, "Quit", "asks first when there are unsaved changes", file, { key ('q', cmd) }, 1 },
            { newProject, "New", "start a new project", file, { key ('n', cmd) }, 1 },
            { exportMenu, "Export", "stems or a mixdown", file, { key ('e', cmd) }, 1 },
            { importReference, "Import", "a reference song from a file or a link, whole or split into stems", file, {} },

            { technoMenu, "Techno", "arrange into a techno form, section markers, connectors", tools, {} },
            { suggestMoves, "Suggest", "Brain suggests moves you review on the grid (check to apply, skip for the next)", tools, {} },
            { toggleAssistant, "Assistant", "show or hide the assistant panel", tools, {} },

            { showArrange, "Arrange", "", view, { key ('1') }, 1 },
            { showMix, "Mix", "", view, { key ('2') }, 1 },
            { showFx, "FX", "", view, { key ('3') }, 1 },
            { showNotes, "Notes", "", view, { key ('4') }, 1 },
            // "?" is Shift+/ on most layouts; the other spellings catch the rest.
            { toggleHelp, "Help", "every key and gesture", view,
              { key ('?', shift), key (K::F1Key), key ('/', shift), key ('?') }, 2 },
            { settings, "Settings", "the assistant's settings", view, {} },
            { audioSettings, "Audio", "choose the audio output", view, {} },

            { addTrack, "Add track", "", clips, {} },
            { toggleAutomation, "Automation mode", "draw EQ / filter / gain / pan curves over time", clips,
              { key ('a'), key ('a', shift) }, 1, true },
            { followTempo, "Follow tempo on drop", "warp dropped loops to the project tempo", clips, {} },
            { zoomIn, "Zoom in", "", clips, {} },
            { zoomOut, "Zoom out", "", clips, {} },
            { zoomToFit, "Zoom to fit", "show the whole song", clips, { key ('z') }, 1, true },
            { followPlayhead, "Follow playhead", "the view pages along while playing", clips, { key ('f', cmd) }, 1, true },
            { selectAll, "Select all clips", "", clips, { key ('a', cmd) }, 1, true, true },
            { merge, "Merge selected clips", "", clips, { key ('j', cmd) }, 1, true },
            { copy, "Copy", "", clips, { key ('c', cmd) }, 1, true, true },
            { cut, "Cut", "", clips, { key ('x', cmd) }, 1, true, true },
            { paste, "Paste", "", clips, { key ('v', cmd) }, 1, true, true },
            { split, "Split at playhead", "", clips, { key ('s'), key ('s', shift) }, 1, true },
            { duplicate, "Duplicate", "copies of the selected clips right after them, on the bar grid", clips, { key ('d', cmd) }, 1, true },
            { repeat, "Repeat...", "the selected clips a number of times, up to a bar or to the loop end", clips, { key ('r', cmd) }, 1, true },
            { deleteClips, "Delete clips", "", clips, { key (K::deleteKey), key (K::backspaceKey) }, 2, true },
        };
    }
}

const std::vector<Info>& all()
{
    // A function-local static is built on the first call, and its initialisation is thread-safe.
    // The returned reference stays valid for the rest of the program.
    static const auto table = makeTable();
    return table;
}

const Info* find (juce::CommandID id)
{
    // A linear scan returns the first entry with a matching id, or nullptr for an id not in the
    // table.
    for (auto& info : all())
        if (info.id == id)
            return &info;
    return nullptr;
}

juce::String keyText (const juce::KeyPress& key)
{
    const int code = key.getKeyCode();
    const auto mods = key.getModifiers();

    static const std::pair<int, const char*> named[] {
        { K::spaceKey, "Space" }, { K::deleteKey, "Delete" }, { K::backspaceKey, "Backspace" },
        { K::returnKey, "Return" }, { K::escapeKey, "Esc" }, { K::tabKey, "Tab" },
        { K::upKey, "Up" }, { K::downKey, "Down" }, { K::leftKey, "Left" }, { K::rightKey, "Right" },
        { K::homeKey, "Home" }, { K::endKey, "End" }, { K::pageUpKey, "Page Up" }, { K::pageDownKey, "Page Down" },
    };

    juce::String name;
    bool shiftIsInTheName = false;
    // There is no break, so the last match would win. The codes in the table are distinct, so at
    // most one matches.
    for (auto [c, text] : named)
        if (c == code)
            name = text;

    if (name.isEmpty())
    {
        // F-key codes are treated as a contiguous range, so F1Key + 2 gives "F3".
        if (code >= K::F1Key && code <= K::F12Key)
            name = "F" + juce::String (code - K::F1Key + 1);
        else if (juce::CharacterFunctions::isLetterOrDigit ((juce::juce_wchar) code))
            name = juce::String::charToString (juce::CharacterFunctions::toUpperCase ((juce::juce_wchar) code));
        else
        {
            // Punctuation: Shift is part of the character ("?" rather than "Shift+?").
            name = juce::String::charToString ((juce::juce_wchar) code);
            // For example, key ('?', shift) renders as "?" and key ('/', shift) as "/", with no
            // "Shift+" prefix.
            shiftIsInTheName = true;
        }
    }

    // Modifiers come first, in a fixed order: Cmd or Ctrl, then Alt, then Shift.
    juce::String text;
   #if JUCE_MAC
    if (mods.isCommandDown()) text << "Cmd+";
    if (mods.isCtrlDown())    text << "Ctrl+";
   #else
    // Off the Mac, JUCE's commandModifier is Ctrl, so command shortcuts print as "Ctrl+".
    if (mods.isCtrlDown())    text << "Ctrl+";
   #endif
    if (mods.isAltDown())     text << "Alt+";
    if (mods.isShiftDown() && ! shiftIsInTheName) text << "Shift+";
    return text + name;
}

juce::String keysText (juce::CommandID id)
{
    juce::StringArray texts;
    // jmin keeps a shownKeys value larger than the key list from reading past its end. An unknown
    // id yields an empty list, which joins to an empty string.
    if (auto* info = find (id))
        for (int i = 0; i < juce::jmin (info->shownKeys, (int) info->keys.size()); ++i)
            texts.add (keyText (info->keys[(size_t) i]));
    // Redo shows both of its keys, for example "Cmd+Shift+Z / Cmd+Y" on the Mac.
    return texts.joinIntoString (" / ");
}

juce::String tooltip (juce::CommandID id)
{
    auto* info = find (id);
    if (info == nullptr)
        return {};

    juce::String text (info->name);
    // Keys are added only when at least one is shown. On the Mac, undo gives "Undo (Cmd+Z)", and
    // stop gives "Stop: stop and return to the start".
    if (const auto keys = keysText (id); keys.isNotEmpty())
        text << " (" << keys << ")";
    if (juce::String (info->description).isNotEmpty())
        text << ": " << info->description;
    return text;
}

void describe (juce::CommandID id, juce::ApplicationCommandInfo& result)
{
    auto* info = find (id);
    // An unknown id leaves result untouched.
    if (info == nullptr)
        return;

    const juce::String description (info->description);
    // An empty description falls back to the name, so the command info never has an empty
    // description. The flags argument is 0.
    result.setInfo (info->name, description.isNotEmpty() ? description : juce::String (info->name), info->category, 0);
    // Every listed key becomes a default key press, including keys that keysText leaves out. As a
    // result, F1 and a bare "?" also trigger help.
    for (auto& k : info->keys)
        result.addDefaultKeypress (k.getKeyCode(), k.getModifiers());
}
}
