// The whole main component on the 64-track fixture: what one paint of the
// window costs, one 30 Hz tick (the toolbar reads its states from the command
// table every tick), and one key from the window's key mappings to its command.
#include "app/MainComponent.h"
#include "common/BigProject.h"
#include "common/UiTestSupport.h"
#include <benchmark/benchmark.h>

namespace
{
    struct BigWindow
    {
        juce::File settingsDir = juce::File::createTempFile ("settings");
        std::unique_ptr<MainComponent> main;

        BigWindow()
        {
            MainComponent::Options options;
            options.openAudioDevice = false;
            options.settingsDialogOnStart = false;
            options.showSplash = false;
            options.settingsFile = settingsDir.getChildFile ("Tessik.settings");
            main = std::make_unique<MainComponent> (options);
            BigProject::build (main->getModel());
            main->getModel().commitChanges();
        }
    };
}

static void BM_MainComponentPaint (benchmark::State& state)
{
    BigWindow window;
    auto& main = *window.main;

    juce::Image image (juce::Image::ARGB, main.getWidth(), main.getHeight(), true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        main.paintEntireComponent (g, true);
    }
}
BENCHMARK (BM_MainComponentPaint)->Unit (benchmark::kMillisecond);

static void BM_MainComponentTick (benchmark::State& state)
{
    BigWindow window;
    for (auto _ : state)
        window.main->timerCallback();
}
BENCHMARK (BM_MainComponentTick)->Unit (benchmark::kMicrosecond);

// F1 twice: found in the mappings, checked against the view, performed.
static void BM_KeyThroughTheCommandTable (benchmark::State& state)
{
    BigWindow window;
    auto* mappings = window.main->getCommandManager().getKeyMappings();
    const juce::KeyPress f1 (juce::KeyPress::F1Key);
    for (auto _ : state)
    {
        mappings->keyPressed (f1, nullptr);
        mappings->keyPressed (f1, nullptr);
    }
}
BENCHMARK (BM_KeyThroughTheCommandTable)->Unit (benchmark::kMicrosecond);
