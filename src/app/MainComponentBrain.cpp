// The assistant panel's placement and the move review's card of the main component.
#include "app/MainComponent.h"

namespace
{
    constexpr int popoutWidth = 360;
    constexpr int popoutRightMargin = 384;
    constexpr int popoutTopMargin = 44;
    constexpr int popoutHeightMargin = 120;
    constexpr int popoutFallbackHeight = 720;
}

//==============================================================================
void MainComponent::popOutBrain()
{
    if (brainPoppedOut)
    {
        if (popout != nullptr)
            popout->toFront (true);
        return;
    }

    // A window left from an earlier dock may still wait for its deletion.
    popout.reset();

    brainPoppedOut = true;
    removeChildComponent (&brainPanel);
    brainPanel.setVisible (true);

    juce::Component::SafePointer<MainComponent> safe (this);
    popout = std::make_unique<PopoutWindow> ("Assistant", &brainPanel, [safe]
    {
        if (safe != nullptr)
            safe->dockBrain();
    });

    // The window's keys work in the panel's own window too.
    popout->addKeyListener (commandManager.getKeyMappings());

    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
    {
        const auto area = display->totalArea;
        popout->setBounds (area.getRight() - popoutRightMargin, area.getY() + popoutTopMargin,
                           popoutWidth, area.getHeight() - popoutHeightMargin);
    }
    else
    {
        popout->centreWithSize (popoutWidth, popoutFallbackHeight);
    }

    brainPanel.relayout();
    resized();
}

void MainComponent::dockBrain()
{
    if (! brainPoppedOut)
        return;

    brainPoppedOut = false;

    auto* window = popout.get();
    if (window != nullptr)
    {
        window->clearContentComponent();
        window->setVisible (false);
    }

    addChildComponent (brainPanel);
    brainPanel.toBehind (&statusBar);
    brainPanel.setVisible (brainShown);
    resized();
    brainPanel.relayout();

    // Docking runs inside the window's close handler: the window goes later.
    juce::Component::SafePointer<MainComponent> safe (this);
    juce::MessageManager::callAsync ([safe, window]
    {
        if (safe != nullptr && safe->popout.get() == window)
            safe->popout.reset();
    });
}

//==============================================================================
void MainComponent::startMoveReview()
{
    if (moveReview.isLoading())
        return;
    setView (View::Arrange);
    moveReview.start();
}

void MainComponent::showMoveReview()
{
    if (auto* move = moveReview.getCurrentMove())
    {
        timeline.highlightRegion (move->trackIds, move->startBeat, move->endBeat);
        timeline.scrollToBeat (move->startBeat);
        moveCard.setMove (moveReview.getCurrentIndex() + 1, (int) moveReview.getMoves().size(), move->title, move->why, false);
        moveCard.setVisible (true);
    }
    else if (moveReview.isLoading())
    {
        timeline.clearHighlight();
        moveCard.setMove (0, 0, {}, {}, true);
        moveCard.setVisible (true);
    }
    else
    {
        moveCard.setVisible (false);
        timeline.clearHighlight();
    }
    resized();
}
