// One instance per user: a second launch hands its files to the first.
#include <gtest/gtest.h>
#include "app/InstanceLink.h"
#include "common/TestMessageLoop.h"
#include "common/UniqueTempFolder.h"

TEST (InstanceLink, ASecondLaunchHandsItsFilesToTheFirst)
{
    const auto folder = makeUniqueTempFolder ("tessik-instance");
    juce::StringArray received;

    {
        InstanceLink first (folder);
        ASSERT_TRUE (first.becomePrimary ([&] (const juce::String& m) { received.add (m); }));

        InstanceLink second (folder);
        EXPECT_FALSE (second.becomePrimary ({})) << "the folder is taken";
        ASSERT_TRUE (second.handOver ({ juce::File ("/music/a song.tessik"), juce::File ("/music/b.tessik") }));
        ASSERT_TRUE (second.handOver ({}));
        ASSERT_TRUE (TestMessageLoop::pumpUntil ([&] { return received.size() >= 3; }, 5000));
        EXPECT_EQ (received, juce::StringArray ({ "/music/a song.tessik", "/music/b.tessik", "" }));
    }

    // The first one is gone: its lock with it, and nobody listens any more.
    InstanceLink later (folder);
    EXPECT_FALSE (later.handOver ({ juce::File ("/music/c.tessik") }));
    EXPECT_TRUE (later.becomePrimary ({})) << "a crashed or closed instance leaves the folder free";
    folder.deleteRecursively();
}
