#include "assistant/ui/MoveReviewCard.h"

MoveReviewCard::MoveReviewCard() {}
MoveReviewCard::~MoveReviewCard() {}
void MoveReviewCard::setMove (int, int, const juce::String& t, const juce::String& w, bool l) { title = t; why = w; loading = l; }
void MoveReviewCard::paint (juce::Graphics&) {}
void MoveReviewCard::resized() {}
