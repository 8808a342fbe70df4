#pragma once

#include "model/ProjectModel.h"
#include "engine/AudioEngine.h"
#include "common/TestAudio.h"
#include "common/UniqueTempFolder.h"
#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

// A model on an engine without a device (it runs at 44100 Hz), plus helpers
// that make small audio in memory or as WAV files.
class ModelTest : public ::testing::Test
{
protected:
    AudioEngine engine { false };
    ProjectModel model { engine };

    static constexpr double rate = 44100.0;

    // Constant-valued audio, so sums and gains can be checked exactly.
    static juce::AudioBuffer<float> constantBuffer (int channels, int frames, float value)
    {
        juce::AudioBuffer<float> b (channels, frames);
        for (int ch = 0; ch < channels; ++ch)
            juce::FloatVectorOperations::fill (b.getWritePointer (ch), value, frames);
        return b;
    }

    // A sample in the store (not in the library) of the given length in beats at 120 bpm.
    int storeSample (double beatsAt120, float value = 0.5f, int channels = 1)
    {
        const int frames = (int) std::lround (beatsAt120 * rate * 0.5);
        return model.getSampleStore().addSynth ("s", constantBuffer (channels, frames, value), rate)->id;
    }

    // Store sample plus a library entry, added without undo history.
    int librarySample (double beatsAt120, float value = 0.5f, const juce::String& name = "loop")
    {
        const int id = storeSample (beatsAt120, value);
        juce::ValueTree entry (IDs::SAMPLE);
        entry.setProperty (IDs::sampleId, id, nullptr);
        entry.setProperty (IDs::name, name, nullptr);
        model.library().appendChild (entry, nullptr);
        return id;
    }

    // Closes the current undo step as the 350 ms timer would.
    void nextStep() { model.timerCallback(); }

    const EngineSnapshot& published() { return *engine.getSnapshotHolder().get(); }

    // A 24-bit WAV, so constant values read back almost exactly.
    static bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate = rate)
    {
        return TestAudio::writeWav (file, buffer, sampleRate, 24);
    }

    juce::File tempDir()
    {
        if (! dir.exists())
        {
            dir = makeUniqueTempFolder ("tessik-model-test");
        }
        return dir;
    }

    void TearDown() override
    {
        if (dir.exists())
            dir.deleteRecursively();
    }

private:
    juce::File dir;
};
