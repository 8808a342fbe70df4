/*
 * Shows the sample library as a list grouped into bucket sections, in one of two modes: the
 * project's samples from the model, or audio files found by scanning the samples folder. Every
 * change of filter text, mode, fold state or model content goes through rebuildFilter. It saves
 * the selection as sample ids and files, rebuilds the flat rows vector of bucket headers and
 * items, and selects the same entries again at their new row indices. Project rows come from a
 * cached libraryIndex, rebuilt only when marked stale or when the model has a pending library or
 * document change. Folder rows come from a background scan, run at most once, whose result is
 * handed back on the message thread. Deletes and bucket moves from the row menu or the Delete key
 * each run as one undo transaction.
 */
#include "arrange/SampleListComponent.h"
#include "look/Theme.h"

using namespace TreeRead;

namespace
{
    constexpr int titleRowHeight = 24;
    constexpr int titleWidth = 60;
    constexpr int buttonRowHeight = 34;
    constexpr int deleteWidth = 70;
    constexpr int buttonGap = 4;
    constexpr int filterRowHeight = 30;
    constexpr int statusHeight = 22;

    // Popup menu item ids: Delete is 1 and bucket i is 100 + i, so result 0 (menu dismissed)
    // matches neither.
    constexpr int menuDelete = 1;
    constexpr int menuFirstBucket = 100;

    const juce::Colour headerFill { 16, 17, 23 };

    // Rows grouped per bucket in display order: a header (with the full count)
    // and, unless the bucket is folded, its items.
    template <typename Item>
    void appendBuckets (std::vector<SampleListComponent::Row>& rows, const std::vector<std::vector<Item>>& perBucket,
                        const std::set<juce::String>& collapsed,
                        const std::function<SampleListComponent::Row (const juce::String&, const Item&)>& makeRow)
    {
        // Walks the buckets in kBucketOrder, so sections always appear in that order. A bucket
        // with no items gets no header.
        for (int b = 0; b < ProjectModel::kBucketOrder.size(); ++b)
        {
            const auto& items = perBucket[(size_t) b];
            if (items.empty())
                continue;

            const auto& bucket = ProjectModel::kBucketOrder[b];
            SampleListComponent::Row header;
            header.isHeader = true;
            header.bucket = bucket;
            // The count is the bucket's full number of matching items and is shown even when the
            // bucket is folded.
            header.count = (int) items.size();
            rows.push_back (header);

            // A folded bucket keeps its header, so a click on the header can unfold it.
            if (collapsed.count (bucket) == 0)
                for (const auto& item : items)
                    rows.push_back (makeRow (bucket, item));
        }
    }
}

SampleListComponent::SampleListComponent (ProjectModel& m, juce::DragAndDropContainer& dc)
    : model (m), dragContainer (dc)
{
    setOpaque (true);

    title.setText ("LIBRARY", juce::dontSendNotification);
    title.setFont (juce::Font (11.0f, juce::Font::bold));
    title.setColour (juce::Label::textColourId, Theme::dim);
    addAndMakeVisible (title);

    modeBox.addItem ("Project", 1);
    modeBox.addItem ("All Samples", 2);
    modeBox.setSelectedId (1, juce::dontSendNotification);
    // A user change of the combo box goes through modeChanged. setBrowseMode sets the box without
    // notification, so the two never call each other in a loop.
    modeBox.onChange = [this] { modeChanged(); };
    addAndMakeVisible (modeBox);

    addButton.onClick = [this]
    {
        if (onAddSamples)
            onAddSamples();
    };
    deleteButton.onClick = [this] { removeSelected(); };
    addAndMakeVisible (addButton);
    addAndMakeVisible (deleteButton);

    filter.setMultiLine (false);
    filter.setTextToShowWhenEmpty ("filter: tag, role, source...", Theme::dim);
    filter.onTextChange = [this] { rebuildFilter(); };
    addAndMakeVisible (filter);

    list.setRowHeight (rowHeight);
    list.setMultipleSelectionEnabled (true);
    list.setColour (juce::ListBox::backgroundColourId, Theme::panel);
    addAndMakeVisible (list);

    statusLabel.setColour (juce::Label::textColourId, Theme::dim);
    statusLabel.setJustificationType (juce::Justification::centred);
    // The status text lies over the list, so it passes clicks through to the rows beneath it.
    statusLabel.setInterceptsMouseClicks (false, false);
    // Added hidden; updateStatus shows it only when there is text.
    addChildComponent (statusLabel);

    // Listening starts before the first rebuild, which builds the initial rows from the model.
    model.addListener (this);
    rebuildFilter();
}

SampleListComponent::~SampleListComponent()
{
    // The scan reads through the model, which outlives this panel: wait for it here.
    if (scanThread.joinable())
        scanThread.join();
    model.removeListener (this);
    list.setModel (nullptr);
}

//==============================================================================
void SampleListComponent::refresh()
{
    // Marks the cached index out of date, so the rebuild reads the model library again.
    libraryIndexStale = true;
    rebuildFilter();
}

void SampleListComponent::projectChanged (const ProjectChange& change)
{
    // Any document or library change rebuilds the list; all other changes are ignored.
    if (change.document || change.library)
        refresh();
}

void SampleListComponent::rebuildFilter()
{
    // The selection is remembered by identity rather than by row index, because folding, filtering
    // and model changes move rows. Folder rows are kept by file and project rows by sample id;
    // headers are dropped.
    juce::Array<int> keepIds;
    juce::Array<juce::File> keepFiles;
    const auto selected = list.getSelectedRows();
    for (int i = 0; i < selected.size(); ++i)
    {
        const int r = selected[i];
        if (r < 0 || r >= (int) rows.size() || rows[(size_t) r].isHeader)
            continue;
        if (rows[(size_t) r].file != juce::File())
            keepFiles.add (rows[(size_t) r].file);
        else
            keepIds.add (rows[(size_t) r].sampleId);
    }

    // The filter text is trimmed and lowercased, so "  Kick " and "kick" filter the same. An empty
    // filter keeps every entry.
    const auto text = filter.getText().trim().toLowerCase();
    // browseMode 1 lists the scanned folder and 0 the project library.
    rows = browseMode == 1 ? buildBrowserRows (text) : buildProjectRows (text);

    // The list box learns the new row count before reselect applies the saved selection to the new
    // rows.
    list.updateContent();
    reselect (keepIds, keepFiles);
    list.repaint();
    updateStatus();
}

void SampleListComponent::reselect (const juce::Array<int>& sampleIds, const juce::Array<juce::File>& files)
{
    juce::SparseSet<int> rowsToSelect;
    // When nothing was remembered, the empty set is still applied, which clears the selection.
    if (! sampleIds.isEmpty() || ! files.isEmpty())
    {
        for (int r = 0; r < (int) rows.size(); ++r)
        {
            const auto& row = rows[(size_t) r];
            if (row.isHeader)
                continue;
            // A row matches by file when it has one and by sample id otherwise, the same split
            // rebuildFilter used to record it.
            if (row.file != juce::File() ? files.contains (row.file) : sampleIds.contains (row.sampleId))
                rowsToSelect.addRange ({ r, r + 1 });
        }
    }
    // Sent without notification, so restoring the selection does not act as a user selection
    // change.
    list.setSelectedRows (rowsToSelect, juce::dontSendNotification);
}

void SampleListComponent::updateLibraryIndex() const
{
    // A library edit not yet reported (a keystroke can come first) counts too.
    const auto& pending = model.getPendingChange();
    // When the index is current and no such change is pending, nothing is rebuilt, so typing in
    // the filter reuses the cached index.
    if (! libraryIndexStale && ! pending.library && ! pending.document)
        return;

    // Each entry holds the sample id (-1 if missing), the bucket's position in kBucketOrder (-1 if
    // the bucket is not listed) and the search text, so filtering needs no tree reads.
    libraryIndex.clear();
    for (const auto& sample : model.library())
    {
        // Only SAMPLE children of the library are indexed.
        if (! sample.hasType (IDs::SAMPLE))
            continue;
        libraryIndex.push_back ({ readInt (sample, IDs::sampleId, -1),
                                  ProjectModel::kBucketOrder.indexOf (ProjectModel::bucketFor (sample)),
                                  ProjectModel::sampleSearchText (sample) });
    }
    // This is a const method, so libraryIndex and libraryIndexStale must be mutable for it to
    // refresh them.
    libraryIndexStale = false;
}

std::vector<SampleListComponent::Row> SampleListComponent::buildProjectRows (const juce::String& filterText) const
{
    updateLibraryIndex();

    std::vector<std::vector<int>> perBucket ((size_t) ProjectModel::kBucketOrder.size());
    for (const auto& sample : libraryIndex)
    {
        // A substring match of the prepared filter text against each sample's search text.
        if (filterText.isNotEmpty() && ! sample.searchText.contains (filterText))
            continue;
        // Samples whose bucket is not in kBucketOrder (index -1) are left out of the list.
        if (sample.bucketIndex >= 0)
            perBucket[(size_t) sample.bucketIndex].push_back (sample.sampleId);
    }

    std::vector<Row> result;
    appendBuckets<int> (result, perBucket, collapsed, [] (const juce::String& bucket, const int& id)
    {
        Row row;
        row.bucket = bucket;
        row.sampleId = id;
        return row;
    });
    return result;
}

std::vector<SampleListComponent::Row> SampleListComponent::buildBrowserRows (const juce::String& filterText) const
{
    // Holds pointers into folderEntries only while the rows are built; each row copies its file.
    std::vector<std::vector<const ProjectModel::BrowserEntry*>> perBucket ((size_t) ProjectModel::kBucketOrder.size());
    for (const auto& entry : folderEntries)
    {
        // Folder files are filtered by name only, lowercased to match the lowercased filter.
        if (filterText.isNotEmpty() && ! entry.name.toLowerCase().contains (filterText))
            continue;
        // Files whose bucket is not in kBucketOrder are left out.
        const int b = ProjectModel::kBucketOrder.indexOf (entry.bucket);
        if (b >= 0)
            perBucket[(size_t) b].push_back (&entry);
    }

    std::vector<Row> result;
    appendBuckets<const ProjectModel::BrowserEntry*> (result, perBucket, collapsed,
        [] (const juce::String& bucket, const ProjectModel::BrowserEntry* const& entry)
        {
            Row row;
            row.bucket = bucket;
            row.file = entry->file;
            return row;
        });
    return result;
}

//==============================================================================
bool SampleListComponent::rowIsHeader (int row) const
{
    // Rows out of range count as not headers.
    return row >= 0 && row < (int) rows.size() && rows[(size_t) row].isHeader;
}

int SampleListComponent::sampleIdForRow (int row) const
{
    // Headers and rows out of range give -1.
    if (row < 0 || row >= (int) rows.size() || rows[(size_t) row].isHeader)
        return -1;
    return rows[(size_t) row].sampleId;
}

juce::Array<int> SampleListComponent::selectedSampleIds() const
{
    juce::Array<int> ids;
    const auto selected = list.getSelectedRows();
    for (int i = 0; i < selected.size(); ++i)
    {
        const int id = sampleIdForRow (selected[i]);
        // Only positive ids are kept, so a selection holding nothing but other rows returns an
        // empty array.
        if (id > 0)
            ids.add (id);
    }
    return ids;
}

void SampleListComponent::removeSelected()
{
    const auto ids = selectedSampleIds();
    // With nothing to delete, no undo transaction is opened.
    if (ids.isEmpty())
        return;

    // One undo step of its own: one undo brings the samples and their clips back,
    // and nothing edited before or after joins it.
    auto& undo = model.getUndoManager();
    undo.beginNewTransaction (ids.size() == 1 ? "Delete sample" : "Delete samples");
    for (int id : ids)
        model.removeSample (id);
    undo.beginNewTransaction();

    // The selection is cleared first, so the rebuild has nothing to restore.
    list.deselectAllRows();
    refresh();
}

void SampleListComponent::moveSelectedToBucket (const juce::String& bucket)
{
    const auto ids = selectedSampleIds();
    if (ids.isEmpty())
        return;

    // As in removeSelected, all moves form one undo step named after the target bucket. It is
    // closed afterwards, so later edits start their own step.
    auto& undo = model.getUndoManager();
    undo.beginNewTransaction ("Move to " + bucket);
    for (int id : ids)
        model.setSampleBucket (id, bucket);
    undo.beginNewTransaction();

    rebuildFilter();
}

//==============================================================================
void SampleListComponent::setBrowseMode (int mode)
{
    // Any mode other than 1 means project mode. The combo box ids are the mode plus one.
    browseMode = mode == 1 ? 1 : 0;
    modeBox.setSelectedId (browseMode + 1, juce::dontSendNotification);

    // The folder is scanned only on the first switch to folder mode. Later switches reuse
    // folderEntries, and a switch while a scan is running waits for its result.
    if (browseMode == 1 && ! scanned && ! scanning)
        startFolderScan();

    rebuildFilter();
}

void SampleListComponent::modeChanged()
{
    // Combo id 2 ("All Samples") is folder mode.
    setBrowseMode (modeBox.getSelectedId() == 2 ? 1 : 0);
}

void SampleListComponent::startFolderScan()
{
    scanning = true;
    // A thread object that is still joinable must be joined before a new thread is assigned to it,
    // because assigning to a joinable std::thread terminates the program.
    if (scanThread.joinable())
        scanThread.join();

    juce::Component::SafePointer<SampleListComponent> safe (this);
    // The scan thread reaches the model only through this const reference.
    const ProjectModel& reader = model;
    scanThread = std::thread ([safe, &reader]
    {
        auto entries = reader.scanSamplesFolder();
        // The entries are moved into a message-thread callback. The SafePointer discards them if
        // the panel is gone by then.
        juce::MessageManager::callAsync ([safe, entries = std::move (entries)]() mutable
        {
            if (auto* self = safe.getComponent())
                self->folderScanFinished (std::move (entries));
        });
    });
}

void SampleListComponent::folderScanFinished (std::vector<ProjectModel::BrowserEntry> entries)
{
    // Posting this callback is the thread's last step, so the join waits at most for that lambda
    // to return and leaves the thread object free.
    if (scanThread.joinable())
        scanThread.join();

    folderEntries = std::move (entries);
    // scanned stays true from here on, so the scan is never repeated, even when it found nothing.
    scanned = true;
    scanning = false;
    rebuildFilter();
}

void SampleListComponent::updateStatus()
{
    juce::String text;
    // Status text appears only in folder mode: while scanning, or after a scan that found no
    // files. Otherwise the label is cleared and hidden.
    if (browseMode == 1 && scanning)
        text = "Scanning samples folder...";
    else if (browseMode == 1 && scanned && folderEntries.empty())
        text = "No audio files in " + ProjectModel::samplesFolder().getFullPathName();

    statusLabel.setText (text, juce::dontSendNotification);
    statusLabel.setVisible (text.isNotEmpty());
}

//==============================================================================
juce::Colour SampleListComponent::sourceColour (const juce::String& source)
{
    if (source == "splice")   return { 255, 107, 107 };
    if (source == "youtube")  return { 255, 80, 80 };
    if (source == "song")     return { 108, 92, 231 };
    if (source == "synth")    return { 0, 210, 168 };
    if (source == "recorded") return { 255, 209, 102 };
    // Unknown sources get grey, including the "manual" default used in painting.
    return { 110, 116, 140 };
}

juce::String SampleListComponent::metaText (double bpm, const juce::String& key, const juce::String& mode)
{
    juce::String meta;
    // A bpm of zero or less is omitted, and any other bpm is truncated, so 127.9 shows as 127.
    if (bpm > 0.0)
        meta << (int) bpm;

    if (key.isNotEmpty())
    {
        // Chord-symbol style: "Fm" is F minor and a bare "F" F major, so the two never look alike.
        const auto lowerMode = mode.trim().toLowerCase();
        juce::String suffix;
        // Examples: bpm 128, key "F" and mode "minor" give "128 Fm"; mode "Major" gives "128 F";
        // mode "dorian" gives "128 Fd"; an empty mode adds nothing.
        if (lowerMode.startsWith ("min"))
            suffix = "m";
        else if (! lowerMode.startsWith ("maj"))
            suffix = mode.trim().substring (0, 1);

        if (meta.isNotEmpty())
            meta << " ";
        meta << key << suffix;
    }
    // With no bpm and no key the result is empty.
    return meta.trim();
}

juce::String SampleListComponent::folderMetaText (const juce::String& fileNameWithoutExtension)
{
    double bpm = 0.0;
    juce::String key, mode;
    // bpm, key and mode start at 0 and empty, so whatever the parser leaves unset is omitted from
    // the text.
    ProjectModel::parseFilenameMeta (fileNameWithoutExtension, bpm, key, mode);
    return metaText (bpm, key, mode);
}

juce::String SampleListComponent::projectMetaText (const juce::ValueTree& sample)
{
    return metaText (readDouble (sample, IDs::detectedBpm), readString (sample, IDs::musicalKey),
                     readString (sample, IDs::keyMode));
}

int SampleListComponent::metaWidth (const juce::String& meta)
{
    // About 6.5 pixels per character plus 6, never below 40. "128 Fm" (6 characters) gives 45, and
    // a one-character text gives 40.
    return juce::jmax (40, (int) ((double) meta.length() * 6.5) + 6);
}

//==============================================================================
int SampleListComponent::getNumRows()
{
    return (int) rows.size();
}

void SampleListComponent::paintListBoxItem (int rowNumber, juce::Graphics& g, int w, int h, bool rowIsSelected)
{
    if (rowNumber < 0 || rowNumber >= (int) rows.size())
        return;
    const auto& row = rows[(size_t) rowNumber];

    if (row.isHeader)
    {
        g.fillAll (headerFill);
        // Folded buckets are those in collapsed, and the glyph shows whether the bucket is open or
        // folded.
        const bool open = collapsed.count (row.bucket) == 0;
        g.setColour (Theme::dim);
        g.setFont (headerArrowFont);
        g.drawText (juce::String (juce::CharPointer_UTF8 (open ? "\xe2\x96\xbe" : "\xe2\x96\xb8")),
                    juce::Rectangle<int> (7, 0, 10, h), juce::Justification::centredLeft, false);
        g.setColour (Theme::accent2);
        g.setFont (headerFont);
        // The bucket name runs from x 20 to 30 pixels short of the right edge, leaving room for
        // the count, which is right-aligned between 34 and 8 pixels from the edge.
        g.drawText (row.bucket.toUpperCase(), juce::Rectangle<int> (20, 0, w - 50, h),
                    juce::Justification::centredLeft, true);
        g.setColour (Theme::dim);
        g.setFont (countFont);
        g.drawText (juce::String (row.count), juce::Rectangle<int> (w - 34, 0, 26, h),
                    juce::Justification::centredRight, false);
        g.setColour (Theme::line);
        g.drawHorizontalLine (h - 1, 0.0f, (float) w);
        return;
    }

    if (rowIsSelected)
        g.fillAll (Theme::panel2);

    juce::String name, meta;
    juce::Colour dot = Theme::dim;
    // A row with a file is a folder entry and takes its name and meta from the file name.
    // Otherwise the sample node is looked up by id.
    if (row.file != juce::File())
    {
        name = row.file.getFileNameWithoutExtension();
        meta = folderMetaText (name);
    }
    else
    {
        const auto sample = model.findSampleNode (row.sampleId);
        // If the sample is gone from the model, the row shows only its selection fill.
        if (! sample.isValid())
            return;
        name = readString (sample, IDs::name);
        dot = sourceColour (readString (sample, IDs::source, "manual"));
        meta = projectMetaText (sample);
    }

    // The meta is right-aligned 6 pixels from the edge, and the name fills from x 18, past the
    // source dot, up to where the meta begins.
    const int mw = metaWidth (meta);
    g.setColour (dot);
    g.fillRoundedRectangle (8.0f, (float) h / 2.0f - 2.5f, 5.0f, 5.0f, 2.5f);
    g.setColour (Theme::dim);
    g.setFont (metaFont);
    g.drawText (meta, juce::Rectangle<int> (w - mw - 6, 0, mw, h), juce::Justification::centredRight, false);
    g.setColour (Theme::txt);
    g.setFont (nameFont);
    g.drawText (name, juce::Rectangle<int> (18, 0, w - mw - 24, h), juce::Justification::centredLeft, true);
    g.setColour (Theme::line.withAlpha (0.4f));
    g.drawHorizontalLine (h - 1, 0.0f, (float) w);
}

void SampleListComponent::listBoxItemClicked (int row, const juce::MouseEvent& e)
{
    // A click anywhere on a header toggles its fold and rebuilds the list. Selected items inside a
    // folded bucket are not restored, because their rows no longer exist.
    if (rowIsHeader (row))
    {
        const auto bucket = rows[(size_t) row].bucket;
        if (collapsed.count (bucket) > 0)
            collapsed.erase (bucket);
        else
            collapsed.insert (bucket);
        rebuildFilter();
        return;
    }

    // Plain clicks are left to the list box's own selection handling; only popup-menu clicks
    // continue.
    if (! e.mods.isPopupMenu())
        return;

    // No menu appears when the selection holds no project samples, such as after a right-click on
    // a folder file.
    const int numSamples = selectForRowMenu (row);
    if (numSamples > 0)
        showRowMenu (e, numSamples);
}

int SampleListComponent::selectForRowMenu (int row)
{
    if (row < 0 || row >= (int) rows.size() || rows[(size_t) row].isHeader)
        return 0;

    // Right-clicking an unselected row replaces the selection with that row. On a row already
    // selected, the whole selection stays, so the menu acts on all of it.
    if (! list.isRowSelected (row))
    {
        list.selectRow (row);
        list.scrollToEnsureRowIsOnscreen (row);
    }
    return selectedSampleIds().size();
}

void SampleListComponent::showRowMenu (const juce::MouseEvent& e, int numSelectedSamples)
{
    juce::Component::SafePointer<SampleListComponent> safe (this);
    // The menu opens at the pointer, using a one-pixel target area on screen.
    const auto at = e.getScreenPosition();
    buildRowMenu (numSelectedSamples).showMenuAsync (
        juce::PopupMenu::Options().withTargetComponent (this).withTargetScreenArea ({ at.x, at.y, 1, 1 }),
        [safe] (int result)
        {
            if (auto* self = safe.getComponent())
                self->handleRowMenuResult (result);
        });
}

juce::PopupMenu SampleListComponent::buildRowMenu (int numSelectedSamples) const
{
    juce::PopupMenu menu;
    menu.addSectionHeader (numSelectedSamples == 1 ? juce::String ("Sample")
                                                   : juce::String (numSelectedSamples) + " samples");
    juce::PopupMenu buckets;
    for (int i = 0; i < ProjectModel::kBucketOrder.size(); ++i)
        buckets.addItem (menuFirstBucket + i, ProjectModel::kBucketOrder[i]);
    menu.addSubMenu ("Move to bucket", buckets);
    menu.addSeparator();
    menu.addItem (menuDelete, "Delete");
    return menu;
}

void SampleListComponent::handleRowMenuResult (int result)
{
    // Result 0 (dismissed) and any other id outside these ranges do nothing.
    if (result == menuDelete)
        removeSelected();
    else if (result >= menuFirstBucket && result < menuFirstBucket + ProjectModel::kBucketOrder.size())
        moveSelectedToBucket (ProjectModel::kBucketOrder[result - menuFirstBucket]);
}

void SampleListComponent::listBoxItemDoubleClicked (int row, const juce::MouseEvent&)
{
    if (row < 0 || row >= (int) rows.size() || rows[(size_t) row].isHeader)
        return;

    const auto& r = rows[(size_t) row];
    // A folder file is loaded into the project, and the view switches back to project mode. The
    // switch goes through an asynchronous combo box notification that reaches modeChanged.
    if (r.file != juce::File())
    {
        model.loadSampleFromPath (r.file.getFullPathName());
        modeBox.setSelectedId (1, juce::sendNotificationAsync);
        return;
    }

    // A project row calls onEditSample only when the callback is set and the id is at least 1.
    if (r.sampleId >= 1 && onEditSample)
        onEditSample (r.sampleId);
}

void SampleListComponent::deleteKeyPressed (int)
{
    // Delete removes every selected project sample in one undo step, the same as the menu item.
    removeSelected();
}

juce::var SampleListComponent::getDragSourceDescription (const juce::SparseSet<int>& rowsToDescribe)
{
    // One sample per drag: the first selected row that names one.
    for (int i = 0; i < rowsToDescribe.size(); ++i)
    {
        const int r = rowsToDescribe[i];
        if (r < 0 || r >= (int) rows.size() || rows[(size_t) r].isHeader)
            continue;
        const auto& row = rows[(size_t) r];
        // A folder file is described by its full path and a project sample by its id as an int
        // var. If no row names either, the result is an empty var.
        if (row.file != juce::File())
            return row.file.getFullPathName();
        if (row.sampleId > 0)
            return row.sampleId;
    }
    return {};
}

//==============================================================================
void SampleListComponent::paint (juce::Graphics& g)
{
    g.fillAll (Theme::panel);
}

void SampleListComponent::resized()
{
    auto r = getLocalBounds();

    // The top row holds the title at a fixed width on the left, with the mode box taking the rest.
    auto top = r.removeFromTop (titleRowHeight).reduced (8, 2);
    title.setBounds (top.removeFromLeft (titleWidth));
    modeBox.setBounds (top);

    auto buttons = r.removeFromTop (buttonRowHeight).reduced (6, 2);
    // Delete sits at the right, 4 pixels from the add button, which takes the remaining width.
    deleteButton.setBounds (buttons.removeFromRight (deleteWidth));
    buttons.removeFromRight (buttonGap);
    addButton.setBounds (buttons);

    filter.setBounds (r.removeFromTop (filterRowHeight).reduced (6, 3));

    list.setBounds (r.reduced (6, 4));
    // The status label overlays the top of the list, 8 pixels down and as wide as the list.
    statusLabel.setBounds (list.getBounds().withHeight (statusHeight).translated (0, 8));
}
