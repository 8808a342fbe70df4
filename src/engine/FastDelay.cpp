/*
 * Runs a fractional delay with feedback and a dry/wet mix in place, with one ring buffer and one
 * position per channel. prepare sizes the rings and must precede process. setDelay clamps the
 * delay and splits it into whole and fractional parts, which process reads. The position moves
 * backwards, so reading at pos + delay reaches older samples.
 */
#include "engine/FastDelay.h"
#include <cmath>

void FastDelay::prepare (int numChannels, int maxDelayInSamples)
{
    // The ring has one slot more than the longest delay, and at least 4 slots.
    totalSize = juce::jmax (4, maxDelayInSamples + 1);
    lines.assign ((size_t) juce::jmax (1, numChannels), std::vector<float> ((size_t) totalSize, 0.0f));
    positions.assign (lines.size(), 0);
    // Re-clamps the stored delay to the new ring length.
    setDelay (delay);
}

void FastDelay::reset() noexcept
{
    for (auto& line : lines)
        std::fill (line.begin(), line.end(), 0.0f);
    std::fill (positions.begin(), positions.end(), 0);
}

void FastDelay::setDelay (float newDelayInSamples) noexcept
{
    delay = juce::jlimit (0.0f, (float) getMaximumDelayInSamples(), newDelayInSamples);
    delayInt = static_cast<int> (std::floor (delay));
    delayFrac = delay - (float) delayInt;
}

void FastDelay::process (float* const* channels, int numChannels, int numSamples, float feedback, float mix) noexcept
{
    const int size = totalSize;
    const int dInt = delayInt;
    const float frac = delayFrac;
    const int count = juce::jmin (numChannels, (int) lines.size());

    for (int ch = 0; ch < count; ++ch)
    {
        float* line = lines[(size_t) ch].data();
        float* data = channels[ch];
        int pos = positions[(size_t) ch];

        for (int i = 0; i < numSamples; ++i)
        {
            // A single subtraction wraps the index, because delayInt is at most size - 1 and pos
            // is below size.
            int index1 = pos + dInt;
            if (index1 >= size) index1 -= size;
            int index2 = index1 + 1;
            if (index2 >= size) index2 -= size;

            const float value1 = line[index1];
            const float value2 = line[index2];
            // A delay of 10.25 reads slots pos+10 and pos+11 and blends them 0.75 / 0.25.
            const float d = value1 + frac * (value2 - value1);

            const float x = data[i];
            line[pos] = x + d * feedback;
            // Positions count down, so a sample written at pos is read back at pos + d after d
            // more steps.
            pos = pos == 0 ? size - 1 : pos - 1;
            data[i] = x * (1.0f - mix) + d * mix;
        }

        positions[(size_t) ch] = pos;
    }
}
