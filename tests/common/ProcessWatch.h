#pragma once

#include <juce_core/juce_core.h>

// Ended (reaped, or a zombie waiting for a parent that is not us) within a
// moment: a killed process takes a little while to die.
inline bool processGone (int pid)
{
    const auto until = juce::Time::getMillisecondCounter() + 3000;
    for (;;)
    {
        const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
        if (stat.isEmpty() || stat.fromLastOccurrenceOf (")", false, false).trim().startsWithChar ('Z'))
            return true;
        if (juce::Time::getMillisecondCounter() > until)
            return false;
        juce::Thread::sleep (10);
    }
}
