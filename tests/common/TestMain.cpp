#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <cstdlib>

// One JUCE initialiser for the whole run: the message manager exists on the
// main thread, so tests can post to it and pump it.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // Imports start a sample analysis whenever a sidecar script is found, and the
    // checkout walk finds the real one next to the build folder. Tests that want
    // the real sidecar name it themselves; the rest stay hermetic.
    ::setenv ("PLINTHMOOR_BRAIN", "/nonexistent/tessik-tests/brain.py", 0);
    juce::ScopedJuceInitialiser_GUI juceInit;
    return RUN_ALL_TESTS();
}
