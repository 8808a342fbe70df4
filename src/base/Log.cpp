/*
 * Keeps the bounded, lock-guarded message log. add appends a timestamped entry, trims the oldest
 * beyond maxEntries, bumps a version counter and may echo the line to standard error. Readers copy
 * under the same lock, and getVersion lets a poller see whether anything changed.
 */
#include "base/Log.h"
#include <cstdio>

Log& Log::get()
{
    static Log instance;
    return instance;
}

void Log::add (Level level, const juce::String& text)
{
    const juce::ScopedLock sl (lock);
    entries.push_back ({ level, text, juce::Time::currentTimeMillis() });

    // The vector is kept at 500: erasing the front is cheap at this size and
    // keeps snapshot() a plain copy.
    if ((int) entries.size() > maxEntries)
        entries.erase (entries.begin(), entries.begin() + ((int) entries.size() - maxEntries));

    // Counts every add, even once the size stays at 500, so comparing versions still reveals new
    // entries.
    ++version;

    if (echoToStderr)
    {
        // back() is still the new entry, because trimming erases only from the front.
        auto line = formatLine (entries.back()) + "\n";
        std::fputs (line.toRawUTF8(), stderr);
    }
}

std::vector<Log::Entry> Log::snapshot() const
{
    const juce::ScopedLock sl (lock);
    return entries;
}

Log::Entry Log::latest() const
{
    const juce::ScopedLock sl (lock);
    // With nothing logged, a placeholder "Ready" entry with time 0 is returned.
    if (entries.empty())
        return { Level::Info, "Ready", 0 };
    return entries.back();
}

int Log::getVersion() const
{
    const juce::ScopedLock sl (lock);
    return version;
}

juce::String Log::prefixFor (Level level)
{
    switch (level)
    {
        case Level::Error: return "[ERR] ";
        case Level::Warn:  return "[warn] ";
        case Level::Info:  break;
    }
    // Info gets six spaces, as wide as "[ERR] ".
    return "      ";
}

juce::String Log::formatLine (const Entry& entry)
{
    return prefixFor (entry.level) + entry.text;
}

void Log::setEchoToStderr (bool shouldEcho)
{
    const juce::ScopedLock sl (lock);
    echoToStderr = shouldEcho;
}
