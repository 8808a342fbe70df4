/*
 * Helpers for the render plan: a tolerant EQ band comparison, effect type parsing, automation
 * interpolation, clip gain envelopes, overlap crossfades and plugin latency alignment.
 * sortAndCrossfade fills the xfade fields that envelopeAt later reads. alignLatencies uses
 * chainLatency to set each track's delay and the plan's total latency.
 */
#include "engine/EngineSnapshot.h"
#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
    // Differences up to this much in gain, frequency or Q count as equal.
    constexpr float bandTolerance = 0.0001f;
}

bool EqBand::operator!= (const EqBand& other) const noexcept
{
    return std::abs (gainDb - other.gainDb) > bandTolerance
        || std::abs (freq - other.freq) > bandTolerance
        || std::abs (q - other.q) > bandTolerance;
}

int fxTypeFromString (const juce::String& type)
{
    if (type == "delay")  return FxSpec::delay;
    if (type == "reverb") return FxSpec::reverb;
    if (type == "comp")   return FxSpec::comp;
    if (type == "plugin") return FxSpec::plugin;
    return FxSpec::filter;
}

float AutoLane::sampleAt (juce::int64 pos) const noexcept
{
    if (points.empty())
        return std::numeric_limits<float>::quiet_NaN();

    if (pos <= points.front().pos)
        return points.front().value;
    if (pos >= points.back().pos)
        return points.back().value;

    // Binary search: lanes drawn by hand can hold many points and this runs per block.
    size_t lo = 1, hi = points.size() - 1;
    // Finds the first point at or after pos. The guards above make sure such a point exists at
    // index 1 or more, so lo - 1 is valid.
    while (lo < hi)
    {
        const size_t midIndex = (lo + hi) / 2;
        if (points[midIndex].pos >= pos)
            hi = midIndex;
        else
            lo = midIndex + 1;
    }

    const AutoPoint& b = points[lo];
    const AutoPoint& a = points[lo - 1];
    const juce::int64 span = b.pos - a.pos;
    if (span <= 0)
        return b.value;

    // Example: points at 0 (value 0) and 100 (value 1) with pos 25 give t 0.25 and value 0.25.
    const float t = (float) (pos - a.pos) / (float) span;
    return a.value + (b.value - a.value) * t;
}

float ScheduledClip::envelopeAt (juce::int64 rel) const noexcept
{
    constexpr float halfPi = juce::MathConstants<float>::halfPi;
    float g = gain;
    const juce::int64 remaining = length - rel;

    // The factors multiply, so user fades and overlap crossfades stack. The linear fade-out is
    // floored at 0 once rel runs past length.
    if (fadeIn > 0 && rel < fadeIn)
        g *= (float) rel / (float) fadeIn;
    if (fadeOut > 0 && remaining < fadeOut)
        g *= juce::jmax (0.0f, (float) remaining / (float) fadeOut);
    // Over an overlap of x frames, the incoming clip's sine and the outgoing clip's cosine take
    // the same angle, so their squared gains sum to one.
    if (xfadeIn > 0 && rel < xfadeIn)
        g *= std::sin ((float) rel / (float) xfadeIn * halfPi);
    if (xfadeOut > 0 && remaining < xfadeOut)
        g *= std::cos ((1.0f - (float) remaining / (float) xfadeOut) * halfPi);

    return g;
}

void sortAndCrossfade (std::vector<ScheduledClip>& clips)
{
    std::stable_sort (clips.begin(), clips.end(),
                      [] (const ScheduledClip& a, const ScheduledClip& b) { return a.start < b.start; });

    for (size_t i = 1; i < clips.size(); ++i)
    {
        auto& a = clips[i - 1];
        auto& b = clips[i];
        // Only neighbours in start order are compared. Example: a at 0 with length 100 and b at 60
        // overlap by 40, so a fades out and b fades in over 40 frames.
        const juce::int64 overlap = a.start + a.length - b.start;

        if (overlap > 0)
        {
            // Capped at both lengths for a clip lying wholly inside another. jmax keeps a longer
            // crossfade already set by a different neighbour.
            const juce::int64 x = juce::jmin (overlap, a.length, b.length);
            a.xfadeOut = juce::jmax (a.xfadeOut, x);
            b.xfadeIn = juce::jmax (b.xfadeIn, x);
        }
    }
}

int chainLatency (const MixerStrip& strip) noexcept
{
    int total = 0;
    // Non-plugin effects and bypassed plugins add nothing, and negative latencies count as 0.
    for (const auto& fx : strip.fx)
        if (fx.type == FxSpec::plugin && ! fx.bypass)
            total += juce::jmax (0, fx.latency);
    return total;
}

void alignLatencies (EngineSnapshot& snapshot) noexcept
{
    // Example: tracks with 0 and 256 frames of plugin latency get delays of 256 and 0. With 64
    // more on the master, the plan's latency is 320.
    int most = 0;
    for (const auto& track : snapshot.tracks)
        most = juce::jmax (most, chainLatency (track.strip));
    for (auto& track : snapshot.tracks)
        track.delay = most - chainLatency (track.strip);
    snapshot.latency = most + chainLatency (snapshot.master);
}
