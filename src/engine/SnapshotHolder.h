#pragma once

#include "engine/EngineSnapshot.h"
#include "engine/Handover.h"
#include <memory>

// Publishes render plans to the audio thread without locks. The audio callback
// reads the current plan through a Reader for the whole callback; a plan that
// is replaced meanwhile is freed on the message thread only after the callback
// has let go of it (see Handover), however many plans are published meanwhile.
class SnapshotHolder
{
public:
    using Reader = Handover<EngineSnapshot>::Reader;

    // Starts with an empty plan, so a reader never gets null.
    SnapshotHolder();

    // Message thread. A null plan is ignored.
    void publish (std::shared_ptr<const EngineSnapshot> snapshot);

    // Frees replaced plans the audio thread no longer reads (message thread);
    // publish() does it too.
    void collect() { plans.collect(); }

    // The published plan, for the publishing (message) thread; never null. The
    // audio thread reads through a Reader instead.
    const EngineSnapshot* get() const noexcept { return plans.getPublished(); }

    // The shared owner of the current plan (message thread), e.g. for export.
    std::shared_ptr<const EngineSnapshot> getShared() const { return plans.getShared(); }

    // Replaced plans still waiting to be freed.
    size_t numRetired() const noexcept { return plans.numRetired(); }

    // Plans published since construction (the initial empty one not counted).
    int getNumPublished() const noexcept { return numPublished; }

    // For the audio thread: one read at a time, for the length of one callback.
    Handover<EngineSnapshot>& handover() noexcept { return plans; }

private:
    Handover<EngineSnapshot> plans;
    int numPublished = 0;

    JUCE_DECLARE_NON_COPYABLE (SnapshotHolder)
};
