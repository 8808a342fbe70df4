#pragma once

#include "model/ProjectModel.h"
#include "engine/AudioEngine.h"
#include "common/TestAudio.h"
#include "common/UniqueTempFolder.h"
#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <functional>
#include <map>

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

    // The plan the engine plays once the pending changes are flushed, as the
    // next message-loop turn would.
    const EngineSnapshot& published()
    {
        model.commitChanges();
        return *engine.getSnapshotHolder().get();
    }

    // Empty when every id lookup gives what a walk of the tree gives (the first
    // node in document order, an invalid tree for an unknown id), else the
    // first mismatch.
    juce::String indexMismatch() const
    {
        std::map<int, juce::ValueTree> tracks, clips, samples;
        for (const auto& t : model.tracks())
        {
            if (! t.hasType (IDs::TRACK))
                continue;
            tracks.emplace (TreeRead::readInt (t, IDs::trackId, -1), t);
            for (const auto& c : t.getChildWithName (IDs::CLIPS))
                if (c.hasType (IDs::CLIP))
                    clips.emplace (TreeRead::readInt (c, IDs::clipId, -1), c);
        }
        for (const auto& e : model.library())
            if (e.hasType (IDs::SAMPLE))
                samples.emplace (TreeRead::readInt (e, IDs::sampleId, -1), e);

        const auto compare = [] (const char* kind, const std::map<int, juce::ValueTree>& walked,
                                 const std::function<juce::ValueTree (int)>& find) -> juce::String
        {
            for (const auto& [id, node] : walked)
                if (find (id) != node)
                    return juce::String (kind) + " " + juce::String (id) + " is not the first in the document";
            for (const int unknown : { -12345, 99999 })
                if (walked.count (unknown) == 0 && find (unknown).isValid())
                    return juce::String (kind) + " " + juce::String (unknown) + " is found but not there";
            return {};
        };

        auto problem = compare ("track", tracks, [this] (int id) { return model.findTrack (id); });
        if (problem.isEmpty())
            problem = compare ("clip", clips, [this] (int id) { return model.findClip (id); });
        if (problem.isEmpty())
            problem = compare ("sample", samples, [this] (int id) { return model.findSampleNode (id); });
        return problem;
    }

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
