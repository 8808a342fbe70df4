#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <vector>

// The window's one command table: every toolbar action and global key, with its
// name, the keys that invoke it and the view it works in. The main component
// hosts the commands (it is their juce::ApplicationCommandTarget); its command
// manager takes the keys from here, and tooltips and the help card print them
// from here, so a key is defined once.
namespace Commands
{
    enum ID : juce::CommandID
    {
        play = 0x1001, pause, stop, playPause, toggleLoop,
        undo, redo,
        save, saveAs, open, newProject, exportMenu, importReference,
        technoMenu, suggestMoves, toggleAssistant,
        showArrange, showMix, showFx, showNotes,
        toggleHelp, settings, audioSettings,
        addTrack, toggleAutomation, followTempo, zoomIn, zoomOut,
        selectAll, merge, copy, cut, paste, split, deleteClips,
        zoomToFit, followPlayhead, duplicate, repeat, openRecent, quit,
        toggleMetronome
    };

    struct Info
    {
        ID id;
        const char* name;             // "Undo"
        const char* description;      // what a tooltip adds after the name; may be empty
        const char* category;
        std::vector<juce::KeyPress> keys;
        int shownKeys = 0;            // the first keys are printed; the rest spell the same key differently
        bool arrangeOnly = false;     // works in the Arrange view only
        bool textKeys = false;        // its keys edit the text while a text editor is being typed in
    };

    const std::vector<Info>& all();
    const Info* find (juce::CommandID);

    // "Ctrl+Shift+Z", "Space", "?", "F1": how a key is printed.
    juce::String keyText (const juce::KeyPress&);
    // The shown keys of a command, "Ctrl+Shift+Z / Ctrl+Y"; empty without keys.
    juce::String keysText (juce::CommandID);
    // "Undo (Ctrl+Z)", "Automation mode (A): draw ... over time".
    juce::String tooltip (juce::CommandID);

    // Name, description, category and keys for the command manager (no flags).
    void describe (juce::CommandID, juce::ApplicationCommandInfo&);
}
