#include "app/StatusBar.h"
#include "app/Theme.h"

StatusBar::StatusBar() {}
StatusBar::~StatusBar() { stopTimer(); }
void StatusBar::setProgress (double value, const juce::String& text)
{
    progress.store (value);
    const juce::ScopedLock sl (labelLock);
    progressLabel = text;
}
juce::String StatusBar::getProgressLabel() const
{
    const juce::ScopedLock sl (labelLock);
    return progressLabel;
}
void StatusBar::toggleLogPanel() {}
void StatusBar::refreshLogPanel() {}
bool StatusBar::isLogPanelVisible() const { return logPanel.isVisible(); }
void StatusBar::timerCallback() {}
void StatusBar::paint (juce::Graphics& g) { g.fillAll (Theme::panel); }
void StatusBar::resized() {}
void StatusBar::parentHierarchyChanged() {}
