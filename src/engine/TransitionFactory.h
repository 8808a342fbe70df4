#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// Renders the transition effects the techno tools drop onto the timeline
// (riser, impact, sweep, downlifter) as stereo buffers with identical channels.
// Every render is seeded, so the same request always gives the same audio.
// Offline: called on the message thread, allocates freely.
class TransitionFactory
{
public:
    // Values match the model's TransitionType: 0 riser, 1 impact, 2 sweep, 3 downlifter.
    static juce::AudioBuffer<float> render (int type, double bpm, double sampleRate, double bars);

    static void renderRiser (juce::AudioBuffer<float>& buffer, double sampleRate,
                             juce::Random& random, bool down);
    static void renderSweep (juce::AudioBuffer<float>& buffer, double sampleRate);
    static void renderImpact (juce::AudioBuffer<float>& buffer, double sampleRate, juce::Random& random);

    // Short linear fades so that noise transitions never click at their edges.
    static void applyEdgeFades (juce::AudioBuffer<float>& buffer, double sampleRate);

    static constexpr double maxImpactSeconds = 0.9;

private:
    TransitionFactory() = delete;
};
