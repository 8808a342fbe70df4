#pragma once

#include "model/ProjectModel.h"
#include "common/TestAudio.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include <cmath>
#include <unistd.h>

// The large arrangement tests and benchmarks share: 64 tracks of 64 clips each
// over 8 one-second stereo samples, fades on every fourth clip, gain and pan
// automation (16 points each) and a filter and a delay on every track.
namespace BigProject
{
    constexpr int numTracks = 64;
    constexpr int clipsPerTrack = 64;
    constexpr int numSamples = 8;

    // The samples live in one folder per process; they are rewritten when missing.
    inline juce::File sampleFolder()
    {
        static const juce::File folder = []
        {
            auto f = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getChildFile ("tessik-big-project-" + juce::String (juce::SystemStats::getEnvironmentVariable ("USER", "u"))
                                        + "-" + juce::String ((int) ::getpid()));
            f.createDirectory();
            return f;
        }();
        return folder;
    }

    inline juce::File writeSampleFile (int index)
    {
        auto file = sampleFolder().getChildFile ("sample" + juce::String (index) + ".wav");
        if (file.existsAsFile())
            return file;

        juce::AudioBuffer<float> buffer (2, 44100);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            // A decaying tone, so waveforms have a shape worth drawing.
            const float env = std::exp (-3.0f * (float) i / (float) buffer.getNumSamples());
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, i, 0.6f * env * std::sin ((float) i * 0.01f * (float) (index + 1)));
        }

        TestAudio::writeWav (file, buffer, 44100.0, 16);
        return file;
    }

    // Builds the arrangement through the model's operations.
    inline void build (ProjectModel& model, int tracks = numTracks, int clips = clipsPerTrack)
    {
        juce::Array<int> sampleIds;
        for (int s = 0; s < numSamples; ++s)
        {
            const auto file = writeSampleFile (s);
            auto sample = model.getSampleStore().load (file, 44100.0);
            juce::ValueTree entry (IDs::SAMPLE);
            entry.setProperty (IDs::sampleId, sample->id, nullptr);
            entry.setProperty (IDs::name, sample->name, nullptr);
            entry.setProperty (IDs::filePath, file.getFullPathName(), nullptr);
            model.library().appendChild (entry, nullptr);
            sampleIds.add (sample->id);
        }

        for (int t = 0; t < tracks; ++t)
        {
            const int track = model.addTrack ("Lane " + juce::String (t + 1));
            for (int c = 0; c < clips; ++c)
            {
                const int clip = model.addClip (track, sampleIds[(t + c) % numSamples], c * 2.0, 2.5);
                if (c % 4 == 0)
                    model.setClipFades (clip, 0.25, 0.25);
            }

            for (int p = 0; p < 16; ++p)
            {
                model.addAutomationPoint (track, "gain", p * 8.0, 0.5 + 0.03 * p);
                model.addAutomationPoint (track, "pan", p * 8.0, -0.5 + 0.05 * p);
            }

            model.addFx (track, "filter");
            model.addFx (track, "delay");
            model.timerCallback();
        }
    }
} // namespace BigProject
