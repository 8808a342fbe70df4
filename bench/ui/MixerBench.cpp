// The mixer on the 64-track fixture: what one meter tick of 64 strips and the
// master costs while the transport plays, how many meter repaints the ticks ask
// for once the transport has stopped and the meters have fallen, and what one
// track's edit costs the strips.
#include "mixer/MixerView.h"
#include "engine/AudioEngine.h"
#include "common/BigProject.h"
#include <benchmark/benchmark.h>

namespace
{
    constexpr int blockSize = 256;
    constexpr int blocksPerTick = 7;   // 44100 Hz / 24 Hz is about 1840 frames

    struct MixerRig
    {
        AudioEngine engine { false };
        ProjectModel model { engine };
        MixerView mixer { model, engine };
        juce::AudioBuffer<float> out { 2, blockSize };

        MixerRig()
        {
            BigProject::build (model);
            // Publishes the plan the engine plays: without it every tick was silent.
            model.commitChanges();
            mixer.setBounds (0, 0, 1200, 600);
            mixer.refreshStrips();
            // The fixture's clips span 128 beats: loop inside them so every tick has audio.
            engine.setLoop (true, 0.0, 64.0);
        }

        // What the device callback does between two meter ticks.
        void renderTickOfAudio()
        {
            for (int i = 0; i < blocksPerTick; ++i)
                engine.renderBlock (out.getArrayOfWritePointers(), 2, blockSize);
        }
    };
}

static void BM_MixerMeterTickPlaying (benchmark::State& state)
{
    MixerRig rig;
    rig.engine.play();
    for (int i = 0; i < 8; ++i)
    {
        rig.renderTickOfAudio();
        rig.mixer.timerCallback();
    }

    const auto repaintsBefore = rig.mixer.getMeterRepaintCount();
    for (auto _ : state)
    {
        state.PauseTiming();
        rig.renderTickOfAudio();
        state.ResumeTiming();
        rig.mixer.timerCallback();
    }
    state.counters["strips"] = (double) rig.mixer.getStrips().size() + 1.0;
    state.counters["repaints_per_tick"] = benchmark::Counter ((double) (rig.mixer.getMeterRepaintCount() - repaintsBefore)
                                                                  / (double) state.iterations());
}
// A fixed count: every iteration also renders a tick of audio outside the timing.
BENCHMARK (BM_MixerMeterTickPlaying)->Unit (benchmark::kMicrosecond)->Iterations (2000);

// The tick plus what the window then paints: the meter area of every strip whose
// meter moved, clipped as the peer clips its dirty rectangles.
static void BM_MixerMeterTickWithPaintPlaying (benchmark::State& state)
{
    MixerRig rig;
    rig.engine.play();
    for (int i = 0; i < 8; ++i)
    {
        rig.renderTickOfAudio();
        rig.mixer.timerCallback();
    }

    std::vector<ChannelStrip*> strips;
    for (auto& s : rig.mixer.getStrips())
        strips.push_back (s.get());
    strips.push_back (rig.mixer.getMasterStrip());

    auto meterRepaints = [] (ChannelStrip* s) { return s->getMeter().getRepaintCount(); };

    juce::Image image (juce::Image::ARGB, strips.front()->getWidth(), strips.front()->getHeight(), true);
    std::vector<juce::int64> before (strips.size());
    double painted = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        rig.renderTickOfAudio();
        for (size_t i = 0; i < strips.size(); ++i)
            before[i] = meterRepaints (strips[i]);
        state.ResumeTiming();

        rig.mixer.timerCallback();
        for (size_t i = 0; i < strips.size(); ++i)
        {
            if (meterRepaints (strips[i]) == before[i])
                continue;
            juce::Graphics g (image);
            g.reduceClipRegion (strips[i]->getMeterArea());
            strips[i]->paintEntireComponent (g, true);
            painted += 1.0;
        }
    }
    state.counters["meters_painted_per_tick"] = painted / (double) state.iterations();
}
BENCHMARK (BM_MixerMeterTickWithPaintPlaying)->Unit (benchmark::kMicrosecond)->Iterations (2000);

static void BM_MixerMeterTickStoppedAtRest (benchmark::State& state)
{
    MixerRig rig;
    rig.engine.play();
    for (int i = 0; i < 8; ++i)
    {
        rig.renderTickOfAudio();
        rig.mixer.timerCallback();
    }

    // Stopped: the device keeps calling back (effect tails), the meters fall.
    rig.engine.stop();
    for (int i = 0; i < 240; ++i)
    {
        rig.renderTickOfAudio();
        rig.mixer.timerCallback();
    }

    const auto repaintsBefore = rig.mixer.getMeterRepaintCount();
    for (auto _ : state)
    {
        state.PauseTiming();
        rig.renderTickOfAudio();
        state.ResumeTiming();
        rig.mixer.timerCallback();
    }
    state.counters["repaints"] = (double) (rig.mixer.getMeterRepaintCount() - repaintsBefore);
    state.counters["ticks"] = (double) state.iterations();
}
BENCHMARK (BM_MixerMeterTickStoppedAtRest)->Unit (benchmark::kMicrosecond)->Iterations (2000);

// One track's volume changed elsewhere (an undo, a plan): the change reaches the
// mixer, which re-reads that one strip. Arg 1: the same through a full refresh
// of every strip, as each edit cost when the views were rebuilt.
static void BM_MixerTrackEdit (benchmark::State& state)
{
    MixerRig rig;
    const int track = rig.mixer.getStrips()[10]->getTrackId();
    const bool everyStrip = state.range (0) != 0;

    int flip = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        flip ^= 1;
        rig.model.setTrackVol (track, flip != 0 ? 0.5 : 0.7);
        const auto change = rig.model.getPendingChange();
        state.ResumeTiming();

        if (everyStrip)
            rig.mixer.refreshStrips();
        else
            rig.mixer.projectChanged (change);

        state.PauseTiming();
        rig.model.commitChanges();
        state.ResumeTiming();
    }
    state.counters["strips"] = (double) rig.mixer.getStrips().size() + 1.0;
}
BENCHMARK (BM_MixerTrackEdit)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
