#include "model/ProjectModel.h"
#include "engine/AudioEngine.h"

ProjectModel::ChangeGatherer::ChangeGatherer (ProjectModel& m) : owner (m)
{
    // Listens to the model's own handle, so a load that reassigns it is seen as a redirect.
    owner.state.addListener (this);
    owner.engine.getSampleRateChanges().addChangeListener (this);
}

ProjectModel::ChangeGatherer::~ChangeGatherer()
{
    cancelPendingUpdate();
    owner.engine.getSampleRateChanges().removeChangeListener (this);
    owner.state.removeListener (this);
}

void ProjectModel::ChangeGatherer::note (const juce::ValueTree& node, const juce::Identifier* property)
{
    pending.noteTreeChange (node, property);
    triggerAsyncUpdate();
}

void ProjectModel::ChangeGatherer::requestPublish()
{
    publishRequested = true;
    triggerAsyncUpdate();
}

void ProjectModel::ChangeGatherer::flush()
{
    cancelPendingUpdate();

    // One plan for everything changed since the last flush, and only when
    // something that can alter the sound changed: the listeners then hear of a
    // change the engine already plays.
    const bool soundChanged = owner.snapshotCache.takePlanChanged();
    if (std::exchange (publishRequested, false) || soundChanged)
        owner.publishPlan();

    if (! pending.any())
        return;

    // Listeners may edit the model; what they change goes out in the next notification.
    const auto change = std::exchange (pending, ProjectChange {});
    listeners.call ([&change] (ProjectModel::Listener& l) { l.projectChanged (change); });
}

void ProjectModel::ChangeGatherer::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Plans hold every time at the old rate.
    requestPublish();
}

void ProjectModel::ChangeGatherer::handleAsyncUpdate()                                { flush(); }
void ProjectModel::ChangeGatherer::valueTreePropertyChanged (juce::ValueTree& t, const juce::Identifier& p) { note (t, &p); }
void ProjectModel::ChangeGatherer::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree&)         { note (parent, nullptr); }
void ProjectModel::ChangeGatherer::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree&, int)  { note (parent, nullptr); }
void ProjectModel::ChangeGatherer::valueTreeChildOrderChanged (juce::ValueTree& parent, int, int)         { note (parent, nullptr); }

void ProjectModel::ChangeGatherer::valueTreeRedirected (juce::ValueTree&)
{
    pending.document = true;
    triggerAsyncUpdate();
}

//==============================================================================
void ProjectModel::addListener (Listener* l)          { changes->listeners.add (l); }
void ProjectModel::removeListener (Listener* l)       { changes->listeners.remove (l); }
void ProjectModel::commitChanges()                    { changes->flush(); }
void ProjectModel::requestPublish()                   { changes->requestPublish(); }
const ProjectChange& ProjectModel::getPendingChange() const noexcept { return changes->pending; }

void ProjectModel::publishPlan()
{
    engine.getSnapshotHolder().publish (buildSnapshot (engine.getSampleRate()));
}
