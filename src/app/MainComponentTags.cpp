// The sample tag editor of the main component.
#include "app/MainComponent.h"

void MainComponent::editSampleTags (int) {}
void MainComponent::applySampleTags (int, int, const juce::String&, const juce::String&, const juce::String&,
                                     const juce::String&) {}
