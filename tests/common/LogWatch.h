/*
 * Finds log lines added after construction by comparing the log's version counter with the one
 * captured then, and taking that many entries from the end of a fresh snapshot. Every query helper
 * scans that slice through one loop.
 */
#pragma once

#include "base/Log.h"
#include <vector>

// Log lines added since construction, oldest first.
class LogWatch
{
public:
    LogWatch() : startVersion (Log::get().getVersion()) {}

    std::vector<Log::Entry> entries() const
    {
        auto all = Log::get().snapshot();
        // The version difference counts the new lines, clamped to the snapshot: started at 10, now
        // 13, with only 2 entries held, gives both; a negative difference gives none.
        const int added = juce::jlimit (0, (int) all.size(), Log::get().getVersion() - startVersion);
        return std::vector<Log::Entry> (all.end() - added, all.end());
    }

    bool has (Log::Level level, const juce::String& text) const
    {
        return any ([&] (const Log::Entry& e) { return e.level == level && e.text == text; });
    }

    bool hasPrefix (Log::Level level, const juce::String& prefix) const
    {
        return any ([&] (const Log::Entry& e) { return e.level == level && e.text.startsWith (prefix); });
    }

    bool anyContains (const juce::String& text) const
    {
        return any ([&] (const Log::Entry& e) { return e.text.contains (text); });
    }

    juce::String dump() const
    {
        juce::String s;
        for (auto& e : entries())
            s << Log::formatLine (e) << "\n";
        return s;
    }

private:
    template <typename Predicate>
    bool any (Predicate&& matches) const
    {
        for (auto& e : entries())
            if (matches (e))
                return true;
        return false;
    }

    int startVersion;
};
