// The assistant panel's placement and the move review of the main component.
#include "app/MainComponent.h"
#include "base/Log.h"

namespace
{
    // Pop-out window geometry in pixels: 360 wide, its left edge 384 in from the primary display's
    // right, 44 below its top, and 120 shorter than the display; 720 high when no display is
    // known. E.g. on a 1920x1080 display the window lands at x=1536, y=44 with size 360x960.
    constexpr int popoutWidth = 360;
    constexpr int popoutRightMargin = 384;
    constexpr int popoutTopMargin = 44;
    constexpr int popoutHeightMargin = 120;
    constexpr int popoutFallbackHeight = 720;

    // Prompt for the second batch of a review. showCurrentMove sends it once the first batch is
    // used up.
    const juce::String secondBatchPrompt { "Suggest DIFFERENT moves than before." };
}

//==============================================================================
void MainComponent::popOutBrain()
{
    // Calling again while popped out only raises the existing window, so a second window is not
    // created.
    if (brainPoppedOut)
    {
        if (popout != nullptr)
            popout->toFront (true);
        return;
    }

    // A window left from an earlier dock may still wait for its deletion.
    popout.reset();

    // The flag is set before the window is built, so resized() below lays out the main window
    // without the panel.
    brainPoppedOut = true;
    // The panel leaves this component's children so the pop-out window can hold it as its content.
    removeChildComponent (&brainPanel);
    brainPanel.setVisible (true);

    juce::Component::SafePointer<MainComponent> safe (this);
    // Closing the window docks the panel. The safe pointer keeps the close handler from reaching a
    // destroyed main component.
    popout = std::make_unique<PopoutWindow> ("Assistant", &brainPanel, [safe]
    {
        if (safe != nullptr)
            safe->dockBrain();
    });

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

    // The panel lays itself out for its new window, then the main layout takes back the space it
    // left.
    brainPanel.relayout();
    resized();
}

void MainComponent::dockBrain()
{
    // Docking when already docked does nothing.
    if (! brainPoppedOut)
        return;

    brainPoppedOut = false;

    // Kept as a raw pointer and not deleted here, because this may run from inside the window's
    // own close handler.
    auto* window = popout.get();
    if (window != nullptr)
    {
        // The content is released, not deleted, because brainPanel is a member of this component.
        window->clearContentComponent();
        window->setVisible (false);
    }

    // addChildComponent adds the panel hidden. toBehind keeps the status bar drawn over it.
    // Visibility then follows brainShown, so an assistant the user hid stays hidden after docking.
    addChildComponent (brainPanel);
    brainPanel.toBehind (&statusBar);
    brainPanel.setVisible (brainShown);
    resized();
    brainPanel.relayout();

    // Docking runs inside the window's close handler: the window goes later.
    juce::Component::SafePointer<MainComponent> safe (this);
    // The deferred reset deletes the window only if no newer pop-out has replaced it in the
    // meantime; popOutBrain also resets a leftover window before making a new one.
    juce::MessageManager::callAsync ([safe, window]
    {
        if (safe != nullptr && safe->popout.get() == window)
            safe->popout.reset();
    });
}

//==============================================================================
void MainComponent::startMoveReview()
{
    // A second start while a batch is loading is ignored.
    if (movesLoading)
        return;

    setView (View::Arrange);
    // The button is toggled without notification, so the view is not switched a second time.
    arrangeButton.setToggleState (true, juce::dontSendNotification);

    moves.clear();
    currentMove = -1;
    movesFetched = 0;
    // Recorded so that applyCurrentMove can refuse moves whose ids belong to another project.
    reviewProjectGeneration = model.getProjectGeneration();
    // The first batch goes out with an empty prompt.
    requestMoveBatch ({});
}

void MainComponent::requestMoveBatch (const juce::String& prompt)
{
    // The card shows its loading state (move 0 of 0) until the batch arrives.
    movesLoading = true;
    timeline.clearHighlight();
    moveCard.setMove (0, 0, {}, {}, true);
    moveCard.setVisible (true);
    resized();

    // A batch for a review that has ended since is dropped.
    const int generation = reviewGeneration;
    juce::Component::SafePointer<MainComponent> safe (this);
    model.requestMoves (prompt, {}, [safe, generation] (bool ok, const std::vector<ProjectModel::BrainMove>& batch,
                                                       const juce::String& error)
    {
        // The generation captured at request time must still be current; endMoveReview bumps it,
        // so an answer to an ended review is ignored.
        if (safe != nullptr && safe->reviewGeneration == generation)
            safe->handleMoveBatch (ok, batch, error);
    });
}

void MainComponent::showCurrentMove()
{
    // Moves are shown 1-based as "n of total": the third of five moves becomes setMove(3, 5, ...).
    if (currentMove >= 0 && currentMove < (int) moves.size())
    {
        const auto& move = moves[(size_t) currentMove];
        timeline.highlightRegion (move.trackIds, move.startBeat, move.endBeat);
        timeline.scrollToBeat (move.startBeat);
        moveCard.setMove (currentMove + 1, (int) moves.size(), move.title, move.why, false);
        moveCard.setVisible (true);
        resized();
        return;
    }

    // Past the last move: a review fetches at most two batches. With two fetched, or one still
    // loading, the review ends. Otherwise the second batch is asked for. E.g. after the third move
    // of a first batch of three, currentMove is 3 and movesFetched is 1, so the second prompt goes
    // out.
    if (movesFetched >= 2 || movesLoading)
    {
        endMoveReview();
        Log::get().info ("No more ideas");
        return;
    }

    requestMoveBatch (secondBatchPrompt);
}

void MainComponent::handleMoveBatch (bool ok, const std::vector<ProjectModel::BrainMove>& batch, const juce::String& error)
{
    movesLoading = false;
    // Every answer counts towards the two-batch limit, whether it succeeded or failed.
    ++movesFetched;

    if (ok && ! batch.empty())
    {
        // A new batch replaces the old moves and the review restarts at its first move.
        moves = batch;
        currentMove = 0;
        showCurrentMove();
        return;
    }

    // On failure the message is the error. An empty first batch gives "No suggestions right now",
    // an empty later batch "No more ideas".
    const auto text = ! ok ? error
                    : movesFetched <= 1 ? juce::String ("No suggestions right now")
                                        : juce::String ("No more ideas");
    endMoveReview();
    Log::get().info (text);
}

void MainComponent::applyCurrentMove()
{
    // Does nothing when there is no current move.
    if (currentMove < 0 || currentMove >= (int) moves.size())
        return;

    // The moves name ids of the project they were suggested for.
    if (reviewProjectGeneration != model.getProjectGeneration())
    {
        endMoveReview();
        Log::get().info ("Project changed: suggestions dropped");
        return;
    }

    // All of the move's actions run and are committed together, the count is logged ("1 action
    // applied", "3 actions applied"), and then the review moves on.
    const int applied = model.runBrainPlan (moves[(size_t) currentMove].actions);
    model.commitChanges();
    Log::get().info (juce::String (applied) + (applied == 1 ? " action applied" : " actions applied"));
    nextMove();
}

void MainComponent::nextMove()
{
    // Only steps from a valid move, so a stray call after the review ends does nothing.
    if (currentMove < 0 || currentMove >= (int) moves.size())
        return;

    // Stepping past the last move lets showCurrentMove fetch more or end the review.
    ++currentMove;
    showCurrentMove();
}

void MainComponent::endMoveReview()
{
    moveCard.setVisible (false);
    timeline.clearHighlight();
    moves.clear();
    currentMove = -1;
    // A fetch still in flight belongs to the review that just ended.
    movesLoading = false;
    // Bumping the generation makes requestMoveBatch's callback drop any batch still in flight for
    // this review.
    ++reviewGeneration;
    resized();
}
