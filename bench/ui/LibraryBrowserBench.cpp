// The library browser on a 5000-sample library: what one keystroke in the filter
// costs (rows rebuilt, list updated), and the same with the repaint that follows.
#include "arrange/SampleListComponent.h"
#include "look/TessikLNF.h"
#include "engine/AudioEngine.h"
#include "model/ProjectModel.h"
#include <benchmark/benchmark.h>

namespace
{
    constexpr int librarySize = 5000;

    struct DragHost : juce::Component, juce::DragAndDropContainer {};

    // Library entries only (the browser never reads audio), with the spread of
    // names, roles, sources, moods, tags and keys an imported library has.
    void fillLibrary (ProjectModel& model)
    {
        const char* words[] = { "kick", "hat", "bass", "sub", "pad", "lead", "vox", "clap", "perc", "fx",
                                "chord", "snare", "drone", "acid", "stab", "rim" };
        const char* roles[] = { "kick", "perc", "bass", "synth", "vocal", "fx", "other", "" };
        const char* sources[] = { "manual", "splice", "youtube", "song", "recorded" };
        const char* keys[] = { "A", "C", "F#", "Eb", "G" };
        const char* moods[] = { "dark", "driving", "warm hypnotic", "", "bright" };

        auto library = model.library();
        for (int i = 0; i < librarySize; ++i)
        {
            juce::ValueTree s (IDs::SAMPLE);
            s.setProperty (IDs::sampleId, i + 1, nullptr);
            s.setProperty (IDs::name, juce::String ("Pack") + juce::String (i % 37) + "_" + words[i % 16] + "_"
                                          + juce::String (120 + i % 12) + "bpm_" + juce::String (i), nullptr);
            s.setProperty (IDs::role, roles[i % 8], nullptr);
            s.setProperty (IDs::source, sources[i % 5], nullptr);
            s.setProperty (IDs::moods, moods[i % 5], nullptr);
            s.setProperty (IDs::tags, i % 3 == 0 ? "loop techno" : "", nullptr);
            s.setProperty (IDs::detectedBpm, 120 + i % 12, nullptr);
            s.setProperty (IDs::musicalKey, keys[i % 5], nullptr);
            s.setProperty (IDs::keyMode, i % 2 == 0 ? "minor" : "major", nullptr);
            library.appendChild (s, nullptr);
        }
    }

    // Typing "kick" and deleting it again, one keystroke per iteration.
    const juce::StringArray keystrokes { "k", "ki", "kic", "kick", "kic", "ki", "k", "" };

    struct Fixture
    {
        AudioEngine engine { false };
        ProjectModel model { engine };
        DragHost host;
        TessikLNF lnf;
        SampleListComponent browser { model, host };

        Fixture()
        {
            fillLibrary (model);
            browser.setLookAndFeel (&lnf);
            browser.setSize (300, 520);
            browser.refresh();
        }
        ~Fixture() { browser.setLookAndFeel (nullptr); }
    };
}

static void BM_LibraryFilterKeystroke (benchmark::State& state)
{
    Fixture f;
    int k = 0;
    for (auto _ : state)
    {
        f.browser.getFilterEditor().setText (keystrokes[k++ % keystrokes.size()], false);
        f.browser.rebuildFilter();
        benchmark::DoNotOptimize (f.browser.getNumRows());
    }
    state.counters["samples"] = librarySize;
}
BENCHMARK (BM_LibraryFilterKeystroke)->Unit (benchmark::kMillisecond);

static void BM_LibraryFilterKeystrokeAndPaint (benchmark::State& state)
{
    Fixture f;
    juce::Image image (juce::Image::ARGB, f.browser.getWidth(), f.browser.getHeight(), true);
    int k = 0;
    for (auto _ : state)
    {
        f.browser.getFilterEditor().setText (keystrokes[k++ % keystrokes.size()], false);
        f.browser.rebuildFilter();
        juce::Graphics g (image);
        f.browser.paintEntireComponent (g, true);
    }
}
BENCHMARK (BM_LibraryFilterKeystrokeAndPaint)->Unit (benchmark::kMillisecond);

// The first rebuild after any library change also re-reads every sample's bucket
// and search text (an analysis reply, a tag edit, an import).
static void BM_LibraryRefreshAfterChange (benchmark::State& state)
{
    Fixture f;
    auto first = f.model.library().getChild (0);
    int n = 0;
    for (auto _ : state)
    {
        first.setProperty (IDs::tags, "edit" + juce::String (n++), nullptr);
        f.browser.refresh();
        benchmark::DoNotOptimize (f.browser.getNumRows());
    }
}
BENCHMARK (BM_LibraryRefreshAfterChange)->Unit (benchmark::kMillisecond);
