// The sample tag editor of the main component: source, tempo, key and tags of one
// library sample, in an asynchronous dialog whose completion writes them.
#include "app/MainComponent.h"
#include "base/Log.h"

using namespace TreeRead;

void MainComponent::editSampleTags (int sampleId)
{
    if (sampleId < 0)
        return;
    const auto sample = model.findSampleNode (sampleId);
    if (! sample.isValid())
        return;

    auto* dialog = new juce::AlertWindow ("Tag sample", readString (sample, IDs::name),
                                          juce::MessageBoxIconType::NoIcon, this);

    dialog->addComboBox ("source", { "manual", "splice", "youtube", "song", "recorded" }, "Source");
    // A source outside the list (merged, synth...) still shows, and saves back as it was.
    dialog->getComboBoxComponent ("source")->setText (readString (sample, IDs::source, "manual"),
                                                      juce::dontSendNotification);

    const double bpm = readDouble (sample, IDs::detectedBpm);
    dialog->addTextEditor ("bpm", bpm > 0.0 ? juce::String ((int) bpm) : juce::String(), "BPM (what Splice shows)");
    dialog->addTextEditor ("key", readString (sample, IDs::musicalKey)
                                      + readString (sample, IDs::keyMode).substring (0, 3),
                           "Key (e.g. Amin)");
    dialog->addTextEditor ("tags", readString (sample, IDs::tags), "Tags (space-separated)");

    dialog->addButton ("Save", 1, juce::KeyPress (juce::KeyPress::returnKey));
    dialog->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    juce::Component::SafePointer<MainComponent> safe (this);
    juce::Component::SafePointer<juce::AlertWindow> safeDialog (dialog);
    dialog->enterModalState (true, juce::ModalCallbackFunction::create ([safe, safeDialog, sampleId] (int result)
    {
        // Runs before the dialog is deleted, so its fields can still be read.
        if (safe == nullptr || safeDialog == nullptr)
            return;
        auto* box = safeDialog->getComboBoxComponent ("source");
        safe->applySampleTags (sampleId, result, box != nullptr ? box->getText() : juce::String(),
                               safeDialog->getTextEditorContents ("bpm"),
                               safeDialog->getTextEditorContents ("key"),
                               safeDialog->getTextEditorContents ("tags"));
    }), true);

    // Ready to type the tempo straight away, replacing what is there.
    if (auto* bpmField = dialog->getTextEditor ("bpm"))
    {
        bpmField->setSelectAllWhenFocused (true);
        bpmField->grabKeyboardFocus();
    }
}

void MainComponent::applySampleTags (int sampleId, int result, const juce::String& source, const juce::String& bpmText,
                                     const juce::String& keyText, const juce::String& tagsText)
{
    if (result != 1 || ! model.findSampleNode (sampleId).isValid())
        return;

    double bpm = 0.0;
    if (! parseNumber (bpmText, bpm))
        bpm = 0.0;   // empty or not a number: the stored tempo stays

    // One save, one undo step.
    auto& undo = model.getUndoManager();
    undo.beginNewTransaction ("Tag sample");
    model.setSampleSource (sampleId, source);
    model.setSampleBpm (sampleId, bpm);
    model.setSampleKey (sampleId, keyText.trim());
    model.setSampleTags (sampleId, tagsText.trim());
    undo.beginNewTransaction();

    // The model ignores what it cannot use; say so rather than drop it silently.
    if (bpmText.trim().isNotEmpty() && ! (bpm > 0.0))
        Log::get().warn ("Tag sample: \"" + bpmText.trim() + "\" is not a tempo; the tempo stays as it was");
    juce::String key, mode;
    if (keyText.trim().isNotEmpty() && ! ProjectModel::parseKeyToken (keyText.trim(), key, mode))
        Log::get().warn ("Tag sample: \"" + keyText.trim() + "\" is not a key (try Amin or F#maj); the key stays as it was");

    sampleList.refresh();
}
