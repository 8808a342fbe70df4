#include <benchmark/benchmark.h>
#include "base/Log.h"

// Adding to a full log: the bounded list must stay cheap for background threads.
static void BM_LogAddWhenFull (benchmark::State& state)
{
    auto& log = Log::get();
    for (int i = 0; i < Log::maxEntries; ++i)
        log.info ("warm " + juce::String (i));

    for (auto _ : state)
        log.info ("Imported kick_128bpm");

    state.SetItemsProcessed (state.iterations());
}
BENCHMARK (BM_LogAddWhenFull);
