// The document's crash recovery and the report of which audio output plays.
#include "app/Document.h"
#include "base/CrashReport.h"
#include "base/Log.h"

namespace
{
    // The recovery copy and a text file holding the full path of the document it was taken from,
    // both inside options.recoveryFolder.
    const juce::String recoveryName { "recovery.tessik" };
    const juce::String recoverySourceName { "recovery-source.txt" };
}

//==============================================================================
juce::File Document::defaultRecoveryFolder()
{
    // XDG_DATA_HOME counts only when it holds an absolute path; unset, empty or relative, the base
    // falls back to .local/share in the home folder, and the app's folder goes inside that base.
    const auto data = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
    const auto base = juce::File::isAbsolutePath (data)
                          ? juce::File (data)
                          : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share");
    return base.getChildFile ("Tessik");
}

juce::File Document::recoveryFile() const
{
    // An empty recoveryFolder turns recovery off: the file is then empty, and saveRecoveryNow and
    // offerRecovery return early.
    return options.recoveryFolder == juce::File() ? juce::File() : options.recoveryFolder.getChildFile (recoveryName);
}

// Returns true only when a copy was written: not when recovery is off, a project is being opened
// or nothing is unsaved. onSaving runs first; the source note follows the model and is empty for
// an untitled document, which offerRecovery shows as Untitled.
bool Document::saveRecoveryNow()
{
    const auto file = recoveryFile();
    if (file == juce::File() || busyOpening || ! model.hasUnsavedChanges())
        return false;
    // The recovery copy never replaces the user's own file.
    if (currentFile != juce::File() && file == currentFile)
        return false;
    if (! options.recoveryFolder.createDirectory())
        return false;

    // A copy: the document stays unsaved.
    if (onSaving)
        onSaving();
    if (! model.saveToFile (file))
        return false;
    options.recoveryFolder.getChildFile (recoverySourceName).replaceWithText (currentFile.getFullPathName());
    return true;
}

// Used on Discard and after a failed restore; it does nothing when recovery is off.
void Document::removeRecovery()
{
    if (options.recoveryFolder == juce::File())
        return;
    recoveryFile().deleteFile();
    // The copy's rendered audio (merges, synth renders, transitions) goes with it.
    ProjectModel::samplesFolderFor (recoveryFile()).deleteRecursively();
    options.recoveryFolder.getChildFile (recoverySourceName).deleteFile();
}

void Document::offerRecovery()
{
    // What stopped the previous run, when a fatal signal did.
    juce::String crashReason;
    // The crash report is read even without a recovery copy, so an abnormal end is logged either
    // way.
    if (options.recoveryFolder != juce::File())
    {
        crashReason = CrashReport::reasonOf (CrashReport::takeReport (options.recoveryFolder.getChildFile (crashReportName)));
        if (crashReason.isNotEmpty())
            Log::get().error ("The last run ended abnormally: " + crashReason);
    }

    const auto file = recoveryFile();
    if (file == juce::File() || ! file.existsAsFile())
        return;

    const auto source = options.recoveryFolder.getChildFile (recoverySourceName).loadFileAsString().trim();
    const auto name = source.isNotEmpty() ? juce::File (source).getFileName() : juce::String ("Untitled");
    const auto when = file.getLastModificationTime().toString (true, true, false, true);

    juce::WeakReference<Document> weak (this);
    // recoveryQuestionOpen stays true until recoveryAnswered; answer 1 restores, any other answer
    // discards the copy.
    recoveryQuestionOpen = true;
    ask ({ "Restore unsaved work?",
           "Tessik did not quit normally" + (crashReason.isNotEmpty() ? " (" + crashReason + ")" : juce::String())
               + ". Restore the unsaved changes to " + name + " saved at " + when + "?",
           { "Restore", "Discard" },
           [weak] (int result)
           {
               if (auto* self = weak.get())
                   self->recoveryAnswered (result);
           } });
}

void Document::recoveryAnswered (int result)
{
    recoveryQuestionOpen = false;
    if (result == 1)
        restoreRecovery();
    else
        removeRecovery();
}

void Document::restoreRecovery()
{
    // Opened like any project (in steps, with progress); finishOpening then gives
    // it back to its original file, still unsaved: the next Save writes it there
    // and quitting asks first. The copy stays until then.
    const auto source = options.recoveryFolder.getChildFile (recoverySourceName).loadFileAsString().trim();
    restoring = true;
    // Only an absolute source path becomes restoredOriginal; a relative or empty one leaves it as
    // the empty File.
    restoredOriginal = juce::File::isAbsolutePath (source) ? juce::File (source) : juce::File();
    // If opening cannot even start, the restore is abandoned and the copy deleted, so it is not
    // offered again.
    if (! startOpening (recoveryFile()))
    {
        restoring = false;
        Log::get().error ("Could not restore the unsaved work");
        removeRecovery();
    }
}

//==============================================================================
juce::String Document::audioOutputText (juce::AudioDeviceManager& manager)
{
    auto* device = manager.getCurrentAudioDevice();
    if (device == nullptr)
        return "No audio output: no sound device could be opened (choose one with the Audio button)";

    // Example: an ALSA device named default at 48000 Hz with 512-sample buffers gives "Audio
    // output: ALSA - default (48000 Hz, 512 samples)"; the rate is rounded to whole hertz.
    return "Audio output: " + device->getTypeName() + " - " + device->getName() + " ("
         + juce::String (juce::roundToInt (device->getCurrentSampleRate())) + " Hz, "
         + juce::String (device->getCurrentBufferSizeSamples()) + " samples)";
}

void Document::logAudioOutput()
{
    const auto text = audioOutputText (engine.getDeviceManager());
    if (engine.getDeviceManager().getCurrentAudioDevice() == nullptr)
        Log::get().warn (text);
    else
        Log::get().info (text);
}

// lastText starts as the current description, so only a later change is logged; the listener added
// here is removed in the destructor.
Document::DeviceWatcher::DeviceWatcher (Document& d)
    : owner (d), lastText (audioOutputText (d.engine.getDeviceManager()))
{
    owner.engine.getDeviceManager().addChangeListener (this);
}

Document::DeviceWatcher::~DeviceWatcher()
{
    owner.engine.getDeviceManager().removeChangeListener (this);
}

void Document::DeviceWatcher::changeListenerCallback (juce::ChangeBroadcaster*)
{
    const auto text = audioOutputText (owner.engine.getDeviceManager());
    // The device manager broadcasts for more than output changes; comparing the description logs
    // only when device, rate or buffer size differ.
    if (text == lastText)
        return;
    lastText = text;
    owner.logAudioOutput();
}
