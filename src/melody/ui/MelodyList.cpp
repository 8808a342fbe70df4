/*
 * Fills a list box with the clips that carry a melody, each row showing the sample name, a
 * subtitle with key, mode, note count and age, and preview and delete icons at the right. Model
 * changes to the document, tracks, library or any clip re-read the list through refresh. This
 * happens at once while the list is visible; otherwise stale is set and visibilityChanged
 * refreshes the list when it is shown. handleRowClick splits clicks by their distance from the
 * row's right edge: the last deleteZone pixels clear the melody, the rest of previewZone plays it
 * with the piano voice, and every click outside delete selects the clip and reports it through
 * onClipChosen.
 */
#include "melody/ui/MelodyList.h"
#include "model/ProjectModel.h"
#include "model/TreeRead.h"
#include "look/Theme.h"

namespace
{
    // Odd rows use this colour and even rows use the panel colour.
    const juce::Colour oddRow { 20, 21, 28 };
    const juce::Colour selectedRow = Theme::accent2.withAlpha (0.18f);
    // textRightReserve keeps the title and subtitle clear of the two icons drawn at the row's
    // right.
    constexpr int textX = 10, titleY = 4, titleHeight = 16, subtitleY = 22, subtitleHeight = 14,
                  textRightReserve = 58, iconWidth = 22, previewIconFromRight = 52, deleteIconFromRight = 28;
    const juce::String previewVoice = "piano";
}

MelodyList::MelodyList (ProjectModel& m) : model (m)
{
    header.setFont (juce::Font (11.0f, juce::Font::bold));
    header.setColour (juce::Label::textColourId, Theme::dim);
    addAndMakeVisible (header);

    listBox.setRowHeight (rowHeight);
    listBox.setColour (juce::ListBox::backgroundColourId, Theme::panel);
    addAndMakeVisible (listBox);

    model.addListener (this);
}

MelodyList::~MelodyList()
{
    model.removeListener (this);
    // Detaching the model means the list box makes no more calls into this object while it is torn
    // down.
    listBox.setModel (nullptr);
}

void MelodyList::projectChanged (const ProjectChange& change)
{
    // Changes that touch none of the document, tracks, library or clips leave the list alone.
    if (! (change.document || change.tracks || change.library || ! change.clips.empty()))
        return;

    // Finding the melodies reads every clip: not for a list nobody sees.
    if (isVisible())
        refresh();
    else
        stale = true;
}

void MelodyList::visibilityChanged()
{
    if (isVisible() && stale)
        refresh();
}

void MelodyList::refresh()
{
    // refresh is the one place that re-reads clipsWithMelody, so it is also the one place that
    // clears stale.
    stale = false;
    clipIds = model.clipsWithMelody();
    // updateContent makes the list box ask getNumRows again now that clipIds has changed.
    listBox.updateContent();
    listBox.repaint();
    repaint();
}

void MelodyList::setSelectedClip (int id)
{
    // Only repaints: paintListBoxItem highlights rows by this clip id rather than by the list
    // box's own row selection.
    selectedClip = id;
    listBox.repaint();
}

//==============================================================================
juce::String MelodyList::ago (juce::int64 ms)
{
    return ago (ms, juce::Time::currentTimeMillis());
}

juce::String MelodyList::ago (juce::int64 ms, juce::int64 now)
{
    // A non-positive timestamp means there is no extraction time and gives an empty string, which
    // subtitleFor leaves out.
    if (ms <= 0)
        return {};

    // A time in the future counts as 0 seconds. 90 s gives "1m ago" and 7200 s gives "2h ago";
    // from 86400 s on, the date is shown.
    const juce::int64 seconds = juce::jmax ((juce::int64) 0, now - ms) / 1000;
    if (seconds < 60)
        return "just now";
    if (seconds < 3600)
        return juce::String (seconds / 60) + "m ago";
    if (seconds <= 86399)
        return juce::String (seconds / 3600) + "h ago";
    // The date is shown without the time of day.
    return juce::Time (ms).toString (true, false);
}

juce::String MelodyList::subtitleFor (int clipId, juce::int64 now) const
{
    const auto clip = model.findClip (clipId);
    const int notes = model.getClipMelody (clipId).getNumChildren();
    const juce::String separator (juce::CharPointer_UTF8 ("  \xe2\x80\xa2  "));
    // A melody without key or mode (notes drawn by hand) starts with its count,
    // not with a separator.
    auto text = (TreeRead::readString (clip, IDs::melodyKey) + " " + TreeRead::readString (clip, IDs::melodyMode)).trim();
    if (text.isNotEmpty())
        text << separator;
    text << juce::String (notes) << " notes";
    const auto age = ago (model.melodyExtractedAt (clipId), now);
    if (age.isNotEmpty())
        text << separator << age;
    return text;
}

//==============================================================================
void MelodyList::handleRowClick (int row, int x, int rowWidth)
{
    // Rows outside the list do nothing.
    if (! juce::isPositiveAndBelow (row, clipIds.size()))
        return;

    const int clipId = clipIds[row];
    // Delete is tested first because its zone lies inside the preview zone. In a 300-pixel row, x
    // 270..299 deletes, x 244..269 previews and selects, and anything further left only selects.
    if (x >= rowWidth - deleteZone)
    {
        model.clearMelody (clipId);
        // The list is re-read right after the clear, and the deleted row is not selected.
        refresh();
        return;
    }
    if (x >= rowWidth - previewZone)
        model.previewMelody (clipId, previewVoice);

    selectedClip = clipId;
    listBox.repaint();
    if (onClipChosen)
        onClipChosen (clipId);
}

int MelodyList::getNumRows()
{
    return clipIds.size();
}

void MelodyList::listBoxItemClicked (int row, const juce::MouseEvent& e)
{
    // The click's x is taken against the visible row width, the same measure the zones in
    // handleRowClick use.
    handleRowClick (row, e.x, listBox.getVisibleRowWidth());
}

void MelodyList::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool)
{
    if (! juce::isPositiveAndBelow (row, clipIds.size()))
        return;

    const int clipId = clipIds[row];
    // The selected clip's highlight wins over the alternating row colours.
    g.fillAll (clipId == selectedClip ? selectedRow : (row % 2 == 0 ? Theme::panel : oddRow));
    g.setColour (Theme::line.withAlpha (0.25f));
    g.drawHorizontalLine (height - 1, 0.0f, (float) width);

    g.setColour (Theme::txt);
    g.setFont (juce::Font (12.0f, juce::Font::bold));
    g.drawText (model.sampleNameForClip (clipId), textX, titleY, width - textRightReserve, titleHeight,
                juce::Justification::centredLeft, true);

    g.setColour (Theme::dim);
    g.setFont (juce::Font (10.5f));
    g.drawText (subtitleFor (clipId, juce::Time::currentTimeMillis()), textX, subtitleY,
                width - textRightReserve, subtitleHeight, juce::Justification::centredLeft, true);

    g.setColour (Theme::accent2);
    g.setFont (juce::Font (13.0f));
    // The icon positions count from the right edge, like the click zones in handleRowClick.
    g.drawText (juce::CharPointer_UTF8 ("\xe2\x96\xb6"), width - previewIconFromRight, 0, iconWidth, height,
                juce::Justification::centred, false);
    g.setColour (Theme::dim);
    g.setFont (juce::Font (15.0f));
    g.drawText (juce::CharPointer_UTF8 ("\xc3\x97"), width - deleteIconFromRight, 0, iconWidth, height,
                juce::Justification::centred, false);
}

//==============================================================================
void MelodyList::paint (juce::Graphics& g)
{
    g.fillAll (Theme::panel);
}

void MelodyList::resized()
{
    auto r = getLocalBounds();
    // The header takes a strip of headerHeight at the top, and the list fills the rest.
    header.setBounds (r.removeFromTop (headerHeight).reduced (10, 4));
    listBox.setBounds (r);
}
