/*
 * Draws and edits a clip's melody as a piano roll and hosts the buttons that extract, audition,
 * synthesize or clear it. A Layout maps beats to x and MIDI pitch to y. computeLayout spans the
 * notes' pitch range plus pitchMargin, and the longer of the last note end and the clip length,
 * over the area below l.top and right of l.left. Mouse gestures edit notes by child index through
 * the model: mouseDown freezes the layout and picks a move, resize or new-note drag, mouseDrag
 * applies it with snapping, and mouseUp ends it and thaws the layout. setClip and refresh keep the
 * selection index valid and show the buttons only when a clip, or its notes, exist.
 */
#include "melody/ui/PianoRoll.h"
#include "model/ProjectModel.h"
#include "melody/MelodyTools.h"
#include "model/TreeRead.h"
#include "engine/MelodySynth.h"
#include "look/Theme.h"
#include <cmath>

namespace
{
    const juce::Colour rollBackground { 16, 17, 23 };
    const juce::Colour blackKeyRow = juce::Colours::white.withAlpha (0.03f);
    const juce::Colour barLine = juce::Colours::white.withAlpha (0.06f);
    const juce::Colour resizeHandle = juce::Colours::white.withAlpha (0.6f);

    constexpr int controlsY = 5, controlsHeight = 24, controlsRightMargin = 12, controlsGap = 6;
    constexpr int headerX = 12, headerReserve = 430, headerMinWidth = 80;
    constexpr int emptyMessageTop = 40, emptyMessageHeight = 20;
    constexpr int hintBottom = 16, hintHeight = 14, hintIndent = 8;
    constexpr double beatsPerBar = 4.0;

    // Indexed by pitch class counted from C; true rows get the darker shading.
    const bool blackKeys[12] = { false, true, false, true, false, false, true, false, true, false, true, false };
    const char* const pitchNames[12] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

    struct Note { int pitch; double start, length; };

    Note readNote (const juce::ValueTree& n)
    {
        // Missing properties fall back to pitch 60, start 0 and a length of 0.25 beats.
        return { TreeRead::readInt (n, IDs::pitch, 60), TreeRead::readDouble (n, IDs::noteStart, 0.0),
                 TreeRead::readDouble (n, IDs::noteLen, 0.25) };
    }

    juce::String keyOrUnknown (const juce::ValueTree& clip, const juce::Identifier& id)
    {
        const auto text = TreeRead::readString (clip, id);
        // The header shows "?" for a missing key or mode.
        return text.isEmpty() ? juce::String ("?") : text;
    }
}

PianoRoll::PianoRoll (ProjectModel& m, MelodyTools& tools) : model (m), melodyTools (tools)
{
    setOpaque (true);

    // Items get ids from 1 in presetNames order, and the first is selected without sending a
    // notification.
    voiceBox.addItemList (MelodySynth::presetNames(), 1);
    voiceBox.setSelectedId (1, juce::dontSendNotification);
    voiceBox.setTooltip ("Synth voice");

    previewButton.setTooltip (juce::CharPointer_UTF8 (
        "Audition the melody through the synth (click again to stop) \xe2\x80\x94 no track added"));
    subButton.setTooltip ("Synthesize the lead plus a sub bass an octave down (two tracks)");
    clearButton.setTooltip ("Delete the extracted melody from this clip");
    synthButton.setColour (juce::TextButton::buttonColourId, Theme::accent.withAlpha (0.85f));

    // Each handler checks hasClip again, since the clip may have been removed after the buttons
    // were last updated.
    extractButton.onClick = [this] { if (hasClip()) melodyTools.extractMelody (clipId); };
    synthButton.onClick = [this] { if (hasClip()) model.synthFromMelody (clipId, currentPreset()); };
    previewButton.onClick = [this]
    {
        if (! hasClip())
            return;
        // While any preview is playing, a click stops it rather than starting another.
        if (model.isPreviewing())
            model.stopPreview();
        else
            model.previewMelody (clipId, currentPreset());
    };
    subButton.onClick = [this] { if (hasClip()) model.synthStackFromMelody (clipId, currentPreset()); };
    clearButton.onClick = [this]
    {
        if (! hasClip())
            return;
        model.clearMelody (clipId);
        // Refreshing hides the note-dependent controls now that the melody is gone.
        refresh();
    };

    // Added hidden; updateControls decides which of them show.
    for (juce::Component* c : { (juce::Component*) &extractButton, (juce::Component*) &synthButton,
                                (juce::Component*) &previewButton, (juce::Component*) &subButton,
                                (juce::Component*) &clearButton, (juce::Component*) &voiceBox })
        addChildComponent (c);

    updateControls();
    model.addListener (this);
}

PianoRoll::~PianoRoll()
{
    model.removeListener (this);
}

//==============================================================================
void PianoRoll::setClip (int id)
{
    clipId = id;
    // The cached track id lets projectChanged ignore clip changes on other tracks.
    clipTrackId = id >= 0 ? model.trackIdForClip (id) : -1;
    selectedNote = -1;
    // Any drag in progress is dropped and the layout thawed, so the new clip gets its own grid.
    dragMode = 0;
    layoutFrozen = false;
    updateControls();
    repaint();
}

void PianoRoll::refresh()
{
    clipTrackId = clipId >= 0 ? model.trackIdForClip (clipId) : -1;
    // A selection index past the end, left over after notes were removed, is cleared.
    if (selectedNote >= noteCount())
        selectedNote = -1;
    updateControls();
    repaint();
}

void PianoRoll::projectChanged (const ProjectChange& change)
{
    if (clipId < 0)
        return;

    // A move names the track the clip left; a missing clip may come back anywhere.
    const bool itsTrack = clipTrackId >= 0 ? change.clips.count (clipTrackId) > 0 : ! change.clips.empty();
    if (change.document || change.tracks || itsTrack)
        refresh();
}

juce::String PianoRoll::currentPreset() const
{
    // The preset name is the combo box's visible text in lower case.
    return voiceBox.getText().toLowerCase();
}

bool PianoRoll::hasClip() const
{
    // A stale id whose clip is gone counts as no clip.
    return clipId >= 0 && model.findClip (clipId).isValid();
}

int PianoRoll::noteCount() const
{
    return model.getClipMelody (clipId).getNumChildren();
}

void PianoRoll::updateControls()
{
    const bool clip = hasClip();
    // Extract shows for any clip, and the other controls only once the clip has notes.
    const bool notes = clip && noteCount() > 0;
    extractButton.setVisible (clip);
    for (juce::Component* c : { (juce::Component*) &synthButton, (juce::Component*) &previewButton,
                                (juce::Component*) &subButton, (juce::Component*) &clearButton,
                                (juce::Component*) &voiceBox })
        c->setVisible (notes);
}

//==============================================================================
int PianoRoll::pitchClassForKey (const juce::String& key)
{
    // Empty or non-letter keys give -1, which matches no pitch class in paint, so no row is
    // highlighted.
    if (key.isEmpty())
        return -1;

    static const int letterClass[7] = { 9, 11, 0, 2, 4, 5, 7 };   // A B C D E F G
    const auto letter = juce::CharacterFunctions::toUpperCase (key[0]);
    if (letter < 'A' || letter > 'G')
        return -1;

    int pc = letterClass[letter - 'A'];
    // Only the second character is read: "F#" gives 6, "Bb" gives 11 - 1 = 10, and "Cb" gives -1,
    // which the final + 12 wraps to 11.
    if (key.length() > 1)
    {
        if (key[1] == '#')
            pc += 1;
        else if (key[1] == 'b')
            pc -= 1;
    }
    return (pc + 12) % 12;
}

juce::String PianoRoll::noteName (int pitch)
{
    // Pitch is clamped to 0..127 and octaves count so that 60 is "C4" and 69 is "A4".
    const int p = juce::jlimit (0, 127, pitch);
    return juce::String (pitchNames[p % 12]) + juce::String (p / 12 - 1);
}

double PianoRoll::beatToX (const Layout& l, double beat)
{
    // totalBeats below 1 is treated as 1, so the division never divides by zero. Beat 2 of 8 with
    // left 40 and width 400 maps to x 140.
    return l.left + beat / juce::jmax (1.0, l.totalBeats) * l.pixelWidth;
}

double PianoRoll::xToBeat (const Layout& l, double x)
{
    return (x - l.left) / juce::jmax (1.0f, l.pixelWidth) * l.totalBeats;
}

double PianoRoll::pitchToY (const Layout& l, int pitch)
{
    // Higher pitches sit higher on screen: highPitch's row starts at l.top.
    return l.top + (l.highPitch - pitch) * (double) l.rowHeight;
}

int PianoRoll::yToPitch (const Layout& l, double y)
{
    // Rows are floored and then clamped, so a y above the grid gives highPitch and a y below it
    // gives lowPitch.
    const int row = (int) std::floor ((y - l.top) / juce::jmax (1.0f, l.rowHeight));
    return juce::jlimit (l.lowPitch, l.highPitch, l.highPitch - row);
}

double PianoRoll::snap (double beat)
{
    return std::round (beat / gridBeats) * gridBeats;   // halves away from zero
}

bool PianoRoll::computeLayout (Layout& l) const
{
    const auto clip = model.findClip (clipId);
    const auto melody = model.getClipMelody (clipId);
    // Without a clip or notes there is no layout, and callers draw or edit nothing.
    if (! clip.isValid() || melody.getNumChildren() == 0)
        return false;

    int lowest = 127, highest = 0;
    double end = 0.0;
    for (const auto& n : melody)
    {
        const auto note = readNote (n);
        lowest = juce::jmin (lowest, note.pitch);
        highest = juce::jmax (highest, note.pitch);
        end = juce::jmax (end, note.start + note.length);
    }

    // pitchMargin rows are added above and below the notes, kept within 0..127.
    l.lowPitch = juce::jmax (0, lowest - pitchMargin);
    l.highPitch = juce::jmin (127, highest + pitchMargin);
    // The roll is at least as long as the clip, and longer when a note runs past the clip's end.
    l.totalBeats = juce::jmax (end, TreeRead::readDouble (clip, IDs::lenBeats, 0.0));

    const int rows = juce::jmax (1, l.highPitch - l.lowPitch + 1);
    // Rows share the height below l.top evenly and may be fractional pixels tall; pitches 58..69
    // after margins give 12 rows.
    l.rowHeight = (float) (getHeight() - l.top) / (float) rows;
    l.pixelWidth = (float) (getWidth() - l.left);
    // A component too small for any row or width gives no layout.
    return l.rowHeight > 0.0f && l.pixelWidth > 0.0f;
}

bool PianoRoll::currentLayout (Layout& l) const
{
    // During a drag the frozen copy is used even if the notes' bounds have since changed.
    if (layoutFrozen)
    {
        l = layout;
        return true;
    }
    return computeLayout (l);
}

int PianoRoll::noteAt (const Layout& l, double x, double y) const
{
    const auto melody = model.getClipMelody (clipId);
    // Searched from the last child down, so where notes overlap, the one drawn on top (drawn
    // later) wins.
    for (int i = melody.getNumChildren(); --i >= 0;)
    {
        const auto note = readNote (melody.getChild (i));
        const double left = beatToX (l, note.start);
        const double right = beatToX (l, note.start + note.length);
        const double top = pitchToY (l, note.pitch);
        // edgeHitPixels widens the hit box sideways, so short notes and their end edges stay easy
        // to grab.
        if (x >= left - edgeHitPixels && x <= right + edgeHitPixels && y >= top && y <= top + l.rowHeight)
            return i;
    }
    return -1;
}

//==============================================================================
void PianoRoll::mouseDown (const juce::MouseEvent& e)
{
    // A fresh layout is computed rather than reusing a frozen one, since a new gesture starts
    // here.
    Layout l;
    if (! computeLayout (l))
        return;

    // Held until the release: the grid must not move under a note being dragged.
    layout = l;
    layoutFrozen = true;

    // gesture.begin here and gesture.end in mouseUp bracket the note edits of one press.
    gesture.begin();
    const double x = e.position.x, y = e.position.y;
    const double beat = xToBeat (layout, x);
    const int hit = noteAt (layout, x, y);

    if (hit >= 0)
    {
        const auto note = readNote (model.getClipMelody (clipId).getChild (hit));
        selectedNote = hit;
        // dragMode 1 moves the note; 2 resizes it when the press is within resizeZonePixels of its
        // right edge.
        dragMode = std::abs (x - beatToX (layout, note.start + note.length)) <= resizeZonePixels ? 2 : 1;
        // grabOffset keeps the note's start at the same distance from the pointer throughout a
        // move.
        grabOffset = note.start - beat;
    }
    else if (x > layout.left && y > layout.top)
    {
        // A press on empty grid adds a note of newNoteBeats at the snapped beat and the pitch
        // under the pointer, then moves it; a failed add (negative index) starts no drag.
        const double start = snap (juce::jmax (0.0, beat));
        selectedNote = model.addNote (clipId, yToPitch (layout, y), start, newNoteBeats);
        dragMode = selectedNote >= 0 ? 1 : 0;
        grabOffset = start - beat;
        updateControls();
    }
    repaint();
}

void PianoRoll::mouseDrag (const juce::MouseEvent& e)
{
    // Nothing is dragged unless mouseDown chose a mode and froze the layout.
    if (selectedNote < 0 || dragMode == 0 || ! layoutFrozen)
        return;

    const auto melody = model.getClipMelody (clipId);
    // The selected index may no longer exist if notes were removed mid-gesture.
    if (selectedNote >= melody.getNumChildren())
        return;

    const auto note = readNote (melody.getChild (selectedNote));
    const double beat = xToBeat (layout, e.position.x);

    // A move sets the pitch and a snapped start no earlier than beat 0, and keeps the length.
    if (dragMode == 1)
        model.setNote (clipId, selectedNote, yToPitch (layout, e.position.y),
                       snap (juce::jmax (0.0, beat + grabOffset)), note.length);
    else
    {
        // A resize moves only the end, snapped from a beat no earlier than minResizeBeats after
        // the start.
        const double end = snap (juce::jmax (note.start + minResizeBeats, beat));
        model.setNote (clipId, selectedNote, note.pitch, note.start, end - note.start);
    }
    repaint();
}

void PianoRoll::mouseUp (const juce::MouseEvent&)
{
    gesture.end();
    dragMode = 0;
    layoutFrozen = false;
    repaint();
}

void PianoRoll::mouseDoubleClick (const juce::MouseEvent& e)
{
    Layout l;
    if (! currentLayout (l))
        return;

    const int hit = noteAt (l, e.position.x, e.position.y);
    if (hit < 0)
        return;

    // A double-click on a note removes it; on empty grid it does nothing.
    model.removeNote (clipId, hit);
    selectedNote = -1;
    dragMode = 0;
    layoutFrozen = false;
    updateControls();
    repaint();
}

//==============================================================================
void PianoRoll::resized()
{
    auto row = juce::Rectangle<int> (0, controlsY, getWidth() - controlsRightMargin, controlsHeight);
    // Controls are placed right to left from the right margin with controlsGap between them:
    // Extract, Clear, the sub button, Synth, Preview, then the voice box.
    extractButton.setBounds (row.removeFromRight (120));
    row.removeFromRight (controlsGap);
    clearButton.setBounds (row.removeFromRight (52));
    row.removeFromRight (controlsGap);
    subButton.setBounds (row.removeFromRight (56));
    row.removeFromRight (controlsGap);
    synthButton.setBounds (row.removeFromRight (72));
    row.removeFromRight (controlsGap);
    previewButton.setBounds (row.removeFromRight (30));
    row.removeFromRight (controlsGap);
    voiceBox.setBounds (row.removeFromRight (92));
}

void PianoRoll::paint (juce::Graphics& g)
{
    g.fillAll (rollBackground);

    const auto emptyMessage = [&] (const juce::String& text)
    {
        g.setColour (Theme::dim);
        g.setFont (juce::Font (13.0f));
        g.drawText (text, getLocalBounds().withTrimmedTop (emptyMessageTop).withHeight (emptyMessageHeight),
                    juce::Justification::centredTop, true);
    };

    const auto clip = model.findClip (clipId);
    if (clipId < 0 || ! clip.isValid())
    {
        emptyMessage ("Select a clip, then extract its melody");
        return;
    }

    const auto melody = model.getClipMelody (clipId);
    const int count = melody.getNumChildren();
    // The header leaves headerReserve pixels for the controls, but is never narrower than
    // headerMinWidth.
    const auto header = juce::Rectangle<int> (headerX, controlsY, juce::jmax (headerMinWidth, getWidth() - headerReserve),
                                              controlsHeight);
    g.setColour (Theme::txt);
    g.setFont (juce::Font (14.0f, juce::Font::bold));

    if (count == 0)
    {
        g.drawText (juce::CharPointer_UTF8 ("No melody yet \xe2\x80\x94 click Extract melody"), header,
                    juce::Justification::centredLeft, true);
        emptyMessage ("Pitch-tracks this clip into piano-roll notes");
        return;
    }

    const auto key = keyOrUnknown (clip, IDs::melodyKey);
    const auto mode = keyOrUnknown (clip, IDs::melodyMode);
    g.drawText ("Key:  " + key + " " + mode + juce::String (juce::CharPointer_UTF8 ("    \xe2\x80\xa2    "))
                    + juce::String (count) + " notes",
                header, juce::Justification::centredLeft, true);

    Layout l;
    if (! currentLayout (l))
        return;

    // Rows of the melody's key get a tinted highlight and an accent label.
    const int keyClass = pitchClassForKey (TreeRead::readString (clip, IDs::melodyKey));
    const float width = (float) getWidth();

    g.setFont (juce::Font (9.0f));
    for (int pitch = l.lowPitch; pitch <= l.highPitch; ++pitch)
    {
        // Pitch class counted from C, matching blackKeys and pitchClassForKey.
        const int pc = pitch % 12;
        const auto rowArea = juce::Rectangle<float> (0.0f, (float) pitchToY (l, pitch), width, l.rowHeight);
        if (blackKeys[pc])
        {
            g.setColour (blackKeyRow);
            g.fillRect (rowArea);
        }
        if (pc == keyClass)
        {
            g.setColour (Theme::accent2.withAlpha (0.1f));
            g.fillRect (rowArea);
        }
        g.setColour (Theme::line.withAlpha (0.35f));
        g.drawHorizontalLine ((int) rowArea.getY(), 0.0f, width);

        // Note names are drawn only on the key's rows and on C rows.
        if (pc == keyClass || pc == 0)
        {
            g.setColour (pc == keyClass ? Theme::accent2 : Theme::dim);
            g.drawText (noteName (pitch), rowArea.withWidth ((float) l.left - 4.0f).withTrimmedLeft (4.0f),
                        juce::Justification::centredLeft, false);
        }
    }

    g.setColour (Theme::line);
    g.drawVerticalLine (l.left, (float) l.top, (float) getHeight());
    g.setColour (barLine);
    // A bar line every beatsPerBar beats; the 0.01 slack keeps the closing line when totalBeats is
    // a whole number of bars.
    for (double beat = 0.0; beat <= l.totalBeats + 0.01; beat += beatsPerBar)
        g.drawVerticalLine ((int) beatToX (l, beat), (float) l.top, (float) getHeight());

    for (int i = 0; i < count; ++i)
    {
        const auto note = readNote (melody.getChild (i));
        const float x = (float) beatToX (l, note.start);
        const float lengthPx = (float) beatToX (l, note.start + note.length) - x;
        const float y = (float) pitchToY (l, note.pitch);
        // Notes are inset by one pixel on each side but never drawn smaller than 2 by 2 pixels.
        const auto rect = juce::Rectangle<float> (x + 1.0f, y + 1.0f, juce::jmax (2.0f, lengthPx - 2.0f),
                                                  juce::jmax (2.0f, l.rowHeight - 2.0f));
        g.setColour (i == selectedNote ? Theme::accent : Theme::accent2);
        g.fillRoundedRectangle (rect, 2.0f);

        if (i == selectedNote)
        {
            g.setColour (resizeHandle);
            // The selected note shows a line at its right edge, where a press starts a resize.
            g.drawVerticalLine ((int) (rect.getRight() - 2.0f), rect.getY(), rect.getBottom());
        }
    }

    g.setColour (Theme::dim);
    g.setFont (juce::Font (10.0f));
    // The usage hint runs along the bottom, right of the pitch labels.
    g.drawText (juce::CharPointer_UTF8 ("drag = move  \xc2\xb7  drag edge = resize  \xc2\xb7  click = add  \xc2\xb7  double-click = delete"),
                juce::Rectangle<int> (l.left + hintIndent, getHeight() - hintBottom, getWidth() - l.left - hintIndent, hintHeight),
                juce::Justification::bottomLeft, true);
}
