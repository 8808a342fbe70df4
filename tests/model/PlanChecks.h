/*
 * Invariant checks and a structural diff for engine render plans, for tests that build an
 * EngineSnapshot and need to know whether it is playable and how it compares to another. check
 * walks each track's strip, clips and automation lanes, then the master strip, and stops at the
 * first broken rule; checkStrip serves both tracks and master. difference walks two plans in
 * parallel, in the same order, and returns a short label for the first mismatch. Both return an
 * empty string on success, so callers can test isEmpty or stream the text into a failure message.
 */
#pragma once

#include "engine/EngineSnapshot.h"
#include <cmath>

// What every render plan must satisfy, whatever document it was built from.
// Returns a description of the first violation, or an empty string.
namespace PlanChecks
{
    // About two months at 192 kHz: anything beyond comes from an unclamped value.
    constexpr juce::int64 maxSamples = (juce::int64) 1 << 40;

    // Rejects NaN and both infinities. Every float field below passes through this before its
    // range test, because NaN compares false against any bound and would slip past a range test
    // alone.
    inline bool finite (float v) { return std::isfinite (v); }

    inline juce::String checkStrip (const MixerStrip& s)
    {
        // Gain may be zero but not negative, and pan is held to the closed range -1 to 1, so a
        // strip at gain 0 with pan exactly -1 passes.
        if (! finite (s.gain) || s.gain < 0.0f || ! finite (s.pan) || s.pan < -1.0f || s.pan > 1.0f)
            return "strip gain or pan";

        // The three bands are taken by pointer so one loop covers low, mid and high. Frequency and
        // Q must be strictly positive, while band gain in dB may be any finite value, cuts
        // included.
        for (const auto* band : { &s.low, &s.mid, &s.high })
            if (! finite (band->gainDb) || ! finite (band->freq) || ! finite (band->q) || band->freq <= 0.0f || band->q <= 0.0f)
                return "eq band";

        // Each effect unit needs four finite parameters and a type code from 0 to 3; bypassed
        // units are held to the same rule.
        for (const auto& fx : s.fx)
            if (! finite (fx.p0) || ! finite (fx.p1) || ! finite (fx.p2) || ! finite (fx.p3) || fx.type < 0 || fx.type > 3)
                return "effect unit";

        return {};
    }

    // Tracks are visited in plan order and the first failing rule wins, so a plan with both a bad
    // strip and a bad clip reports only the strip.
    inline juce::String check (const EngineSnapshot& plan)
    {
        for (const auto& t : plan.tracks)
        {
            if (auto e = checkStrip (t.strip); e.isNotEmpty())
                return e;

            for (size_t i = 0; i < t.clips.size(); ++i)
            {
                const auto& c = t.clips[i];
                // A null sample is reported before any other clip field is read.
                if (c.sample == nullptr)
                    return "clip without sample";
                // Only start may be negative, down to -maxSamples, so a clip that begins before
                // the timeline origin passes. Lengths, source offsets and fades must be zero or
                // more.
                if (c.start < -maxSamples || c.length < 0 || c.srcOffset < 0 || c.srcLen < 0 || c.fadeIn < 0 || c.fadeOut < 0
                    || c.xfadeIn < 0 || c.xfadeOut < 0)
                    return "negative clip field";
                // These are the upper bounds on the same fields. Phase is tested by magnitude
                // because it may be signed. A start of maxSamples + 1 passes the lower-bound test
                // above and fails here.
                if (c.start > maxSamples || c.length > maxSamples || c.srcOffset > maxSamples || c.srcLen > maxSamples
                    || c.fadeIn > maxSamples || c.fadeOut > maxSamples || std::abs (c.phase) > maxSamples)
                    return "absurd clip field";
                // Clip gain must lie from 0 to 2 inclusive, so 2.0 passes and 2.0001 fails.
                if (! finite (c.gain) || c.gain < 0.0f || c.gain > 2.0f)
                    return "clip gain";
                // Order is by start only and ties are allowed: starts 0, 0, 100 pass, while 100
                // followed by 0 fails.
                if (i > 0 && t.clips[i - 1].start > c.start)
                    return "clips not sorted";
            }

            for (const auto& lane : t.lanes)
            {
                // A lane needs a target code from 0 to 4 and at least one point; an empty lane
                // counts as malformed, not as no automation.
                if (lane.target < 0 || lane.target > 4 || lane.points.empty())
                    return "lane";
                for (size_t i = 0; i < lane.points.size(); ++i)
                {
                    const auto& p = lane.points[i];
                    // Unlike clip starts, point positions may not be negative.
                    if (p.pos < 0 || p.pos > maxSamples || ! finite (p.value))
                        return "automation point";
                    // Positions must not go backwards, but equal positions are allowed.
                    if (i > 0 && lane.points[i - 1].pos > p.pos)
                        return "points not sorted";
                }
            }
        }

        // The master strip is checked last with the track rules, so its result is the answer once
        // every track has passed.
        return checkStrip (plan.master);
    }
}

namespace PlanChecks
{
    // The first difference between two plans, or an empty string. Samples are
    // compared by identity when both plans come from one model, else by content.
    inline juce::String difference (const EngineSnapshot& a, const EngineSnapshot& b, bool samplesByIdentity)
    {
        // Floats are compared exactly throughout, so two plans built by identical arithmetic must
        // match bit for bit. Bands use their own operator==.
        auto stripDiffers = [] (const MixerStrip& x, const MixerStrip& y)
        {
            if (x.gain != y.gain || x.pan != y.pan || x.audible != y.audible
                || x.low != y.low || x.mid != y.mid || x.high != y.high || x.fx.size() != y.fx.size())
                return true;
            for (size_t i = 0; i < x.fx.size(); ++i)
                if (x.fx[i].type != y.fx[i].type || x.fx[i].bypass != y.fx[i].bypass || x.fx[i].p0 != y.fx[i].p0
                    || x.fx[i].p1 != y.fx[i].p1 || x.fx[i].p2 != y.fx[i].p2 || x.fx[i].p3 != y.fx[i].p3)
                    return true;
            return false;
        };

        // A differing track count stops the walk before any index can run past the shorter plan.
        if (a.tracks.size() != b.tracks.size())
            return "track count";

        for (size_t t = 0; t < a.tracks.size(); ++t)
        {
            const auto& ta = a.tracks[t];
            const auto& tb = b.tracks[t];
            // Every label starts with the track index, e.g. "track 1: clip 0".
            const auto where = "track " + juce::String ((int) t) + ": ";

            if (ta.trackId != tb.trackId)  return where + "id";
            if (stripDiffers (ta.strip, tb.strip)) return where + "strip";
            if (ta.clips.size() != tb.clips.size()) return where + "clip count";

            for (size_t i = 0; i < ta.clips.size(); ++i)
            {
                const auto& x = ta.clips[i];
                const auto& y = tb.clips[i];
                if (x.start != y.start || x.length != y.length || x.gain != y.gain || x.loop != y.loop
                    || x.reverse != y.reverse || x.srcOffset != y.srcOffset || x.srcLen != y.srcLen
                    || x.fadeIn != y.fadeIn || x.fadeOut != y.fadeOut || x.xfadeIn != y.xfadeIn || x.xfadeOut != y.xfadeOut
                    || x.phase != y.phase)
                    return where + "clip " + juce::String ((int) i);

                // Plans from separate models never share sample pointers, so content is
                // approximated by frame count, channel count and the first value of channel 0. Two
                // constant buffers of the same size and value therefore compare equal.
                if (samplesByIdentity ? x.sample != y.sample
                                      : (x.sample->getNumSamples() != y.sample->getNumSamples()
                                         || x.sample->getNumChannels() != y.sample->getNumChannels()
                                         || x.sample->buffer.getSample (0, 0) != y.sample->buffer.getSample (0, 0)))
                    return where + "sample of clip " + juce::String ((int) i);
            }

            if (ta.lanes.size() != tb.lanes.size())
                return where + "lane count";
            for (size_t l = 0; l < ta.lanes.size(); ++l)
            {
                // Lanes are matched by position in the list, then by target and point count,
                // before any point is compared.
                if (ta.lanes[l].target != tb.lanes[l].target || ta.lanes[l].points.size() != tb.lanes[l].points.size())
                    return where + "lane";
                for (size_t p = 0; p < ta.lanes[l].points.size(); ++p)
                    if (ta.lanes[l].points[p].pos != tb.lanes[l].points[p].pos
                        || ta.lanes[l].points[p].value != tb.lanes[l].points[p].value)
                        return where + "point";
            }
        }

        // Both arms build a juce::String explicitly so the conditional has one type; the master
        // strip is compared last.
        return stripDiffers (a.master, b.master) ? juce::String ("master") : juce::String();
    }
}
