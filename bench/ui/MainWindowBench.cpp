// The whole main component on the 64-track fixture: what one paint of the
// window costs.
#include "app/MainComponent.h"
#include "common/BigProject.h"
#include "common/UiTestSupport.h"
#include <benchmark/benchmark.h>

static void BM_MainComponentPaint (benchmark::State& state)
{
    MainComponent::Options options;
    options.openAudioDevice = false;
    options.settingsDialogOnStart = false;
    options.showSplash = false;
    auto settingsDir = juce::File::createTempFile ("settings");
    options.settingsFile = settingsDir.getChildFile ("Tessik.settings");
    MainComponent main (options);
    BigProject::build (main.getModel());
    main.getModel().commitChanges();

    juce::Image image (juce::Image::ARGB, main.getWidth(), main.getHeight(), true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        main.paintEntireComponent (g, true);
    }
}
BENCHMARK (BM_MainComponentPaint)->Unit (benchmark::kMillisecond);
