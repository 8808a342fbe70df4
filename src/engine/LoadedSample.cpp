/*
 * Computes a sample's length in seconds and fills the min/max overview of its mono mix, one pair
 * of values per bin, for views to draw instead of the full audio.
 */
#include "engine/LoadedSample.h"

double LoadedSample::getLengthSeconds() const noexcept
{
    // A rate that is not positive gives 0 rather than a division by it.
    return sampleRate > 0.0 ? (double) buffer.getNumSamples() / sampleRate : 0.0;
}

void LoadedSample::buildPeaks()
{
    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    // An empty buffer returns here and leaves any earlier peak vectors as they were.
    if (numSamples <= 0 || numChannels <= 0)
        return;

    peakMin.assign ((size_t) numPeakBins, 0.0f);
    peakMax.assign ((size_t) numPeakBins, 0.0f);

    // Bins have fractional widths: 5000 samples give 2.5 per bin, so bin 1 covers samples 2 to 4.
    // With fewer samples than bins, some bins cover no sample.
    const double samplesPerBin = numSamples / (double) numPeakBins;
    const float channelScale = 1.0f / (float) numChannels;

    for (int bin = 0; bin < numPeakBins; ++bin)
    {
        const int start = (int) (bin * samplesPerBin);
        const int end = juce::jmin (numSamples, (int) ((bin + 1) * samplesPerBin));
        // Starting at zero makes every bin's range include zero, so a bin with no samples stays
        // flat at 0.
        float lo = 0.0f, hi = 0.0f;

        for (int i = start; i < end; ++i)
        {
            float sum = 0.0f;
            for (int ch = 0; ch < numChannels; ++ch)
                sum += buffer.getSample (ch, i);
            const float mono = sum * channelScale;
            lo = juce::jmin (lo, mono);
            hi = juce::jmax (hi, mono);
        }

        peakMin[(size_t) bin] = lo;
        peakMax[(size_t) bin] = hi;
    }
}
