#include "assistant/ui/BrainPanel.h"
#include "model/ProjectModel.h"

BrainPanel::BrainPanel (ProjectModel& m) : model (m) {}
BrainPanel::~BrainPanel() {}
void BrainPanel::runText (const juce::String&) {}
void BrainPanel::runAsk() {}
void BrainPanel::append (Who who, const juce::String& text) { messages.push_back ({ who, text }); }
void BrainPanel::render() {}
void BrainPanel::setSuggestions (const juce::StringArray& s) { suggestions = s; }
void BrainPanel::applyPlan() {}
void BrainPanel::discardPlan() {}
void BrainPanel::clear() {}
void BrainPanel::setFace (const juce::String&) {}
int BrainPanel::preferredHeight() const { return collapsed ? 30 : 248; }
void BrainPanel::focusPrompt() {}
void BrainPanel::relayout() { if (onLayoutChanged) onLayoutChanged(); }
void BrainPanel::projectReplaced() {}
juce::String BrainPanel::tokenText (int, int, int) { return {}; }
void BrainPanel::paint (juce::Graphics&) {}
void BrainPanel::resized() {}
