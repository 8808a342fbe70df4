#pragma once

#include <functional>
#include <system_error>
#include <thread>

// Starts a job on a detached thread of its own. juce::Thread::launch lets a job
// that ends quickly delete its thread object while the launching call still
// holds that object's lock; a plain detached thread has no such window.
// Returns false when no thread could be started (the job then never runs).
inline bool launchBackgroundTask (std::function<void()> job)
{
    try
    {
        std::thread (std::move (job)).detach();
        return true;
    }
    catch (const std::system_error&)
    {
        return false;
    }
}
