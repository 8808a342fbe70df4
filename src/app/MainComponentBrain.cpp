// The assistant panel's placement and the move review of the main component.
#include "app/MainComponent.h"
#include "app/Log.h"

void MainComponent::popOutBrain() {}
void MainComponent::dockBrain() {}
void MainComponent::startMoveReview() {}
void MainComponent::showCurrentMove() {}
void MainComponent::applyCurrentMove() {}
void MainComponent::nextMove() {}
void MainComponent::endMoveReview() {}
void MainComponent::handleMoveBatch (bool, const std::vector<ProjectModel::BrainMove>&, const juce::String&) {}
