#pragma once

#include "engine/LoadedSample.h"
#include <juce_core/juce_core.h>
#include <memory>
#include <vector>

// The immutable render plan the audio thread plays. Built on the message thread
// from the project document; every time is a sample count at the engine rate.

struct EqBand
{
    float gainDb = 0.0f;
    float freq = 1000.0f;
    float q = 0.9f;

    // Tolerant comparison so tiny float noise does not force new filter coefficients.
    bool operator!= (const EqBand& other) const noexcept;
    bool operator== (const EqBand& other) const noexcept { return ! (*this != other); }
};

class PluginUnit;

// One parameter value a plan sets on a plugin: the parameter's index and its
// value in the parameter's own 0..1 range.
struct PluginParamValue
{
    int index = 0;
    float value = 0.0f;
};

struct FxSpec
{
    enum Type { filter = 0, delay = 1, reverb = 2, comp = 3, plugin = 4 };

    int type = filter;
    bool bypass = false;
    float p0 = 0.0f, p1 = 0.0f, p2 = 0.0f, p3 = 0.0f;

    // A plugin unit: its prepared instance (null when the plugin is missing:
    // the unit passes audio through), the values set on it and its latency.
    std::shared_ptr<PluginUnit> hosted;
    std::vector<PluginParamValue> pluginParams;
    int latency = 0;
};

// "delay" 1, "reverb" 2, "comp" 3, "plugin" 4, anything else (including "filter") 0.
int fxTypeFromString (const juce::String& type);

struct MixerStrip
{
    float gain = 1.0f;
    float pan = 0.0f;
    bool audible = true;
    EqBand low  { 0.0f, 120.0f, 0.7f };
    EqBand mid  { 0.0f, 1000.0f, 0.9f };
    EqBand high { 0.0f, 8000.0f, 0.7f };
    std::vector<FxSpec> fx;
};

struct AutoPoint
{
    juce::int64 pos = 0;
    float value = 0.0f;
};

struct AutoLane
{
    // 0 gain, 1 pan, 2 eqLow, 3 eqMid, 4 eqHigh
    int target = 0;
    std::vector<AutoPoint> points;   // sorted by pos

    // Linear interpolation between points, held flat outside them; NaN without points.
    // Audio thread safe.
    float sampleAt (juce::int64 pos) const noexcept;
};

struct ScheduledClip
{
    juce::ReferenceCountedObjectPtr<LoadedSample> sample;
    juce::int64 start = 0;
    juce::int64 length = 0;
    float gain = 1.0f;
    bool loop = true;
    bool reverse = false;
    juce::int64 srcOffset = 0;
    juce::int64 srcLen = 0;      // 0: up to the end of the sample
    juce::int64 phase = 0;       // source frames into the segment where the clip starts (may be negative)
    juce::int64 fadeIn = 0;
    juce::int64 fadeOut = 0;
    juce::int64 xfadeIn = 0;     // equal-power, from the overlap pass
    juce::int64 xfadeOut = 0;

    // Gain at rel samples after start: clip gain times user fades times overlap fades.
    float envelopeAt (juce::int64 rel) const noexcept;
};

// Orders a track's clips by start (stable, so equal starts keep tree order) and
// gives every overlap of neighbours an equal-power crossfade over its length.
void sortAndCrossfade (std::vector<ScheduledClip>& clips);

struct SnapshotTrack
{
    int trackId = -1;
    std::vector<ScheduledClip> clips;   // sorted by start
    MixerStrip strip;
    std::vector<AutoLane> lanes;        // only lanes with points
    // The device input the track plays through live (armed and monitoring): its
    // first channel, -1 for none, and 1 or 2 channels.
    int monitorChannel = -1;
    int monitorChannels = 1;

    // Frames the track plays late so that it lines up with the track whose
    // plugins delay it most; the track's own plugins delay it by the rest.
    juce::int64 delay = 0;
};

struct EngineSnapshot
{
    std::vector<SnapshotTrack> tracks;
    MixerStrip master;
    // Which project the plan plays: track ids start afresh in every project, so
    // tracks of two projects never share processing state.
    int project = 0;

    // Frames by which the whole mix comes out late: the most any track's
    // plugins delay it plus the master's. An export drops them.
    juce::int64 latency = 0;
};

// The latency of a strip's plugins that are not bypassed.
int chainLatency (const MixerStrip& strip) noexcept;

// Sets every track's delay and the plan's latency from the plugins' latencies.
void alignLatencies (EngineSnapshot& snapshot) noexcept;
