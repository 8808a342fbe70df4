#include "engine/SnapshotHolder.h"

SnapshotHolder::SnapshotHolder()
{
    plans.publish (std::make_shared<const EngineSnapshot>());
}

void SnapshotHolder::publish (std::shared_ptr<const EngineSnapshot> snapshot)
{
    if (snapshot == nullptr)
        return;

    plans.publish (std::move (snapshot));
    ++numPublished;
}
