/*
 * Tests the process-wide log: it keeps only the newest 500 entries, bumps a version counter on
 * every addition even when full, pads level prefixes to one width, and loses nothing when many
 * threads add at once. The fixture only grabs the shared instance, so each test compares against a
 * version read at its start rather than against zero.
 */
#include <gtest/gtest.h>
#include "base/Log.h"
#include <thread>

namespace
{
// The log is a process-wide singleton: each test measures relative to what is already there.
struct LogTest : ::testing::Test
{
    Log& log = Log::get();
};
} // namespace

// 501 additions into a 500-entry window evict entry 0, so the front is entry 1 and the back entry
// 500, while the version rises by 501.
TEST_F (LogTest, KeepsTheNewest500AndCountsEveryAddition)
{
    const auto before = log.getVersion();
    for (int i = 0; i < 501; ++i)
        log.info ("entry " + juce::String (i));

    auto all = log.snapshot();
    ASSERT_EQ ((int) all.size(), 500);
    EXPECT_EQ (all.front().text, "entry 1");
    EXPECT_EQ (all.back().text, "entry 500");
    EXPECT_EQ (log.getVersion() - before, 501);

    // A full log still changes version on every addition.
    log.warn ("one more");
    EXPECT_EQ (log.getVersion() - before, 502);
    EXPECT_EQ ((int) log.snapshot().size(), 500);
    EXPECT_EQ (log.latest().text, "one more");
    EXPECT_EQ (log.latest().level, Log::Level::Warn);
    EXPECT_GT (log.latest().timeMs, 0);
}

// Each prefix takes six characters, so the message text starts in the same column for every level.
TEST (LogFormat, PrefixesLineUpInAMonospacedFont)
{
    struct Case { Log::Level level; const char* line; };
    const Case cases[] = {
        { Log::Level::Error, "[ERR] Open failed: x" },
        { Log::Level::Warn,  "[warn] Open failed: x" },
        { Log::Level::Info,  "      Open failed: x" },
    };
    for (auto& c : cases)
        EXPECT_EQ (Log::formatLine ({ c.level, "Open failed: x", 0 }), c.line);
}

TEST_F (LogTest, ConcurrentAdditionsLoseNothing)
{
    constexpr int threads = 8, perThread = 2000;
    const auto before = log.getVersion();

    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back ([this, t] {
            for (int i = 0; i < perThread; ++i)
                log.add (Log::Level::Info, "t" + juce::String (t) + " " + juce::String (i));
        });
    for (auto& w : workers)
        w.join();

    EXPECT_EQ (log.getVersion() - before, threads * perThread);
    auto all = log.snapshot();
    ASSERT_EQ ((int) all.size(), 500);

    // Each thread's surviving lines are still in its own order.
    std::map<juce::String, int> lastSeen;
    // Each entry's thread is the token before the space and its index the number after it. With
    // 16000 additions and only 500 kept, the indices that survive from each thread must still rise
    // strictly.
    for (auto& e : all)
    {
        auto who = e.text.upToFirstOccurrenceOf (" ", false, false);
        auto n = e.text.fromFirstOccurrenceOf (" ", false, false).getIntValue();
        if (lastSeen.count (who))
            EXPECT_GT (n, lastSeen[who]);
        lastSeen[who] = n;
    }
}
