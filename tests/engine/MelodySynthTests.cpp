#include <gtest/gtest.h>
#include "engine/MelodySynth.h"
#include "common/TestAudio.h"

#include <cmath>

namespace
{
    constexpr double sr = 44100.0;

    // Pitch by autocorrelation: the first lag whose normalised correlation comes
    // close to the best one, refined by a parabola. "Close" is loose enough that a
    // quiet sub-octave (which makes twice the period score best) does not win.
    double autocorrelationHz (const float* x, int len, double sampleRate, double minHz, double maxHz)
    {
        const int minLag = (int) (sampleRate / maxHz);
        const int maxLag = (int) (sampleRate / minHz);
        std::vector<double> r ((size_t) maxLag + 2, 0.0);
        double best = 0.0;

        for (int lag = minLag - 1; lag <= maxLag + 1; ++lag)
        {
            double acc = 0.0, e1 = 0.0, e2 = 0.0;
            for (int i = 0; i + lag < len; ++i)
            {
                acc += (double) x[i] * x[i + lag];
                e1 += (double) x[i] * x[i];
                e2 += (double) x[i + lag] * x[i + lag];
            }
            r[(size_t) lag] = acc / std::sqrt (std::max (1e-12, e1 * e2));
            if (lag >= minLag && lag <= maxLag)
                best = std::max (best, r[(size_t) lag]);
        }

        for (int lag = minLag; lag <= maxLag; ++lag)
        {
            const double a = r[(size_t) lag - 1], b = r[(size_t) lag], c = r[(size_t) lag + 1];
            if (b >= 0.75 * best && b >= a && b >= c)
            {
                const double denom = a - 2.0 * b + c;
                const double shift = std::abs (denom) > 1e-12 ? 0.5 * (a - c) / denom : 0.0;
                return sampleRate / (lag + shift);
            }
        }
        return 0.0;
    }

    double rms (const float* x, int len)
    {
        double acc = 0.0;
        for (int i = 0; i < len; ++i)
            acc += (double) x[i] * x[i];
        return std::sqrt (acc / std::max (1, len));
    }
}

using TestAudio::sameAudio;

TEST (MelodySynth, LengthIsNotesPlusReleaseTailAndEmptyInputGivesNothing)
{
    struct Case { std::vector<SynthNote> notes; double bpm; double rate; int expected; };
    const Case cases[] = {
        { { { 60, 0.0, 1.0 } }, 120.0, sr, 22050 + 11025 },
        { { { 60, 2.0, 2.0 }, { 62, 0.0, 1.0 } }, 120.0, sr, 88200 + 11025 },   // end is the latest note end
        { { { 60, 0.0, 1.0 } }, 60.0, 48000.0, 48000 + 12000 },
        { { { 60, 0.0, 1.0 } }, 0.0, sr, 44100 * 60 + 11025 },                   // bpm 0 counts as 1
        { {}, 120.0, sr, 0 },
        { { { 60, std::nan (""), 1.0 }, { 60, 0.0, 1.0 } }, 120.0, sr, 33075 },   // a broken note is dropped
        { { { 60, 0.0, 1.0e12 } }, 120.0, sr, 0 },                                // absurd length: refused, not overflowed
        { { { 60, 0.0, 1.0 } }, 120.0, 0.0, 0 },
    };

    for (const auto& c : cases)
    {
        auto out = MelodySynth::render (c.notes, c.bpm, c.rate, "acid");
        EXPECT_EQ (out.getNumSamples(), c.expected) << "bpm " << c.bpm << " rate " << c.rate;
        if (c.expected > 0)
            EXPECT_EQ (out.getNumChannels(), 1);
    }
}

TEST (MelodySynth, VoiceTableAndUnknownNamesFallBackToAcid)
{
    const auto names = MelodySynth::presetNames();
    ASSERT_EQ (names.size(), 8);
    EXPECT_EQ (names.joinIntoString (","), "piano,acid,screamer,rubber,hoover,bass,dirty bass,pluck");

    EXPECT_FLOAT_EQ (MelodySynth::voiceFor ("dirty bass").subLevel, 0.6f);
    EXPECT_FLOAT_EQ (MelodySynth::voiceFor ("hoover").detuneCents, 14.0f);
    EXPECT_DOUBLE_EQ (MelodySynth::voiceFor ("pluck").decayMs, 70.0);
    EXPECT_FALSE (MelodySynth::voiceFor ("piano").accent);
    EXPECT_DOUBLE_EQ (MelodySynth::voiceFor ("piano").slideMs, 0.0);

    const auto acid = MelodySynth::voiceFor ("acid");
    const auto unknown = MelodySynth::voiceFor ("no such voice");
    EXPECT_FLOAT_EQ (unknown.cutoff, acid.cutoff);
    EXPECT_FLOAT_EQ (unknown.envAmount, acid.envAmount);
    EXPECT_DOUBLE_EQ (unknown.slideMs, acid.slideMs);

    const std::vector<SynthNote> notes { { 48, 0.0, 0.5 }, { 55, 0.5, 0.5 } };
    EXPECT_TRUE (sameAudio (MelodySynth::render (notes, 128.0, sr, "no such voice"),
                            MelodySynth::render (notes, 128.0, sr, "acid")));
    EXPECT_FALSE (sameAudio (MelodySynth::render (notes, 128.0, sr, "rubber"),
                             MelodySynth::render (notes, 128.0, sr, "acid")));
}

TEST (MelodySynth, RenderedNoteHasTheMidiPitch)
{
    struct Case { const char* voice; int midi; double hz; };
    const Case cases[] = {
        { "pluck", 57, 220.0 },
        { "pluck", 45, 110.0 },
        { "piano", 69, 440.0 },
        { "piano", 64, 329.63 },
    };

    for (const auto& c : cases)
    {
        auto out = MelodySynth::render ({ { c.midi, 0.0, 4.0 } }, 120.0, sr, c.voice);
        // A stretch well after the filter envelope has settled, before the release.
        const int from = (int) (0.5 * sr), len = (int) (0.3 * sr);
        ASSERT_GT (out.getNumSamples(), from + len);
        const double hz = autocorrelationHz (out.getReadPointer (0) + from, len, sr, 60.0, 1000.0);
        EXPECT_NEAR (hz, c.hz, c.hz * 0.01) << c.voice << " midi " << c.midi;
    }
}

TEST (MelodySynth, TouchingNotesGlideOnlyWithVoicesThatHaveSlideTime)
{
    // Second note alone = (both notes) - (first note only): the first note renders
    // identically in both because the synth state only runs forwards.
    // Starts off the beat so that no accent differs between the cases.
    auto secondNoteOnly = [] (const char* voice, double secondStart)
    {
        const SynthNote first { 81, 0.25, 1.0 };            // 880 Hz
        const SynthNote second { 57, secondStart, 1.0 };    // 220 Hz
        auto both = MelodySynth::render ({ first, second }, 120.0, sr, voice);
        auto alone = MelodySynth::render ({ first }, 120.0, sr, voice);
        EXPECT_LT (both.getMagnitude (0, 0, both.getNumSamples()), 0.99f) << "limiter would spoil the difference";
        for (int i = 0; i < alone.getNumSamples(); ++i)
            both.addSample (0, i, -alone.getSample (0, i));
        return both;
    };

    // 10 ms windows: one at the very start of the second note (inside the 30 ms
    // glide of "hoover"), one 200 ms later when any glide is over. The search
    // stops above the 110 Hz sub-oscillator.
    auto startAndSteadyHz = [] (const juce::AudioBuffer<float>& diff, double startBeat)
    {
        const int s = (int) (startBeat * sr * 0.5), win = (int) (0.01 * sr);
        const float* x = diff.getReadPointer (0);
        return std::make_pair (autocorrelationHz (x + s, win, sr, 150.0, 1500.0),
                               autocorrelationHz (x + s + (int) (0.2 * sr), win, sr, 150.0, 1500.0));
    };

    {   // touching: starts near the previous pitch and slides down
        auto [startHz, steadyHz] = startAndSteadyHz (secondNoteOnly ("hoover", 1.25), 1.25);
        EXPECT_NEAR (steadyHz, 220.0, 10.0);
        EXPECT_GT (startHz, 1.5 * steadyHz);
    }
    {   // a 0.1 beat gap is not legato: starts at pitch
        auto [startHz, steadyHz] = startAndSteadyHz (secondNoteOnly ("hoover", 1.35), 1.35);
        EXPECT_NEAR (steadyHz, 220.0, 10.0);
        EXPECT_NEAR (startHz, 220.0, 20.0);
    }
    {   // "piano" has no slide time: no glide even when touching
        auto [startHz, steadyHz] = startAndSteadyHz (secondNoteOnly ("piano", 1.25), 1.25);
        EXPECT_NEAR (steadyHz, 220.0, 10.0);
        EXPECT_NEAR (startHz, 220.0, 20.0);
    }
}

TEST (MelodySynth, AccentsOnlyNearBeatLines)
{
    struct Case { double start; bool accented; };
    const Case cases[] = { { 0.0, true }, { 1.03, true }, { 2.97, true }, { 1.5, false },
                           { 1.06, false }, { 1.94, false }, { 3.059, true } };
    for (const auto& c : cases)
        EXPECT_EQ (MelodySynth::noteIsAccented ({ 60, c.start, 1.0 }), c.accented) << c.start;

    // Same note on and off the beat. Phases and the filter start fresh in each
    // render, so without accents the note's samples are identical wherever it starts.
    auto noteAt = [] (const char* voice, double start)
    {
        auto out = MelodySynth::render ({ { 48, start, 1.0 } }, 120.0, sr, voice);
        const int from = (int) (start * sr * 0.5);
        juce::AudioBuffer<float> note (1, (int) (0.6 * sr));
        note.copyFrom (0, 0, out, 0, from, note.getNumSamples());
        return note;
    };

    EXPECT_TRUE (sameAudio (noteAt ("piano", 1.0), noteAt ("piano", 1.5)));

    auto onBeat = noteAt ("acid", 1.0), offBeat = noteAt ("acid", 1.5);
    EXPECT_FALSE (sameAudio (onBeat, offBeat));
    const int attackPart = (int) (0.1 * sr);
    EXPECT_GT (rms (onBeat.getReadPointer (0), attackPart), 1.05 * rms (offBeat.getReadPointer (0), attackPart));
}

TEST (MelodySynth, PeakIsLimitedTo099)
{
    std::vector<SynthNote> chord;
    for (int m = 36; m < 60; m += 3)
        chord.push_back ({ m, 0.0, 2.0 });

    for (auto voice : { "dirty bass", "screamer", "piano" })
    {
        auto out = MelodySynth::render (chord, 130.0, sr, voice);
        const float peak = out.getMagnitude (0, 0, out.getNumSamples());
        EXPECT_LE (peak, 0.99f) << voice;
        EXPECT_NEAR (peak, 0.99f, 1e-4f) << voice << ": eight stacked notes exceed the limit before scaling";
    }

    // A single quiet note is left alone, not normalised upwards.
    auto single = MelodySynth::render ({ { 60, 0.0, 1.0 } }, 120.0, sr, "piano");
    EXPECT_LT (single.getMagnitude (0, 0, single.getNumSamples()), 0.9f);
}

TEST (MelodySynth, NotesOutOfOrderRenderAsSorted)
{
    const std::vector<SynthNote> sorted { { 45, 0.0, 0.5 }, { 52, 0.5, 0.5 }, { 57, 1.0, 1.0 } };
    const std::vector<SynthNote> shuffled { sorted[2], sorted[0], sorted[1] };
    EXPECT_TRUE (sameAudio (MelodySynth::render (sorted, 125.0, sr, "acid"),
                            MelodySynth::render (shuffled, 125.0, sr, "acid")));
}
