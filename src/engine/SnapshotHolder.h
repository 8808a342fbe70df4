#pragma once

#include "engine/EngineSnapshot.h"
#include <array>
#include <atomic>
#include <memory>

// Publishes render plans to the audio thread without locks. The 16 most recent
// snapshots stay alive in a ring, so the audio thread, which uses the pointer it
// loaded for one callback only, never sees a freed plan and never frees one.
class SnapshotHolder
{
public:
    static constexpr int ringSize = 16;

    SnapshotHolder();

    // Message thread only.
    void publish (std::shared_ptr<const EngineSnapshot> snapshot);

    // Any thread (the audio callback); never null.
    const EngineSnapshot* get() const noexcept { return current.load (std::memory_order_seq_cst); }

    // The shared owner of the current plan (message thread), e.g. for export.
    std::shared_ptr<const EngineSnapshot> getShared() const;

private:
    std::array<std::shared_ptr<const EngineSnapshot>, ringSize> slots;
    int writeIndex = 0;
    std::atomic<const EngineSnapshot*> current { nullptr };

    JUCE_DECLARE_NON_COPYABLE (SnapshotHolder)
};
