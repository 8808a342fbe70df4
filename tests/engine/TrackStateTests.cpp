// A track's processing state (EQ, effect tails, gain and pan smoothers) stays
// with the track while plans change around it.
#include "engine/AudioEngine.h"
#include "engine/rt/SineAmongBusyTracks.h"
#include <gtest/gtest.h>
#include <cmath>

namespace
{
    constexpr double rate = 44100.0;
    constexpr int block = 256;
    constexpr int blocksBetweenEdits = 40;   // about 0.23 s: inside the disturbance an edit used to cause
    constexpr int firstEditBlock = 60;

    int numBlocks() { return firstEditBlock + blocksBetweenEdits * ((int) SineAmongBusyTracks::edits().size() + 1); }

    // Renders the initial plan, applying the edits between blocks when asked.
    juce::AudioBuffer<float> render (bool withEdits)
    {
        AudioEngine engine (false);
        engine.prepare (rate, block);
        engine.getSnapshotHolder().publish (SineAmongBusyTracks::plan (SineAmongBusyTracks::initialOrder(), rate));
        engine.play();

        const auto& edits = SineAmongBusyTracks::edits();
        juce::AudioBuffer<float> all (2, numBlocks() * block), out (2, block);
        for (int b = 0; b < numBlocks(); ++b)
        {
            const int e = (b - firstEditBlock) / blocksBetweenEdits;
            if (withEdits && b >= firstEditBlock && (b - firstEditBlock) % blocksBetweenEdits == 0 && e < (int) edits.size())
                engine.getSnapshotHolder().publish (SineAmongBusyTracks::plan (edits[(size_t) e].order, rate));

            engine.renderBlock (out.getArrayOfWritePointers(), 2, block);
            for (int ch = 0; ch < 2; ++ch)
                all.copyFrom (ch, b * block, out, ch, 0, block);
        }
        return all;
    }

    float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int ch, int from, int to)
    {
        float worst = 0.0f;
        for (int i = from; i < to; ++i)
            worst = std::max (worst, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
        return worst;
    }
}

// The left channel is the sine track alone: through every edit it nulls against
// a render in which nothing was edited, while the right channel shows the edits
// really happened.
TEST (TrackState, SineTrackNullsAgainstAnUneditedRenderWhileTracksAroundItChange)
{
    const auto edited = render (true);
    const auto untouched = render (false);

    EXPECT_GT (untouched.getMagnitude (0, 0, untouched.getNumSamples()), 0.2f) << "the sine plays";

    const auto& edits = SineAmongBusyTracks::edits();
    for (size_t e = 0; e <= edits.size(); ++e)
    {
        const int from = e == 0 ? 0 : (firstEditBlock + blocksBetweenEdits * (int) (e - 1)) * block;
        const int to = (firstEditBlock + blocksBetweenEdits * (int) e) * block;
        const char* after = e == 0 ? "before any edit" : edits[e - 1].name;
        EXPECT_LT (largestDifference (edited, untouched, 0, from, to), 1.0e-6f) << "sine track, after: " << after;
    }

    // The busy tracks on the right did change: a track came and another went.
    const int lastEdit = (firstEditBlock + blocksBetweenEdits * ((int) edits.size() - 1)) * block;
    EXPECT_GT (largestDifference (edited, untouched, 1, lastEdit, edited.getNumSamples()), 0.05f);
}
