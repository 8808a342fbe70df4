#include "app/SettingsDialog.h"
#include "app/Settings.h"

SettingsDialog::SettingsDialog (Settings& s) : settings (s) { setSize (dialogWidth, dialogHeight); }
SettingsDialog::~SettingsDialog() {}
void SettingsDialog::show (Settings&) {}
void SettingsDialog::save() {}
void SettingsDialog::apply (const juce::String&, const juce::String&, const juce::String&) {}
void SettingsDialog::close() {}
void SettingsDialog::paint (juce::Graphics&) {}
void SettingsDialog::resized() {}
