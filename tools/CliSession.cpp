/*
 * Wires the session and waits for its asynchronous work. The constructor routes the assistant's
 * clip tools to the melody service. hasBackgroundWork polls the sidecar, the sample analyser and
 * the warp cache. waitForBackgroundWork pumps the message loop in 20 ms slices until three quiet
 * rounds in a row or the deadline.
 */
#include "CliSession.h"
#include <juce_events/juce_events.h>

CliSession::CliSession()
{
    // Plans reach the sidecar-backed clip tools through the melody service.
    assistant.clipTools.extractMelody = [this] (int clipId) { melodyTools.extractMelody (clipId); };
    assistant.clipTools.trimToVocal = [this] (int clipId) { melodyTools.trimClipToVocal (clipId); };
    assistant.clipTools.splitAtVocal = [this] (int clipId) { melodyTools.splitClipAtVocal (clipId); };
    assistant.clipTools.transcribe = [this] (int clipId) { melodyTools.transcribeClip (clipId); };
    assistant.clipTools.spreadVocalToLanes = [this] (int clipId, int lanes) { melodyTools.spreadVocalToLanes (clipId, lanes); };
}

bool CliSession::hasBackgroundWork()
{
    return sidecar.pendingRequests() > 0 || sampleAnalyser.pendingAnalyses() > 0
        || model.getWarpCache().getNumRunning() > 0;
}

bool CliSession::waitForBackgroundWork (double seconds, std::function<bool()> working)
{
    // The deadline is on the high-resolution millisecond counter, e.g. 120 s adds 120000 ms.
    const double deadline = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    auto* mm = juce::MessageManager::getInstance();
    int quietRounds = 0;

    for (;;)
    {
        mm->runDispatchLoopUntil (20);
        const bool busy = (working && working()) || hasBackgroundWork();
        // Any busy round resets the count, so work that starts again delays the return.
        quietRounds = busy ? 0 : quietRounds + 1;
        if (quietRounds >= 3)
            return true;
        if (juce::Time::getMillisecondCounterHiRes() >= deadline)
            return false;
    }
}
