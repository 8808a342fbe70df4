// The document as a whole: a new project, unsaved-change tracking.
#include "model/ProjectModel.h"
#include "engine/AudioEngine.h"

ProjectModel::DocumentWatcher::DocumentWatcher (ProjectModel& m) : owner (m)
{
    owner.undo.addChangeListener (this);
}

ProjectModel::DocumentWatcher::~DocumentWatcher()
{
    owner.undo.removeChangeListener (this);
}

void ProjectModel::DocumentWatcher::changeListenerCallback (juce::ChangeBroadcaster*)
{
    owner.unsavedChanges = true;
}

bool ProjectModel::hasUnsavedChanges() const
{
    // The undo manager reports asynchronously; deliver what is pending first so
    // an edit made a moment ago already counts.
    const_cast<juce::UndoManager&> (undo).dispatchPendingMessages();
    return unsavedChanges;
}

void ProjectModel::markSaved()
{
    // A change message still in flight describes edits that are now saved.
    undo.dispatchPendingMessages();
    unsavedChanges = false;
}

void ProjectModel::documentReplaced()
{
    ++projectGeneration;
    selectedClip = -1;
    markSaved();
}

void ProjectModel::newProject()
{
    undo.clearUndoHistory();

    // Listeners (the snapshot cache) follow the state handle to the new tree.
    state = makeEmptyProject();
    sampleStore.clear();
    clipboard = {};
    viewState = {};

    engine.stop();
    engine.setBpm (getBpm());
    documentReplaced();
    commitChanges();
}
