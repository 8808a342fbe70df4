#pragma once

#include "model/ProjectModel.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <set>
#include <thread>
#include <vector>

// The library panel of the sidebar: project samples or the samples folder,
// grouped by bucket, filtered, foldable; rows drag onto the lanes, re-bucket
// and delete through a menu, and open the tag editor. It listens to the model
// and rebuilds its rows when the library changes. Message thread only; the
// folder scan runs on a thread of its own and hands its result back through the
// message queue.
class SampleListComponent : public juce::Component,
                            public juce::ListBoxModel,
                            public ProjectModel::Listener
{
public:
    SampleListComponent (ProjectModel& model, juce::DragAndDropContainer& dragContainer);
    ~SampleListComponent() override;

    std::function<void()> onAddSamples;
    std::function<void (int)> onEditSample;

    struct Row
    {
        bool isHeader = false;
        juce::String bucket;
        int sampleId = -1;
        int count = 0;
        juce::File file;
    };

    static constexpr int rowHeight = 24;

    // Reads the library again.
    void refresh();
    void rebuildFilter();
    void projectChanged (const ProjectChange&) override;
    std::vector<Row> buildProjectRows (const juce::String& filter) const;
    std::vector<Row> buildBrowserRows (const juce::String& filter) const;
    const std::vector<Row>& getRows() const noexcept { return rows; }

    bool rowIsHeader (int row) const;
    int sampleIdForRow (int row) const;
    juce::Array<int> selectedSampleIds() const;
    void removeSelected();
    void moveSelectedToBucket (const juce::String& bucket);

    // The browse mode: 0 project samples, 1 samples folder. The first switch to
    // the folder starts its scan in the background.
    void setBrowseMode (int mode);
    int getBrowseMode() const noexcept { return browseMode; }
    bool isScanning() const noexcept { return scanning; }
    bool hasScanned() const noexcept { return scanned; }
    const std::vector<ProjectModel::BrowserEntry>& getFolderEntries() const noexcept { return folderEntries; }
    bool isCollapsed (const juce::String& bucket) const { return collapsed.count (bucket) > 0; }
    // The line shown over the list while the folder is scanned or when it holds nothing.
    juce::String getStatusText() const { return statusLabel.isVisible() ? statusLabel.getText() : juce::String(); }

    static juce::Colour sourceColour (const juce::String& source);
    // "124 Fm" style meta texts of a folder row and of a project sample.
    static juce::String folderMetaText (const juce::String& fileNameWithoutExtension);
    static juce::String projectMetaText (const juce::ValueTree& sample);
    // Tempo, then the key: "124 Fm" for F minor, "124 F" for F major.
    static juce::String metaText (double bpm, const juce::String& key, const juce::String& mode);
    // The width of the meta column for a text: never below 40 pixels.
    static int metaWidth (const juce::String& meta);

    // A pop-up click on an item: an unselected row becomes the whole selection;
    // returns how many samples the menu will act on (0: no menu).
    int selectForRowMenu (int row);
    juce::PopupMenu buildRowMenu (int numSelectedSamples) const;
    void handleRowMenuResult (int result);

    juce::ListBox& getListBox() noexcept { return list; }
    juce::TextEditor& getFilterEditor() noexcept { return filter; }
    juce::ComboBox& getModeBox() noexcept { return modeBox; }
    juce::TextButton& getDeleteButton() noexcept { return deleteButton; }
    juce::TextButton& getAddButton() noexcept { return addButton; }

    // juce::ListBoxModel
    int getNumRows() override;
    void paintListBoxItem (int rowNumber, juce::Graphics&, int width, int height, bool rowIsSelected) override;
    void listBoxItemClicked (int row, const juce::MouseEvent&) override;
    void listBoxItemDoubleClicked (int row, const juce::MouseEvent&) override;
    void deleteKeyPressed (int lastRowSelected) override;
    juce::var getDragSourceDescription (const juce::SparseSet<int>& rowsToDescribe) override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void modeChanged();
    void startFolderScan();
    void folderScanFinished (std::vector<ProjectModel::BrowserEntry> entries);
    void showRowMenu (const juce::MouseEvent&, int numSelectedSamples);
    void updateStatus();
    // Selection survives a rebuild by what is selected, not by row number, so a
    // fold or a filter never moves it onto another sample.
    void reselect (const juce::Array<int>& sampleIds, const juce::Array<juce::File>& files);

    // Each library sample's bucket and search text, worked out once per library
    // change rather than once per keystroke.
    struct IndexedSample
    {
        int sampleId = -1;
        int bucketIndex = -1;
        juce::String searchText;
    };
    void updateLibraryIndex() const;

    ProjectModel& model;
    juce::DragAndDropContainer& dragContainer;
    juce::Label title;
    juce::ComboBox modeBox;
    juce::TextButton addButton { "+ Add samples" };
    juce::TextButton deleteButton { "Delete" };
    juce::TextEditor filter;
    juce::ListBox list { "samples", this };
    juce::Label statusLabel;
    std::vector<Row> rows;
    std::set<juce::String> collapsed;
    int browseMode = 0;
    std::vector<ProjectModel::BrowserEntry> folderEntries;
    bool scanned = false;
    bool scanning = false;
    std::thread scanThread;
    mutable std::vector<IndexedSample> libraryIndex;
    mutable bool libraryIndexStale = true;

    const juce::Font headerArrowFont { 9.0f };
    const juce::Font headerFont { 10.5f, juce::Font::bold };
    const juce::Font countFont { 10.0f };
    const juce::Font metaFont { 10.5f };
    const juce::Font nameFont { 12.5f };

    JUCE_DECLARE_WEAK_REFERENCEABLE (SampleListComponent)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampleListComponent)
};
