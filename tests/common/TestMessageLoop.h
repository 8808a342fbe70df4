#pragma once

#include <juce_events/juce_events.h>
#include <functional>

// Waiting for replies posted to the message thread (the test thread runs it).
namespace TestMessageLoop
{
    // Pumps the message loop until the condition holds or maxMs have passed; the
    // bound only keeps a broken reply path from hanging the run.
    inline bool pumpUntil (const std::function<bool()>& done, int maxMs = 60000, int stepMs = 20)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) maxMs;
        while (! done())
        {
            if (juce::Time::getMillisecondCounter() > deadline)
                return false;
            juce::MessageManager::getInstance()->runDispatchLoopUntil (stepMs);
        }
        return true;
    }
} // namespace TestMessageLoop
