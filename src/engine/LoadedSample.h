#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <vector>

// One decoded sample: audio at `sampleRate` plus a 2000-bin overview for drawing.
// Shared by reference count between the store, snapshots, warp renders and views;
// never changed after it has been handed out, so any thread may read it.
class LoadedSample : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<LoadedSample>;

    static constexpr int numPeakBins = 2000;

    int id = 0;
    juce::String name;
    juce::String path;
    juce::AudioBuffer<float> buffer;
    double sampleRate = 44100.0;
    std::vector<float> peakMin;
    std::vector<float> peakMax;

    // Set when `buffer` refers to the audio of another sample decoded from the
    // same file: keeps that audio alive for as long as this one is.
    juce::ReferenceCountedObjectPtr<LoadedSample> sharedAudio;

    int getNumSamples() const noexcept  { return buffer.getNumSamples(); }
    int getNumChannels() const noexcept { return buffer.getNumChannels(); }
    double getLengthSeconds() const noexcept;

    // (Re)computes the overview of the mono mix from `buffer`.
    void buildPeaks();
};
