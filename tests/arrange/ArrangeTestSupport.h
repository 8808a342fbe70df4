#pragma once

#include "arrange/TimelineComponent.h"
#include "arrange/ClipComponent.h"
#include "base/Log.h"
#include "look/TessikLNF.h"
#include "engine/AudioEngine.h"
#include "model/ProjectModel.h"
#include "melody/MelodyTools.h"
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
    SidecarClient sidecar;
    MelodyTools melodyTools { model, sidecar };
    TimelineComponent timeline { model, engine, melodyTools };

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

    // The buffer in the sample store at 44100 Hz and in the library, without undo.
    int addToLibrary (const juce::String& name, juce::AudioBuffer<float> buffer, const juce::String& role,
                      double detectedBpm)
    {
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

    // A library sample lasting the given beats at 120 bpm; the first half of it
    // silent and the rest at `level` when halfSilent is set.
    int librarySample (double beats, const juce::String& name = "loop", float level = 0.5f, bool halfSilent = false,
                       const juce::String& role = {}, double detectedBpm = 0.0)
    {
        const int frames = (int) std::lround (beats * rate * 0.5);
        juce::AudioBuffer<float> buffer (1, frames);
        for (int i = 0; i < frames; ++i)
            buffer.setSample (0, i, halfSilent && i < frames / 2 ? 0.0f : (i % 2 == 0 ? level : -level));

        return addToLibrary (name, std::move (buffer), role, detectedBpm);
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

    // A sample with a shape worth looking at: a decaying hit on every beat.
    int toneSample (double beats, const juce::String& name, const juce::String& role = {}, double detectedBpm = 0.0,
                    float pitch = 0.02f)
    {
        const int frames = (int) std::lround (beats * rate * 0.5);
        const int perBeat = (int) (rate * 0.5);
        juce::AudioBuffer<float> buffer (1, frames);
        for (int i = 0; i < frames; ++i)
        {
            const int inBeat = i % perBeat;
            buffer.setSample (0, i, 0.8f * std::exp (-6.0f * (float) inBeat / (float) perBeat) * std::sin ((float) i * pitch));
        }

        return addToLibrary (name, std::move (buffer), role, detectedBpm);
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

    // Marks the clip components there are now, so a test can tell whether a
    // later one was rebuilt (a new component can reuse a deleted one's address).
    void markClipViews()
    {
        for (auto& c : timeline.getClipComponents())
            c->getProperties().set ("marked", true);
    }

    bool wasRebuilt (int clipId)
    {
        auto* c = timeline.findClipComponent (clipId);
        return c != nullptr && ! c->getProperties().contains ("marked");
    }

    // Every clip of the tree has one component, in the lane area, showing what
    // the tree says where its row and beats put it; no other component is left.
    void expectViewsShowTheTree (const juce::String& where = {})
    {
        SCOPED_TRACE (where.toStdString());
        using namespace TreeRead;
        size_t clips = 0;
        const auto tracks = model.tracks();
        for (int row = 0; row < tracks.getNumChildren(); ++row)
            for (const auto& clip : tracks.getChild (row).getChildWithName (IDs::CLIPS))
            {
                ++clips;
                const int id = readInt (clip, IDs::clipId, -1);
                const auto* c = timeline.findClipComponent (id);
                if (c == nullptr)
                {
                    ADD_FAILURE() << "no component for clip " << id;
                    continue;
                }
                const double start = readDouble (clip, IDs::startBeats), length = readDouble (clip, IDs::lenBeats);
                EXPECT_EQ (c->getClipId(), id);
                EXPECT_EQ (c->getParentComponent(), &lanes()) << "clip " << id;
                EXPECT_DOUBLE_EQ (c->getStartBeats(), start) << "clip " << id;
                EXPECT_DOUBLE_EQ (c->getLenBeats(), length) << "clip " << id;
                EXPECT_DOUBLE_EQ (c->getFadeIn(), readDouble (clip, IDs::fadeIn)) << "clip " << id;
                EXPECT_DOUBLE_EQ (c->getFadeOut(), readDouble (clip, IDs::fadeOut)) << "clip " << id;
                EXPECT_DOUBLE_EQ (c->getSrcOffset(), readDouble (clip, IDs::srcOffset)) << "clip " << id;
                EXPECT_DOUBLE_EQ (c->getSrcLen(), readDouble (clip, IDs::srcLen)) << "clip " << id;
                EXPECT_EQ (c->isLooping(), readBool (clip, IDs::loop)) << "clip " << id;
                EXPECT_EQ (c->isWarped(), readString (clip, IDs::warpMode, "off") != "off") << "clip " << id;
                EXPECT_EQ (c->getBounds(), juce::Rectangle<int> (juce::roundToInt (timeline.beatToX (start)),
                                                                  row * timeline.getLaneHeight() - (int) timeline.getScrollY(),
                                                                  juce::jmax (TimelineComponent::minClipWidth,
                                                                              (int) (length * timeline.getPixelsPerBeat())),
                                                                  TimelineComponent::clipHeight))
                    << "clip " << id;
            }
        EXPECT_EQ (timeline.getClipComponents().size(), clips);
        EXPECT_EQ ((size_t) lanes().getNumChildComponents(), clips);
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

    juce::ValueTree clipNode (int clipId) const { return model.findClip (clipId); }
    double clipProp (int clipId, const juce::Identifier& id) const { return TreeRead::readDouble (model.findClip (clipId), id); }

    juce::File scratch;
};
