/*
 * Builds and shows a help card: a dimmed overlay with a rounded panel holding a read-only,
 * monospaced text of keys and actions. The text is put together once in the constructor by
 * reference(), which lines keys up in a column with row and note and takes command keys from
 * Commands::keysText, so the listed shortcuts follow the command table. resized derives the card
 * rectangle through cardBoundsFor, and paint and mouseDown both use that rectangle, so they rely
 * on a prior layout. toggle shows or hides the card; Escape, the close button and a click outside
 * the card hide it.
 */
#include "app/HelpOverlay.h"
#include "app/Commands.h"
#include "look/TessikLNF.h"
#include "look/Theme.h"

namespace
{
    // One row: the key padded to its column, then the description; further
    // description lines are indented to the same column.
    juce::String row (const juce::String& key, const juce::StringArray& lines, int column = 22)
    {
        // The key is padded to column characters after a two-space indent, and continuation lines
        // are indented by column + 2. Example: with the default 22, "Undo" gets 18 spaces and its
        // description begins after 24 characters. paddedRight never shortens, so a key of column
        // characters or more pushes its description right.
        juce::String out ("  " + key.paddedRight (' ', column) + lines[0] + "\n");
        for (int i = 1; i < lines.size(); ++i)
            out << juce::String::repeatedString (" ", column + 2) << lines[i] << "\n";
        return out;
    }

    juce::String row (const juce::String& key, const juce::String& description, int column = 22)
    {
        return row (key, juce::StringArray { description }, column);
    }

    juce::String note (const juce::String& sentence)
    {
        return "  " + sentence + "\n";
    }

    // The keys of a command, as the window's command table has them.
    juce::String keys (juce::CommandID command)
    {
        // Renders the binding of a command as Commands::keysText gives it, so the card lists
        // whatever keys the command table holds when the card is built.
        return Commands::keysText (command);
    }
}

HelpOverlay::HelpOverlay()
{
    title.setText ("Tessik - Reference", juce::dontSendNotification);
    title.setFont (juce::Font (16.0f, juce::Font::bold));
    title.getProperties().set (TessikLNF::ownFontProperty, true);
    title.setColour (juce::Label::textColourId, Theme::txt);
    addAndMakeVisible (title);

    closeButton.onClick = [this] { setVisible (false); };
    addAndMakeVisible (closeButton);

    text.setMultiLine (true);
    text.setReadOnly (true);
    text.setScrollbarsShown (true);
    text.setCaretVisible (false);
    text.setColour (juce::TextEditor::backgroundColourId, Theme::field);
    text.setColour (juce::TextEditor::textColourId, Theme::txt);
    // A monospaced font is needed because row aligns the description column with spaces.
    text.setFont (juce::Font (juce::Font::getDefaultMonospacedFontName(), 13.0f, juce::Font::plain));
    text.setLineSpacing (1.1f);
    // The text is built once here; toggle only shows and hides it.
    text.setText (reference(), false);
    addAndMakeVisible (text);

    // The overlay takes keyboard focus so Escape can reach keyPressed; it starts hidden.
    setWantsKeyboardFocus (true);
    setVisible (false);
}

HelpOverlay::~HelpOverlay() = default;

bool HelpOverlay::keyPressed (const juce::KeyPress& key)
{
    // Escape closes the card; other keys reach the window (? and F1 toggle it).
    if (key != juce::KeyPress::escapeKey)
        return false;
    setVisible (false);
    return true;
}

// toFront (true) also gives the overlay focus, so Escape works at once; the caret goes to the top,
// so the text opens at its start rather than where it was scrolled last time.
void HelpOverlay::toggle()
{
    if (isVisible())
    {
        setVisible (false);
        return;
    }

    setVisible (true);
    toFront (true);
    text.moveCaretToTop (false);
}

juce::Rectangle<int> HelpOverlay::cardBoundsFor (juce::Rectangle<int> overlay)
{
    // The card is inset by a sixth of the width on each side and a tenth of the height at top and
    // bottom, never less than 24 pixels. Example: a 1200 x 800 overlay gives an 800 x 640 card at
    // (200, 80); a 120 x 200 overlay uses 24 on every side.
    return overlay.reduced (juce::jmax (24, overlay.getWidth() / 6), juce::jmax (24, overlay.getHeight() / 10));
}

// Inside the card, 16 pixels of side and 14 of top and bottom padding; a 28-pixel header holds the
// title with the 70-pixel close button at its right, then an 8-pixel gap, and the text fills the
// rest.
void HelpOverlay::resized()
{
    card = cardBoundsFor (getLocalBounds());
    auto inner = card.reduced (16, 14);
    auto top = inner.removeFromTop (28);
    closeButton.setBounds (top.removeFromRight (70));
    title.setBounds (top);
    inner.removeFromTop (8);
    text.setBounds (inner);
}

// The whole overlay is dimmed with 55% black, so the window beneath stays visible; the card is
// then filled and outlined with an 8-pixel corner radius, and the child components draw over it.
void HelpOverlay::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black.withAlpha (0.55f));
    g.setColour (Theme::panel);
    g.fillRoundedRectangle (card.toFloat(), 8.0f);
    g.setColour (Theme::line);
    g.drawRoundedRectangle (card.toFloat(), 8.0f, 1.0f);
}

// Clicks on the dimmed area outside the card close it; clicks on the card's empty padding leave it
// open.
void HelpOverlay::mouseDown (const juce::MouseEvent& e)
{
    if (! card.contains (e.getPosition()))
        setVisible (false);
}

// Sections are joined in a fixed order, each headed by its title and followed by a blank line.
// Commands use keys(), while mouse gestures and buttons are written as fixed text in the key
// column.
juce::String HelpOverlay::reference()
{
    juce::String r;

    r << "TRANSPORT\n"
      << row (keys (Commands::playPause), "Play / Pause")
      << row ("Stop button", "Stop and return to the start")
      << row ("Loop button", "Toggle loop playback of the loop region")
      << "\n";

    r << "VIEWS\n"
      << row (keys (Commands::showArrange), "Arrange")
      << row (keys (Commands::showMix), "Mixer")
      << row (keys (Commands::showFx), "FX")
      << row (keys (Commands::showNotes), "Notes (piano roll)")
      << row (keys (Commands::toggleHelp), "This reference")
      << "\n";

    r << "EDIT / FILE\n"
      << row (keys (Commands::undo), "Undo")
      << row (keys (Commands::redo), "Redo")
      << row (keys (Commands::save), "Save project")
      << row (keys (Commands::saveAs), "Save project as a new file")
      << row (keys (Commands::open), "Open project")
      << row (keys (Commands::openRecent), "Open one of the last 10 projects")
      << row (keys (Commands::quit), "Quit (asks about unsaved changes)")
      << row (keys (Commands::newProject), "New project")
      << row (keys (Commands::exportMenu), "Export (stems / mixdown)")
      << note ("The keys work wherever the focus is; while you type in a field,")
      << note ("Space, digits and letters go to the text, Ctrl keys to the project.")
      << note ("Open, New and quitting ask first when there are unsaved changes.")
      << "\n";

    r << "TIMELINE NAVIGATION\n"
      << row ("Wheel / Shift+wheel", "Scroll the lanes / scroll in time")
      << row ("Ctrl+wheel or pinch", "Zoom around the pointer")
      << row ("+ / - buttons", "Zoom in / out around the playhead")
      << row (keys (Commands::zoomToFit), "Zoom to fit: the whole song")
      << row (keys (Commands::followPlayhead), "Follow the playhead while playing (on / off)")
      << row ("Drag in the ruler", "Set the loop region")
      << row ("Playhead handle", "Drag to move the playhead")
      << row ("Click the ruler", "Move the playhead")
      << row ("Double-click ruler", "Add a section marker")
      << row ("Click a marker label", "Rename or delete that marker")
      << "\n";

    // The Click row's description embeds the select-all keys, so it changes with that binding too.
    r << "CLIP EDITING (Arrange view)\n"
      << row ("Click", "Select a clip (" + keys (Commands::selectAll) + " selects every clip)")
      << row (keys (Commands::selectAll), "Select all clips (every lane)")
      << row ("Shift / Ctrl click", "Add a clip to the selection / toggle it")
      << row ("Drag on empty lanes", "Select the clips in the rectangle")
      << row (keys (Commands::duplicate), "Duplicate the selection right after it (bar grid)")
      << row (keys (Commands::repeat), "Repeat the selection N times, up to a bar or the loop end")
      << row ("Alt while dragging", "Place without snapping")
      << row (keys (Commands::merge), "Merge selected clips (join, or bounce to one clip)")
      << row ("Drag body", "Move the clip (or the selection) in time or to another lane")
      << row ("Drag left/right edge", "Trim. Extending past the sample loops it.")
      << row ("Drag top corners", "Fade in / out")
      << row (keys (Commands::split), "Split the selected clip at the playhead")
      << row (keys (Commands::copy) + " / " + keys (Commands::cut), "Copy / cut the selected clip")
      << row (keys (Commands::paste), "Paste (click a lane first to choose where)")
      << row (keys (Commands::deleteClips), "Remove the selected clips")
      << row ("Right-click", { "Clip menu: duplicate, split, warp, reverse,", "melody and vocal tools" })
      << row ("Follow project tempo", juce::StringArray { "Warp a loop to the project tempo", juce::String::fromUTF8 ("(clip menu, or the toolbar's \xe2\x87\x84 for dropped loops)") })
      << "\n";

    r << "AUTOMATION (Arrange view)\n"
      << row (keys (Commands::toggleAutomation), "Toggle automation mode")
      << row ("Auto / param menu", "Choose the curve: gain, pan, EQ low / mid / high")
      << row ("Click a lane", "Add a breakpoint; drag it to shape the curve")
      << row ("Double-click a point", "Delete it")
      << note ("Curves play back and export with the track.")
      << "\n";

    r << "CLIP INSPECTOR (left sidebar, when a clip is selected)\n"
      << note ("Gain in dB, fades in and out, source offset, warp mode and transpose,")
      << note ("loop, reverse and normalize for the selected clip.")
      << "\n";

    r << "LIBRARY (left sidebar)\n"
      << row ("Add samples", "Import audio files (WAV, AIFF, FLAC, MP3, Ogg, M4A)")
      << row ("Filter", "Search by name, role, mood, tags, source or key")
      << row ("Buckets", "Auto-sorted: Drums, Bass, Synths, Vocals, Other")
      << row ("Ctrl / Shift click", "Multi-select")
      << row ("Delete", "Remove selected samples (and their clips)")
      << row ("Right-click", "Move to bucket / Delete")
      << row ("Drag to the grid", "Place a sample as a clip")
      << row ("Double-click", "Edit source + tags")
      << note ("Tempo and key are read from the file name when present")
      << note ("(Loop_124bpm_Am), otherwise detected on import.")
      << "\n";

    r << "MIXER (Mix view)\n"
      << row ("Fader / its box", "Level in dB; type -6 for -6 dB, -inf for silence")
      << row ("Knobs", { "EQ low / mid / high gain in dB, mid frequency in Hz,", "pan from L100 through C to R100" })
      << row ("EQ curve", "Drag a handle: that band's gain (and the mid frequency)")
      << row ("Double-click", "Put a fader or knob back to its default")
      << row ("Meters", { "Peak level, left and right, on the faders' dB scale;",
                          "the red light marks clipping: click it to reset" })
      << row ("M / S", "Mute / solo the track")
      << row ("Dividers", "Drag the bars beside the sidebar and above the assistant")
      << "\n";

    r << "EFFECTS (FX view)\n"
      << row ("Add FX, then Add", "Append a filter, delay, reverb or compressor")
      << row ("on", "Switch a unit on or off (a unit that is off is dimmed)")
      << row ("^ / v / x", "Move a unit up or down, or remove it")
      << row ("Preset, then Apply", "Replace the track's chain with a preset")
      << "\n";

    r << "TECHNO BUTTON (toolbar)\n"
      << row ("Arrange clips", "Lay the clips out over a 128-bar techno form")
      << row ("Section markers", "Intro, Build, Peak, Breakdown, Build 2, Peak 2, Outro")
      << row ("Connectors", "Riser / sweep / downlifter / impact at playhead")
      << "\n";

    r << "BRAIN SUGGESTIONS (Suggest button)\n"
      << row ("Suggest", { "The assistant proposes moves one at a time on the grid:", "Apply to keep one, Skip for the next" })
      << "\n";

    r << "ASSISTANT (bottom panel)\n"
      << row ("Face button", "Show / hide the panel (the kaomoji face)")
      << row ("Type + Ask", "Describe what you want; the reply streams in")
      << row ("Apply / Discard", "Run the proposed plan (one undo step) or drop it")
      << row ("Ideas", "Get three suggested next moves")
      << row ("Suggestion chips", "Click one to ask it")
      << row ("Clear", "Reset the conversation")
      << note ("The assistant is optional and needs your own API key (the gear button).")
      << note ("It reads the project, never your audio files.")
      << note ("Every plan it applies can be undone in one step.")
      << "\n";

    // These keys need a wider column: "Transcribe lyrics (chop)" has 24 characters and "Split at
    // vocal phrases" 22, so with the default 22 their descriptions would touch the keys or shift
    // right; 25 leaves at least one space.
    r << "VOCAL TOOLS (right-click a vocal clip)\n"
      << row ("Trim to vocal", "Cut the clip to where the voice is", 25)
      << row ("Split at vocal phrases", "One clip per sung phrase", 25)
      << row ("Transcribe lyrics (chop)", "One clip per transcribed word", 25)
      << row ("Spread track to lanes", "Deal the track's clips over new lanes", 25)
      << "\n";

    // The key "Listen (the play triangle)" has 26 characters, more than the column, so its row
    // carries the first part and the bare indented line after it writes the rest under the key.
    r << "MELODY AND SYNTH (Notes view, or right-click a clip)\n"
      << row ("Extract melody", "Detect the notes of a clip")
      << row ("Listen (the play", "Preview the notes with the synth")
      << "  triangle)\n"
      << row ("Synthesize", "Render the notes through the acid synth to a new track")
      << row ("+ Sub", "Also render a sub-bass layer an octave down")
      << row ("Clear", "Delete the extracted melody")
      << row ("Edit notes", "Drag notes in the piano roll; double-click adds or removes")
      << "\n";

    // The last section has no trailing blank line, so the text stops right after its final note.
    r << "REFERENCE IMPORT (Import menu)\n"
      << note ("Bring in a reference track from an audio file or a video URL,")
      << note ("whole as a library sample or split into stems, each on its own track.");

    return r;
}
