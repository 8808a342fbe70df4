#include "arrange/SampleListComponent.h"

SampleListComponent::SampleListComponent (ProjectModel& m, juce::DragAndDropContainer& dc) : model (m), dragContainer (dc) {}
SampleListComponent::~SampleListComponent() {}
void SampleListComponent::refresh() {}
void SampleListComponent::rebuildFilter() {}
std::vector<SampleListComponent::Row> SampleListComponent::buildProjectRows (const juce::String&) const { return {}; }
std::vector<SampleListComponent::Row> SampleListComponent::buildBrowserRows (const juce::String&) const { return {}; }
bool SampleListComponent::rowIsHeader (int) const { return false; }
int SampleListComponent::sampleIdForRow (int) const { return -1; }
juce::Array<int> SampleListComponent::selectedSampleIds() const { return {}; }
void SampleListComponent::removeSelected() {}
void SampleListComponent::moveSelectedToBucket (const juce::String&) {}
void SampleListComponent::setBrowseMode (int mode) { browseMode = mode; }
juce::Colour SampleListComponent::sourceColour (const juce::String&) { return juce::Colours::grey; }
juce::String SampleListComponent::folderMetaText (const juce::String&) { return {}; }
juce::String SampleListComponent::projectMetaText (const juce::ValueTree&) { return {}; }
juce::PopupMenu SampleListComponent::buildRowMenu (int) const { return {}; }
void SampleListComponent::handleRowMenuResult (int) {}
int SampleListComponent::getNumRows() { return (int) rows.size(); }
void SampleListComponent::paintListBoxItem (int, juce::Graphics&, int, int, bool) {}
void SampleListComponent::listBoxItemClicked (int, const juce::MouseEvent&) {}
void SampleListComponent::listBoxItemDoubleClicked (int, const juce::MouseEvent&) {}
void SampleListComponent::deleteKeyPressed (int) {}
juce::var SampleListComponent::getDragSourceDescription (const juce::SparseSet<int>&) { return {}; }
void SampleListComponent::paint (juce::Graphics&) {}
void SampleListComponent::resized() {}
