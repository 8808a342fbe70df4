#pragma once

#include "model/ProjectModel.h"
#include <juce_gui_basics/juce_gui_basics.h>

// Makes each drag of a slider one undo step, however long it lasts: the step
// opens on press and closes on release. The model never waits for a release
// that cannot come: the step also closes when the dragged slider goes away
// mid-drag (a view rebuilt under it) or when this owner does.
class UndoGesture : private juce::Timer
{
public:
    explicit UndoGesture (ProjectModel& m) : model (m) {}
    ~UndoGesture() override { end(); }

    void attach (juce::Slider& slider)
    {
        juce::Component::SafePointer<juce::Slider> safe (&slider);
        slider.onDragStart = [this, safe] { begin (safe.getComponent()); };
        slider.onDragEnd = [this] { end(); };
    }

    // A gesture of a component that is not a slider (a point or note drag).
    void begin (juce::Component* source = nullptr)
    {
        if (open)
            return;
        open = true;
        watched = source;
        watching = source != nullptr;
        model.beginGesture();
        if (watching)
            startTimer (watchIntervalMs);
    }

    void end()
    {
        stopTimer();
        if (! open)
            return;
        open = false;
        model.endGesture();
    }

    bool isOpen() const noexcept { return open; }

private:
    static constexpr int watchIntervalMs = 250;

    void timerCallback() override
    {
        if (watching && watched == nullptr)
            end();
    }

    ProjectModel& model;
    bool open = false;
    bool watching = false;
    juce::Component::SafePointer<juce::Component> watched;

    JUCE_DECLARE_NON_COPYABLE (UndoGesture)
};
