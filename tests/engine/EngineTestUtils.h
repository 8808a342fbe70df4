/*
 * Generates test signals and samples, measures rendered audio, and provides a self-deleting
 * scratch folder and a tool runner for engine tests. Every helper is a free inline function with
 * no shared state. Only TempDir owns a resource: a folder that lives exactly as long as the
 * object.
 */
#pragma once

#include "common/TestAudio.h"
#include "common/UniqueTempFolder.h"
#include "engine/EngineSnapshot.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include <cmath>

// Small fixtures for engine tests: generated audio, tiny files, measurements.
namespace EngineTestUtils
{
    // Every channel gets the same sine, starting at phase zero on frame 0; at 441 Hz and 44100 Hz
    // one cycle spans 100 frames.
    inline juce::AudioBuffer<float> sine (int channels, int frames, double freq, double sampleRate, float amp = 0.5f)
    {
        juce::AudioBuffer<float> b (channels, frames);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < frames; ++i)
                b.setSample (ch, i, amp * (float) std::sin (2.0 * juce::MathConstants<double>::pi * freq * i / sampleRate));
        return b;
    }

    inline juce::AudioBuffer<float> constant (int channels, int frames, float value)
    {
        juce::AudioBuffer<float> b (channels, frames);
        for (int ch = 0; ch < channels; ++ch)
            juce::FloatVectorOperations::fill (b.getWritePointer (ch), value, frames);
        return b;
    }

    // Sample whose value at frame i is i (channel 1 holds -i), to read back indices.
    inline LoadedSample::Ptr rampSample (int frames, int channels = 2)
    {
        // Only id and buffer are set here, so name and sampleRate keep the LoadedSample defaults;
        // frame values stay exact integers as floats up to 2^24 frames.
        LoadedSample::Ptr s = new LoadedSample();
        s->id = 1;
        s->buffer.setSize (channels, frames);
        for (int i = 0; i < frames; ++i)
        {
            s->buffer.setSample (0, i, (float) i);
            if (channels > 1)
                s->buffer.setSample (1, i, (float) -i);
        }
        return s;
    }

    inline LoadedSample::Ptr makeSample (juce::AudioBuffer<float> buffer, double rate = 44100.0, int id = 1)
    {
        LoadedSample::Ptr s = new LoadedSample();
        s->id = id;
        // Names follow the id, so id 3 gives "test3".
        s->name = "test" + juce::String (id);
        s->sampleRate = rate;
        s->buffer = std::move (buffer);
        return s;
    }

    using TestAudio::writeWav;

    // Frequency from rising zero crossings between the first and the last one.
    inline double measureFrequency (const float* data, int frames, double sampleRate)
    {
        // Each rising crossing (previous sample negative, current zero or above) ends one period,
        // so count crossings span count - 1 periods: ten crossings 100 frames apart at 44100 Hz
        // give 9 * 44100 / 900 = 441 Hz. Fewer than two crossings return 0.
        int first = -1, last = -1, count = 0;
        for (int i = 1; i < frames; ++i)
        {
            if (data[i - 1] < 0.0f && data[i] >= 0.0f)
            {
                if (first < 0) first = i;
                last = i;
                ++count;
            }
        }
        if (count < 2)
            return 0.0;
        return (count - 1) * sampleRate / (double) (last - first);
    }

    inline int indexOfPeak (const float* data, int frames)
    {
        int best = 0;
        // The strict comparison keeps the earliest of equal peaks; empty or one-frame data returns
        // 0.
        for (int i = 1; i < frames; ++i)
            if (std::abs (data[i]) > std::abs (data[best]))
                best = i;
        return best;
    }

    inline float peak (const juce::AudioBuffer<float>& b, int channel, int start, int len)
    {
        return b.getMagnitude (channel, start, len);
    }

    inline float rms (const juce::AudioBuffer<float>& b, int channel, int start, int len)
    {
        return b.getRMSLevel (channel, start, len);
    }

    // A scratch folder removed with the object.
    struct TempDir
    {
        // The folder exists from construction and is deleted, with everything in it, by the
        // destructor.
        juce::File dir = makeUniqueTempFolder ("tessik_engine_test");
        TempDir()  = default;
        ~TempDir() { dir.deleteRecursively(); }
        juce::File file (const juce::String& name) const { return dir.getChildFile (name); }
    };

    // Runs a command line tool with an argument array; true on exit code 0.
    inline bool runTool (const juce::StringArray& args)
    {
        juce::ChildProcess p;
        // Output is read and discarded before the wait, which is capped at 60 s; a timeout counts
        // as failure, like a nonzero exit code.
        if (! p.start (args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            return false;
        p.readAllProcessOutput();
        return p.waitForProcessToFinish (60000) && p.getExitCode() == 0;
    }
}
