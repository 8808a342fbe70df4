/*
 * Renders beat-placed notes into one mono buffer with a monophonic voice chosen by name from a
 * fixed preset table. render() drops notes with non-finite times, sorts the rest by start, and
 * sizes the buffer to the latest note end plus a release tail. It then writes each note in turn,
 * carrying the oscillator phases, the low-pass filter and the previous pitch across notes so that
 * glides and legato lines stay continuous. Overlapping tails add together, and a final gain step
 * keeps the peak at or below 0.99.
 */
#include "engine/MelodySynth.h"
#include "engine/AudioUnits.h"

#include <juce_dsp/juce_dsp.h>
#include <algorithm>
#include <cmath>

namespace
{
    // Pairs a preset name with its parameters. Table order matters: presetNames() lists in this
    // order, and voiceFor() falls back to entry 1.
    struct NamedVoice
    {
        const char* name;
        MelodySynth::Voice voice;
    };

    // Fields: cutoff, envAmount, resonance, drive, level, subLevel, detuneCents,
    // decayMs, slideMs, accent.
    const NamedVoice voiceTable[] = {
        { "piano",      { 5000.0f, 600.0f,  0.7f, 1.0f, 0.55f, 0.0f,  4.0f,  600.0, 0.0,  false } },
        { "acid",       { 300.0f,  3800.0f, 2.0f, 2.6f, 0.5f,  0.25f, 6.0f,  200.0, 45.0, true } },
        { "screamer",   { 350.0f,  5200.0f, 3.2f, 4.0f, 0.42f, 0.2f,  8.0f,  260.0, 50.0, true } },
        { "rubber",     { 240.0f,  3000.0f, 2.6f, 2.0f, 0.5f,  0.3f,  5.0f,  320.0, 60.0, true } },
        { "hoover",     { 500.0f,  4200.0f, 1.8f, 2.2f, 0.42f, 0.15f, 14.0f, 220.0, 30.0, true } },
        { "bass",       { 110.0f,  1600.0f, 1.5f, 2.6f, 0.52f, 0.4f,  0.0f,  150.0, 35.0, false } },
        { "dirty bass", { 90.0f,   1500.0f, 1.9f, 3.6f, 0.5f,  0.6f,  0.0f,  190.0, 40.0, true } },
        { "pluck",      { 700.0f,  3200.0f, 1.2f, 1.6f, 0.5f,  0.1f,  4.0f,  70.0,  0.0,  false } },
    };

    // Width in beats, on each side of a beat line, within which noteIsAccented() accepts a start.
    constexpr double accentBeatWindow = 0.06;
    // A note that starts less than this many beats after the previous sorted note ends counts as
    // legato; an overlap gives a negative gap, so it counts too.
    constexpr double legatoGapBeats = 0.08;
    constexpr double releaseSeconds = 0.25;
    constexpr double attackSeconds = 0.003;
}

MelodySynth::Voice MelodySynth::voiceFor (const juce::String& name)
{
    for (auto& v : voiceTable)
        if (name == v.name)
            return v.voice;

    // Entry 1 is the "acid" preset.
    return voiceTable[1].voice;
}

juce::StringArray MelodySynth::presetNames()
{
    juce::StringArray names;
    for (auto& v : voiceTable)
        names.add (v.name);
    return names;
}

bool MelodySynth::noteIsAccented (const SynthNote& note)
{
    // frac lies in [0, 1). A start of 2.97 gives 0.97, which is above 0.94, so it is accented;
    // 3.03 gives 0.03 and is accented; 3.5 is not. A start of -0.02 floors to -1 and gives 0.98,
    // so it is accented.
    const double frac = note.start - std::floor (note.start);
    return frac < accentBeatWindow || frac > 1.0 - accentBeatWindow;
}

double MelodySynth::midiToHz (int midi)
{
    // Equal temperament around note 69: note 57 gives 440 * 2^-1 = 220 Hz.
    return 440.0 * std::pow (2.0, (midi - 69) / 12.0);
}

juce::AudioBuffer<float> MelodySynth::render (std::vector<SynthNote> notes, double bpm,
                                              double sampleRate, const juce::String& voiceName)
{
    // Non-finite values would break the sort's ordering and the length arithmetic.
    notes.erase (std::remove_if (notes.begin(), notes.end(),
                                 [] (const SynthNote& n) { return ! std::isfinite (n.start) || ! std::isfinite (n.length); }),
                 notes.end());

    if (notes.empty() || ! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        return {};

    // A non-finite tempo is replaced by 1 bpm before any beat-to-sample conversion.
    const double tempo = std::isfinite (bpm) ? bpm : 1.0;
    const double spb = AudioUnits::samplesPerBeat (sampleRate, tempo);
    std::sort (notes.begin(), notes.end(),
               [] (const SynthNote& a, const SynthNote& b) { return a.start < b.start; });

    const Voice voice = voiceFor (voiceName);

    // The maximum end over all notes is taken, because an earlier long note can outlast the
    // last-starting one.
    double endBeats = notes.front().start + notes.front().length;
    for (auto& n : notes)
        endBeats = std::max (endBeats, n.start + n.length);

    // The release tail in samples, for example 12000 at 48000 Hz. It pads the buffer and also
    // follows every note.
    const int tail = (int) (sampleRate * releaseSeconds);
    // Longer requests can only come from damaged note data; refusing them keeps
    // the buffer size within memory and int range.
    const double wanted = endBeats * spb + tail;
    // The size is checked in double first, so an oversized or negative request is refused before
    // any conversion to int.
    if (wanted < 1.0 || wanted > AudioUnits::maxRenderSeconds * sampleRate)
        return {};
    const int total = (int) AudioUnits::beatsToSamples (endBeats, sampleRate, tempo) + tail;
    if (total < 1)
        return {};

    juce::AudioBuffer<float> out (1, total);
    out.clear();
    float* dest = out.getWritePointer (0);

    // A single one-channel filter whose state carries over from note to note.
    juce::dsp::StateVariableTPTFilter<float> filter;
    filter.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
    filter.prepare ({ sampleRate, 1, 1 });

    // At least one sample, so the attack ramp never divides by zero; 44100 Hz gives 132 samples.
    const int attack = std::max (1, (int) (sampleRate * attackSeconds));
    // The time constant of the cutoff envelope in samples: 200 ms at 44100 Hz gives 8820.
    const double decay = std::max (1.0, voice.decayMs * 0.001 * sampleRate);
    const int slideLen = std::max (1, (int) (voice.slideMs * 0.001 * sampleRate));
    // Keeps the swept cutoff below the Nyquist frequency (0.5 of the rate).
    const double maxCutoff = 0.45 * sampleRate;
    // The frequency ratio of the second saw: 6 cents gives 2^(6/1200), about 1.0035.
    const double detune = std::pow (2.0, voice.detuneCents / 1200.0);
    // The pluck is meant to be thin: no sub whatever its table says.
    const float subOn = voiceName == "pluck" ? 0.0f : 1.0f;

    // Phases and filter state run on across notes so that legato lines stay continuous.
    double p1 = 0.0, p2 = 0.0, p3 = 0.0;
    double prevFreq = midiToHz (notes.front().midi);

    for (size_t i = 0; i < notes.size(); ++i)
    {
        const auto& note = notes[i];
        const double freq = midiToHz (note.midi);
        const juce::int64 noteLen = std::max ((juce::int64) 1, AudioUnits::beatsToSamples (note.length, sampleRate, tempo));

        // The gap is measured from the end of the previous note in start order, not the previous
        // note to end.
        const bool legato = i > 0
                            && note.start - (notes[i - 1].start + notes[i - 1].length) < legatoGapBeats;
        const bool slide = legato && voice.slideMs > 0.0;

        // An accent multiplies the envelope depth by 1.5, the amplitude by 1.25 and the drive by
        // 1.2, and adds 0.8 to the resonance.
        const bool accented = voice.accent && noteIsAccented (note);
        const double envDepth = voice.envAmount * (accented ? 1.5 : 1.0);
        const float accentAmp = accented ? 1.25f : 1.0f;
        const float drive = voice.drive * (accented ? 1.2f : 1.0f);

        // Clamped to 0.5–6. For example, an accented "screamer" note gets 3.2 + 0.8 = 4.0.
        filter.setResonance (juce::jlimit (0.5f, 6.0f, voice.resonance + (accented ? 0.8f : 0.0f)));

        // A glide starts from the previous note's pitch; otherwise the note starts at its own
        // pitch.
        double curFreq = slide ? prevFreq : freq;
        const juce::int64 firstIndex = AudioUnits::beatsToSamples (note.start, sampleRate, tempo);

        // Each note writes its own body plus a full tail, and samples are added with +=, so a tail
        // rings under the notes that follow.
        for (juce::int64 k = 0; k < noteLen + tail; ++k)
        {
            const juce::int64 idx = firstIndex + k;
            // Samples before time 0 are skipped, and the loop stops at the end of the buffer.
            if (idx < 0)
                continue;
            if (idx >= total)
                break;

            // A linear glide over slideLen samples; after that, curFreq holds at freq.
            if (slide && k <= slideLen)
                curFreq = prevFreq + std::min (1.0, (double) k / slideLen) * (freq - prevFreq);

            double amp;
            // A linear ramp up over the attack, a hold until the note's length, then a linear fall
            // to 0 over the tail.
            if (k < attack)
                amp = (double) k / attack;
            else if (k < noteLen)
                amp = 1.0;
            else
                amp = std::max (0.0, 1.0 - (double) (k - noteLen) / tail);

            // A base cutoff plus an exponentially decaying amount, clamped to 40 Hz–maxCutoff. For
            // "acid" at k = 0 this is 300 + 3800 = 4100 Hz; one time constant later it is about
            // 300 + 3800 * 0.368, or roughly 1700 Hz.
            const double cutoff = juce::jlimit (40.0, maxCutoff, voice.cutoff + std::exp (-(double) k / decay) * envDepth);
            filter.setCutoffFrequency ((float) cutoff);

            // Maps a phase in [0, 1) to a saw in [-1, 1).
            const float saw1 = (float) (2.0 * p1 - 1.0);
            const float saw2 = (float) (2.0 * p2 - 1.0);
            const float square = p3 >= 0.5 ? 1.0f : -1.0f;

            p1 += curFreq / sampleRate;
            p2 += curFreq * detune / sampleRate;
            // Half the step of p1, so the square sounds an octave below the note.
            p3 += curFreq / sampleRate * 0.5;
            if (p1 >= 1.0) p1 -= 1.0;
            if (p2 >= 1.0) p2 -= 1.0;
            if (p3 >= 1.0) p3 -= 1.0;

            // The saws are mixed 0.6/0.4, and the sub is scaled by the voice's subLevel.
            const float osc = saw2 * 0.4f + saw1 * 0.6f + square * voice.subLevel * subOn;
            float y = filter.processSample (0, osc * (float) amp * accentAmp);
            // Two tanh stages: the first sets the drive, and the second rounds off whatever still
            // reaches past the first.
            y = std::tanh (y * drive);
            y = std::tanh (y * 1.15f);
            dest[idx] += y * voice.level;
        }

        prevFreq = freq;
    }

    // Gain is reduced only when the mix peaks above 0.99; quieter renders are left untouched.
    const float peak = out.getMagnitude (0, 0, total);
    if (peak > 0.99f)
    {
        out.applyGain (0.99f / peak);
        // The division can leave the peak one rounding step above the ceiling.
        juce::FloatVectorOperations::clip (dest, dest, -0.99f, 0.99f, total);
    }

    return out;
}
