/*
 * Builds a heavy synthetic plan by filling the EngineSnapshot structs directly, with no engine or
 * project code involved. makeLoop renders one decaying sine buffer and its peaks, and make shares
 * that sample across each track's four clips. It then sets crossfades wherever neighbouring clips
 * overlap and adds strip settings, effects and automation lanes, plus a master EQ band and
 * compressor. All positions are in sample frames at a fixed 128 bpm for the given rate.
 */
#pragma once

#include "engine/EngineSnapshot.h"
#include <cmath>
#include <memory>

// A heavy render plan built straight from the structs: every track has four
// overlapping looped clips (one reversed, one with a source segment), fades, a
// non-flat EQ, all four effects, and gain, pan and EQ automation. Shared by the
// real-time allocation test and the benchmarks.
namespace BusySnapshot
{
    inline LoadedSample::Ptr makeLoop (int id, int frames, int channels, double freq)
    {
        LoadedSample::Ptr s = new LoadedSample();
        s->id = id;
        s->name = "loop" + juce::String (id);
        s->buffer.setSize (channels, frames);
        // Each channel is offset by 7 samples so channels differ, and the sine phase assumes 44100
        // Hz whatever the plan's rate; the last factor ramps from 1 toward 0 every 11025 frames,
        // so i=11024 is near silent and i=11025 jumps back to full.
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < frames; ++i)
                s->buffer.setSample (ch, i, 0.2f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * freq * (i + ch * 7) / 44100.0)
                                              * (1.0f - (float) (i % 11025) / 11025.0f));
        // Peaks are built only after the buffer is fully written, so they match its final
        // contents.
        s->buildPeaks();
        return s;
    }

    inline std::shared_ptr<EngineSnapshot> make (int numTracks, double sampleRate = 44100.0, bool withAutomationOnEq = true)
    {
        // At 44100 Hz this gives 20671.875 frames per beat, so beats(4.0) = llround(82687.5) =
        // 82688.
        const double spb = sampleRate * 60.0 / 128.0;   // 128 bpm
        const auto beats = [spb] (double b) { return (juce::int64) std::llround (b * spb); };

        auto snap = std::make_shared<EngineSnapshot>();
        for (int t = 0; t < numTracks; ++t)
        {
            SnapshotTrack track;
            track.trackId = t + 1;
            // Channel count alternates between 1 and 2, and frequency cycles through 55 to 385 Hz
            // every 7 tracks.
            const auto sample = makeLoop (t + 1, (int) beats (4.0), 1 + (t % 2), 55.0 * (1 + t % 7));

            for (int c = 0; c < 4; ++c)
            {
                ScheduledClip clip;
                clip.sample = sample;
                clip.start = beats (c * 14.0);
                clip.length = beats (16.0);          // overlaps the next clip by 2 beats
                clip.gain = 0.8f;
                clip.loop = true;
                clip.reverse = (c == 1);
                clip.srcOffset = c == 2 ? beats (1.0) : 0;
                clip.srcLen = c == 2 ? beats (2.0) : 0;
                clip.fadeIn = beats (0.25);
                clip.fadeOut = beats (0.5);
                track.clips.push_back (clip);
            }
            for (size_t c = 0; c + 1 < track.clips.size(); ++c)
            {
                auto& a = track.clips[c];
                auto& b = track.clips[c + 1];
                // Example at 44100 Hz for clips 0 and 1: 0 + 330750 - 289406 = 41344 frames of
                // overlap.
                const auto overlap = a.start + a.length - b.start;
                if (overlap > 0)
                {
                    // The crossfade is clamped to both clip lengths, and max keeps any longer
                    // crossfade already set on that clip.
                    const auto x = std::min ({ overlap, a.length, b.length });
                    a.xfadeOut = std::max (a.xfadeOut, x);
                    b.xfadeIn = std::max (b.xfadeIn, x);
                }
            }

            auto& strip = track.strip;
            strip.gain = 0.7f;
            // Pan steps through -0.6, -0.3, 0, 0.3, 0.6 across each five tracks.
            strip.pan = (float) ((t % 5) - 2) * 0.3f;
            strip.low = { 3.0f, 100.0f, 0.7f };
            strip.mid = { -4.0f, 900.0f + (float) t, 1.2f };
            strip.high = { 2.0f, 9000.0f, 0.7f };
            strip.fx = { { FxSpec::filter, false, 4000.0f, 0.8f, 0.0f, 0 },
                         { FxSpec::delay, false, 375.0f, 0.4f, 0.3f, 0 },
                         { FxSpec::reverb, false, 0.6f, 0.4f, 0.25f, 0 },
                         { FxSpec::comp, false, -18.0f, 4.0f, 3.0f, 0 } };

            AutoLane gainLane { 0, { { 0, 0.2f }, { beats (8.0), 1.0f }, { beats (32.0), 0.5f }, { beats (64.0), 1.2f } } };
            AutoLane panLane { 1, { { 0, -1.0f }, { beats (16.0), 1.0f }, { beats (48.0), -0.5f } } };
            track.lanes = { gainLane, panLane };
            // Lanes 2 to 4 are added only when withAutomationOnEq is set.
            if (withAutomationOnEq)
            {
                track.lanes.push_back ({ 2, { { 0, -6.0f }, { beats (32.0), 6.0f } } });
                track.lanes.push_back ({ 3, { { 0, 0.0f }, { beats (16.0), -9.0f }, { beats (40.0), 4.0f } } });
                track.lanes.push_back ({ 4, { { 0, 5.0f }, { beats (64.0), -5.0f } } });
            }
            snap->tracks.push_back (std::move (track));
        }

        snap->master.low = { 1.0f, 80.0f, 0.7f };
        snap->master.fx = { { FxSpec::comp, false, -10.0f, 2.0f, 1.0f, 0 } };
        return snap;
    }
}
