#include "app/Divider.h"
#include "look/Theme.h"

Divider::Divider (bool isVertical) : vertical (isVertical)
{
    setMouseCursor (vertical ? juce::MouseCursor::LeftRightResizeCursor : juce::MouseCursor::UpDownResizeCursor);
    setRepaintsOnMouseActivity (false);
}

void Divider::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (34, 36, 48));
    // A grip in the middle, brighter while hovered or dragged.
    g.setColour (juce::Colours::white.withAlpha (dragging || isMouseOver() ? 0.35f : 0.12f));
    const auto c = getLocalBounds().getCentre();
    if (vertical)
        g.fillRect (c.x - 1, c.y - 12, 2, 24);
    else
        g.fillRect (c.x - 12, c.y - 1, 24, 2);
}

void Divider::mouseDown (const juce::MouseEvent&)
{
    dragging = true;
    lastDelta = 0;
    repaint();
    if (onDragStart)
        onDragStart();
}

void Divider::mouseDrag (const juce::MouseEvent& e)
{
    const int delta = vertical ? e.getDistanceFromDragStartX() : e.getDistanceFromDragStartY();
    // Only a move that changes the size is passed on: no layout, no repaint otherwise.
    if (delta == lastDelta)
        return;
    lastDelta = delta;
    if (onDrag)
        onDrag (delta);
}

void Divider::mouseUp (const juce::MouseEvent&)
{
    if (! dragging)
        return;
    dragging = false;
    repaint();
    if (onDragEnd)
        onDragEnd();
}
