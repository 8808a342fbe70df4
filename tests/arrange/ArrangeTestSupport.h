#pragma once

#include "arrange/TimelineComponent.h"
#include "arrange/ClipComponent.h"
#include "app/Log.h"
#include "app/TessikLNF.h"
#include "engine/AudioEngine.h"
#include "model/ProjectModel.h"
#include "common/UiTestSupport.h"
#include "common/TestAudio.h"
#include "common/UniqueTempFolder.h"
#include <gtest/gtest.h>

// A timeline of 1200 x 600 on a device-less engine (44100 Hz, 120 bpm), so the
// lane area is 1056 x 558 at (130, 28), with helpers that build small projects
// through the model's operations.
class ArrangeTest : public ::testing::Test
{
protected:
    static constexpr double rate = 44100.0;
    static constexpr int width = 1200, height = 600;

    TessikLNF lnf;
    AudioEngine engine { false };
    ProjectModel model { engine };
    TimelineComponent timeline { model, engine };

    void SetUp() override
    {
        timeline.setLookAndFeel (&lnf);
        timeline.setBounds (0, 0, width, height);
    }

    void TearDown() override
    {
        timeline.setLookAndFeel (nullptr);
        if (scratch.exists())
            scratch.deleteRecursively();
    }

    LaneArea& lanes() { return timeline.getLaneArea(); }

    int addTrack (const juce::String& name = {})
    {
        return model.addTrack (name.isNotEmpty() ? name : "Lane " + juce::String (timeline.getNumTracks() + 1));
    }

    // A library sample lasting the given beats at 120 bpm; the first half of it
    // silent and the rest at `level` when halfSilent is set.
    int librarySample (double beats, const juce::String& name = "loop", float level = 0.5f, bool halfSilent = false,
                       const juce::String& role = {}, double detectedBpm = 0.0)
    {
        const int frames = (int) std::lround (beats * rate * 0.5);
        juce::AudioBuffer<float> buffer (1, frames);
        for (int i = 0; i < frames; ++i)
            buffer.setSample (0, i, halfSilent && i < frames / 2 ? 0.0f : (i % 2 == 0 ? level : -level));

        const int id = model.getSampleStore().addSynth (name, std::move (buffer), rate)->id;
        juce::ValueTree entry (IDs::SAMPLE);
        entry.setProperty (IDs::sampleId, id, nullptr);
        entry.setProperty (IDs::name, name, nullptr);
        if (role.isNotEmpty())
            entry.setProperty (IDs::role, role, nullptr);
        if (detectedBpm > 0.0)
            entry.setProperty (IDs::detectedBpm, detectedBpm, nullptr);
        model.library().appendChild (entry, nullptr);
        return id;
    }

    // A WAV file of the given beats at 120 bpm in a scratch folder.
    juce::File wavFile (const juce::String& name, double beats)
    {
        if (! scratch.exists())
            scratch = makeUniqueTempFolder ("tessik-arrange-test");
        auto file = scratch.getChildFile (name + ".wav");
        juce::AudioBuffer<float> buffer (1, (int) std::lround (beats * rate * 0.5));
        buffer.clear();
        buffer.setSample (0, 0, 0.5f);
        TestAudio::writeWav (file, buffer, rate);
        return file;
    }

    int addClip (int trackId, int sampleId, double start, double length)
    {
        const int id = model.addClip (trackId, sampleId, start, length);
        timeline.refreshClips();
        return id;
    }

    ClipComponent& clipView (int clipId)
    {
        auto* c = timeline.findClipComponent (clipId);
        if (c == nullptr)
            throw std::runtime_error ("no clip component for clip " + std::to_string (clipId));
        return *c;
    }

    // Moves the engine's playhead and lets the timeline poll it.
    void setPlayhead (double beats)
    {
        model.seekToBeat (beats);
        timeline.timerCallback();
    }

    int clipCount() const
    {
        int n = 0;
        for (const auto& track : model.tracks())
            n += track.getChildWithName (IDs::CLIPS).getNumChildren();
        return n;
    }

    juce::ValueTree clipNode (int clipId) const { return model.getClip (clipId); }
    double clipProp (int clipId, const juce::Identifier& id) const { return TreeRead::readDouble (model.getClip (clipId), id); }

    juce::File scratch;
};
