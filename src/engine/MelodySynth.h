#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <vector>

// One note for the synth, placed in beats from the start of the rendered buffer.
struct SynthNote
{
    int midi = 60;          // 69 = A 440 Hz
    double start = 0.0;     // beats
    double length = 1.0;    // beats
};

// An offline acid-style monophonic synth: two saws (one detuned), a square sub
// an octave down, a resonant low-pass with a decaying envelope, glide between
// touching notes, accents on the beat and two stages of soft clipping.
// Renders on whatever thread calls it (never the audio thread: it allocates).
class MelodySynth
{
public:
    struct Voice
    {
        float cutoff = 300.0f;       // Hz
        float envAmount = 3800.0f;   // Hz added at note start
        float resonance = 2.0f;
        float drive = 2.6f;
        float level = 0.5f;
        float subLevel = 0.25f;
        float detuneCents = 6.0f;
        double decayMs = 200.0;
        double slideMs = 45.0;       // 0 = no glide
        bool accent = true;
    };

    // A mono buffer holding every note plus a 250 ms release tail; empty when
    // there is nothing to render.
    static juce::AudioBuffer<float> render (std::vector<SynthNote> notes, double bpm,
                                            double sampleRate, const juce::String& voiceName);

    // Unknown names get the "acid" voice.
    static Voice voiceFor (const juce::String& name);
    static juce::StringArray presetNames();

    // Notes starting within 0.06 beat of a beat line are accented.
    static bool noteIsAccented (const SynthNote& note);

    static double midiToHz (int midi);

private:
    MelodySynth() = delete;
};
