#include "engine/SnapshotHolder.h"

SnapshotHolder::SnapshotHolder()
{
    slots[0] = std::make_shared<const EngineSnapshot>();
    current.store (slots[0].get(), std::memory_order_seq_cst);
}

void SnapshotHolder::publish (std::shared_ptr<const EngineSnapshot> snapshot)
{
    if (snapshot == nullptr)
        return;

    // Replacing a slot releases the plan published 16 times ago, here on the
    // message thread; the audio thread only ever holds the newest few.
    writeIndex = (writeIndex + 1) % ringSize;
    slots[(size_t) writeIndex] = std::move (snapshot);
    current.store (slots[(size_t) writeIndex].get(), std::memory_order_seq_cst);
}

std::shared_ptr<const EngineSnapshot> SnapshotHolder::getShared() const
{
    return slots[(size_t) writeIndex];
}
