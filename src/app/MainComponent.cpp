#include "app/MainComponent.h"
#include "app/Log.h"
#include "app/Theme.h"

MainComponent::MainComponent()
{
    setLookAndFeel (&lnf);

    for (int i = 1; i <= 4; ++i)
        model.addTrack ("Lane " + juce::String (i));

    Log::get().info ("Tessik ready");
    setSize (defaultWidth, defaultHeight);
}

MainComponent::~MainComponent()
{
    setLookAndFeel (nullptr);
}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (Theme::bg);
}
