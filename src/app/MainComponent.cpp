#include "app/MainComponent.h"
#include "app/Log.h"
#include "app/Theme.h"

MainComponent::MainComponent()
{
    setLookAndFeel (&lnf);

    Log::get().info ("Tessik ready");
    setSize (defaultWidth, defaultHeight);
    startTimerHz (30);
}

MainComponent::~MainComponent()
{
    stopTimer();
    setLookAndFeel (nullptr);
}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (Theme::bg);
}

void MainComponent::resized()
{
}

void MainComponent::timerCallback()
{
}
