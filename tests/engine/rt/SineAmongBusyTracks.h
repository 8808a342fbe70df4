#pragma once

#include "engine/EngineSnapshot.h"
#include <cmath>
#include <memory>
#include <vector>

// A 440 Hz sine through a reverb, panned hard left, among tracks panned hard
// right (busy ones with delay, reverb and their own gains and EQ, and an empty
// one), so the left channel of the mix is the sine track's output alone. The
// edits move the sine track from slot to slot the way editing a project does:
// a track above removed, the removal undone, a track inserted above, a busy
// track above removed, the order changed. Shared by the engine, real-time and
// device tests.
namespace SineAmongBusyTracks
{
    constexpr int sineId = 3;
    constexpr int emptyId = 2;
    constexpr double sineHz = 440.0;
    constexpr float sineAmp = 0.5f;
    constexpr float sineGain = 0.8f;

    struct Edit
    {
        const char* name;
        std::vector<int> order;   // track ids, top to bottom
    };

    inline const std::vector<int>& initialOrder()
    {
        static const std::vector<int> order { 1, emptyId, sineId, 4 };
        return order;
    }

    inline const std::vector<Edit>& edits()
    {
        static const std::vector<Edit> list {
            { "remove the empty track above", { 1, sineId, 4 } },
            { "undo that removal",            { 1, emptyId, sineId, 4 } },
            { "insert a busy track above",    { 1, emptyId, 5, sineId, 4 } },
            { "remove a busy track above",    { emptyId, 5, sineId, 4 } },
            { "reorder",                      { sineId, 4, 5, emptyId } },
        };
        return list;
    }

    // One second of the sine holds a whole number of periods, so the loop is seamless.
    inline LoadedSample::Ptr sineSample (double rate)
    {
        LoadedSample::Ptr s = new LoadedSample();
        s->id = 100;
        s->name = "sine";
        s->sampleRate = rate;
        const int frames = (int) rate;
        s->buffer.setSize (2, frames);
        for (int i = 0; i < frames; ++i)
        {
            const float v = sineAmp * (float) std::sin (2.0 * juce::MathConstants<double>::pi * sineHz * i / rate);
            s->buffer.setSample (0, i, v);
            s->buffer.setSample (1, i, v);
        }
        return s;
    }

    // Bursts of detuned saw at a pitch of its own per track: plenty of tail to leak.
    inline LoadedSample::Ptr busySample (int id, double rate)
    {
        LoadedSample::Ptr s = new LoadedSample();
        s->id = 100 + id;
        s->name = "busy" + juce::String (id);
        s->sampleRate = rate;
        const int frames = (int) (rate * 0.5);
        const double hz = 97.0 * id;
        s->buffer.setSize (2, frames);
        for (int i = 0; i < frames; ++i)
        {
            const double t = i / rate;
            const float env = i < frames / 3 ? 1.0f : 0.0f;
            const float saw = (float) (2.0 * (t * hz - std::floor (t * hz)) - 1.0);
            const float saw2 = (float) (2.0 * (t * hz * 1.01 - std::floor (t * hz * 1.01)) - 1.0);
            s->buffer.setSample (0, i, 0.4f * env * saw);
            s->buffer.setSample (1, i, 0.4f * env * saw2);
        }
        return s;
    }

    inline SnapshotTrack track (int id, double rate)
    {
        SnapshotTrack t;
        t.trackId = id;
        if (id == emptyId)
        {
            t.strip.pan = 1.0f;
            t.strip.gain = 1.3f;
            t.strip.fx = { { FxSpec::reverb, false, 0.9f, 0.2f, 0.6f, 0 } };
            return t;
        }

        ScheduledClip clip;
        clip.start = 0;
        clip.length = (juce::int64) (rate * 600);
        clip.loop = true;
        if (id == sineId)
        {
            clip.sample = sineSample (rate);
            clip.gain = 1.0f;
            t.strip.gain = sineGain;
            t.strip.pan = -1.0f;
            t.strip.fx = { { FxSpec::reverb, false, 0.5f, 0.5f, 0.3f, 0 } };
        }
        else
        {
            clip.sample = busySample (id, rate);
            clip.gain = 0.9f;
            t.strip.gain = 0.3f + 0.25f * (float) id;
            t.strip.pan = 1.0f;
            t.strip.low = { 4.0f, 150.0f, 0.7f };
            t.strip.high = { -3.0f, 6000.0f, 0.7f };
            t.strip.fx = { { FxSpec::delay, false, 120.0f + 40.0f * (float) id, 0.6f, 0.5f, 0 },
                           { FxSpec::reverb, false, 0.85f, 0.3f, 0.5f, 0 } };
        }
        t.clips.push_back (clip);
        return t;
    }

    inline std::shared_ptr<EngineSnapshot> plan (const std::vector<int>& order, double rate)
    {
        auto snap = std::make_shared<EngineSnapshot>();
        for (int id : order)
            snap->tracks.push_back (track (id, rate));
        return snap;
    }
}
