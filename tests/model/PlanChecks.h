#pragma once

#include "engine/EngineSnapshot.h"
#include <cmath>

// What every render plan must satisfy, whatever document it was built from.
// Returns a description of the first violation, or an empty string.
namespace PlanChecks
{
    // About two months at 192 kHz: anything beyond comes from an unclamped value.
    constexpr juce::int64 maxSamples = (juce::int64) 1 << 40;

    inline bool finite (float v) { return std::isfinite (v); }

    inline juce::String checkStrip (const MixerStrip& s)
    {
        if (! finite (s.gain) || s.gain < 0.0f || ! finite (s.pan) || s.pan < -1.0f || s.pan > 1.0f)
            return "strip gain or pan";

        for (const auto* band : { &s.low, &s.mid, &s.high })
            if (! finite (band->gainDb) || ! finite (band->freq) || ! finite (band->q) || band->freq <= 0.0f || band->q <= 0.0f)
                return "eq band";

        for (const auto& fx : s.fx)
            if (! finite (fx.p0) || ! finite (fx.p1) || ! finite (fx.p2) || ! finite (fx.p3) || fx.type < 0 || fx.type > 3)
                return "fx spec";

        return {};
    }

    inline juce::String check (const EngineSnapshot& plan)
    {
        for (const auto& t : plan.tracks)
        {
            if (auto e = checkStrip (t.strip); e.isNotEmpty())
                return e;

            for (size_t i = 0; i < t.clips.size(); ++i)
            {
                const auto& c = t.clips[i];
                if (c.sample == nullptr)
                    return "clip without sample";
                if (c.start < 0 || c.length < 0 || c.srcOffset < 0 || c.srcLen < 0 || c.fadeIn < 0 || c.fadeOut < 0
                    || c.xfadeIn < 0 || c.xfadeOut < 0)
                    return "negative clip field";
                if (c.start > maxSamples || c.length > maxSamples || c.srcOffset > maxSamples || c.srcLen > maxSamples
                    || c.fadeIn > maxSamples || c.fadeOut > maxSamples)
                    return "absurd clip field";
                if (! finite (c.gain) || c.gain < 0.0f || c.gain > 2.0f)
                    return "clip gain";
                if (i > 0 && t.clips[i - 1].start > c.start)
                    return "clips not sorted";
            }

            for (const auto& lane : t.lanes)
            {
                if (lane.target < 0 || lane.target > 4 || lane.points.empty())
                    return "lane";
                for (size_t i = 0; i < lane.points.size(); ++i)
                {
                    const auto& p = lane.points[i];
                    if (p.pos < 0 || p.pos > maxSamples || ! finite (p.value))
                        return "automation point";
                    if (i > 0 && lane.points[i - 1].pos > p.pos)
                        return "points not sorted";
                }
            }
        }

        return checkStrip (plan.master);
    }
}
