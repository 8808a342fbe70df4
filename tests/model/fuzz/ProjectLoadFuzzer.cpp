// libFuzzer target: any bytes as a project file. Loading must either refuse the
// file or produce a document whose render plan is valid, and playing that plan
// and editing that document must not crash. Built only in the clang fuzz build
// (scripts/fuzz-model).
#include "model/ProjectModel.h"
#include "engine/AudioEngine.h"
#include "model/PlanChecks.h"
#include <juce_events/juce_events.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace
{
    // Fixed paths, so corpus files can refer to a sample that really decodes.
    const char* const workFolder = "/tmp/tessik-fuzz";

    struct Harness
    {
        juce::ScopedJuceInitialiser_GUI juceInit;   // warp completions post to the message thread
        AudioEngine engine { false };
        ProjectModel model { engine };
        juce::File folder { workFolder };
        juce::File project = folder.getChildFile ("input.tessik");
        std::vector<float> left = std::vector<float> (256), right = std::vector<float> (256);
        int runs = 0;

        Harness()
        {
            folder.createDirectory();

            // A tenth of a second of stereo tone at 44.1 kHz.
            juce::AudioBuffer<float> tone (2, 4410);
            for (int i = 0; i < tone.getNumSamples(); ++i)
                for (int ch = 0; ch < 2; ++ch)
                    tone.setSample (ch, i, 0.5f * std::sin ((float) i * 0.05f));

            const auto wav = folder.getChildFile ("tone.wav");
            wav.deleteFile();
            if (auto stream = wav.createOutputStream())
            {
                juce::WavAudioFormat format;
                auto* raw = stream.release();
                if (std::unique_ptr<juce::AudioFormatWriter> writer { format.createWriterFor (raw, 44100.0, 2, 16, {}, 0) })
                    writer->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples());
                else
                    delete raw;
            }

            engine.prepare (44100.0, 256);
        }

        void fail (const juce::String& what)
        {
            std::fprintf (stderr, "plan check failed: %s\n", what.toRawUTF8());
            std::abort();
        }

        void run (const uint8_t* data, size_t size)
        {
            project.replaceWithData (data, size);
            model.loadFromFile (project);
            model.requestPublish();
            model.commitChanges();

            if (auto problem = PlanChecks::check (*engine.getSnapshotHolder().get()); problem.isNotEmpty())
                fail (problem);

            float* outputs[] = { left.data(), right.data() };
            engine.play();
            for (juce::int64 position : { (juce::int64) 0, (juce::int64) 44100 * 60 })
            {
                engine.seekSamples (position);
                engine.renderBlock (outputs, 2, 256);
                for (size_t i = 0; i < left.size(); ++i)
                    if (! std::isfinite (left[i]) || ! std::isfinite (right[i]))
                        fail ("non-finite output");
            }
            engine.stop();

            // Edits on whatever was loaded.
            const int track = model.addTrack ("Lane");
            const int clip = model.addClip (track, 1, 0.0, 2.0);
            model.splitClip (clip, 1.0);
            model.moveClip (1, track, 4.0);
            model.resizeClipRight (2, 3.0);
            model.addAutomationPoint (1, "gain", 2.0, 0.5);
            model.addFx (-1, "delay");
            model.performUndo();
            model.commitChanges();

            if (auto problem = PlanChecks::check (*engine.getSnapshotHolder().get()); problem.isNotEmpty())
                fail (problem);

            // Let finished warp renders come back now and then.
            if (++runs % 64 == 0)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        }
    };
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Never destroyed: the process ends without tearing the message thread down.
    static auto* harness = new Harness();
    harness->run (data, size);
    return 0;
}
