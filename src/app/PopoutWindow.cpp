/*
 * Wraps a borrowed component in a resizable window with a native title bar and shows it at once;
 * the close button only runs the supplied callback.
 */
#include "app/PopoutWindow.h"
#include "look/Theme.h"

PopoutWindow::PopoutWindow (const juce::String& title, juce::Component* content, std::function<void()> onClose)
    : juce::DocumentWindow (title, Theme::bg, juce::DocumentWindow::closeButton, true),
      closeCallback (std::move (onClose))
{
    setUsingNativeTitleBar (true);
    setContentNonOwned (content, false);
    setResizable (true, false);
    setVisible (true);
}

void PopoutWindow::closeButtonPressed()
{
    if (closeCallback)
        closeCallback();
}
