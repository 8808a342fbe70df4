#pragma once

#include <juce_core/juce_core.h>
#include <vector>

// The application's single message log: one-line outcomes and failures that the
// status bar shows. Bounded to the newest 500 entries. Every member may be
// called from any thread; copies are returned, never references into the list.
class Log
{
public:
    enum class Level { Info = 0, Warn = 1, Error = 2 };

    struct Entry
    {
        Level level = Level::Info;
        juce::String text;
        juce::int64 timeMs = 0;
    };

    static constexpr int maxEntries = 500;

    static Log& get();

    void info (const juce::String& text)  { add (Level::Info, text); }
    void warn (const juce::String& text)  { add (Level::Warn, text); }
    void error (const juce::String& text) { add (Level::Error, text); }
    void add (Level level, const juce::String& text);

    std::vector<Entry> snapshot() const;
    Entry latest() const;
    int getVersion() const;

    // One display line: the level prefix, then the text.
    static juce::String prefixFor (Level level);
    static juce::String formatLine (const Entry& entry);

    // Command-line tools mirror every added line to standard error.
    void setEchoToStderr (bool shouldEcho);

private:
    Log() = default;

    mutable juce::CriticalSection lock;
    std::vector<Entry> entries;
    int version = 0;
    bool echoToStderr = false;

    JUCE_DECLARE_NON_COPYABLE (Log)
};
