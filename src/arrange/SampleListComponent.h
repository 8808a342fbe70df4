#pragma once

#include "model/ProjectModel.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <set>
#include <vector>

// The library panel of the sidebar: project samples or the samples folder,
// grouped by bucket, filtered, foldable; rows drag onto the lanes, re-bucket
// and delete through a menu, and open the tag editor. Message thread only; the
// folder scan runs in the background.
class SampleListComponent : public juce::Component,
                            public juce::ListBoxModel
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

    void refresh();
    void rebuildFilter();
    std::vector<Row> buildProjectRows (const juce::String& filter) const;
    std::vector<Row> buildBrowserRows (const juce::String& filter) const;
    const std::vector<Row>& getRows() const noexcept { return rows; }

    bool rowIsHeader (int row) const;
    int sampleIdForRow (int row) const;
    juce::Array<int> selectedSampleIds() const;
    void removeSelected();
    void moveSelectedToBucket (const juce::String& bucket);

    // The browse mode: 0 project samples, 1 samples folder.
    void setBrowseMode (int mode);
    int getBrowseMode() const noexcept { return browseMode; }

    static juce::Colour sourceColour (const juce::String& source);
    // "124 Fm" style meta texts of a folder row and of a project sample.
    static juce::String folderMetaText (const juce::String& fileNameWithoutExtension);
    static juce::String projectMetaText (const juce::ValueTree& sample);

    juce::PopupMenu buildRowMenu (int numSelectedSamples) const;
    void handleRowMenuResult (int result);

    juce::ListBox& getListBox() noexcept { return list; }
    juce::TextEditor& getFilterEditor() noexcept { return filter; }
    juce::ComboBox& getModeBox() noexcept { return modeBox; }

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
    ProjectModel& model;
    juce::DragAndDropContainer& dragContainer;
    juce::Label title;
    juce::ComboBox modeBox;
    juce::TextButton addButton { "+ Add samples" };
    juce::TextButton deleteButton { "Delete" };
    juce::TextEditor filter;
    juce::ListBox list { "samples", this };
    std::vector<Row> rows;
    std::set<juce::String> collapsed;
    int browseMode = 0;
    std::vector<ProjectModel::BrowserEntry> folderEntries;
    bool scanned = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (SampleListComponent)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampleListComponent)
};
