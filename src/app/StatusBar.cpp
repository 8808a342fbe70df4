/*
 * Paints the bottom strip from shared state and polls for changes at 8 Hz. setProgress stores the
 * value atomically and the label under a lock, so work threads can report. On the message thread
 * it repaints at once; elsewhere it sets progressDirty for the next tick. timerCallback also
 * watches the log's version counter to refresh the open panel and repaint the newest line, and
 * advances the busy animation. The log panel is a child of the bar's parent, placed above the bar
 * each time the bar moves, resizes or changes parent.
 */
#include "app/StatusBar.h"
#include "base/Log.h"
#include "look/Theme.h"

namespace
{
    constexpr int timerHz = 8;
    constexpr int workInset = 8;
    constexpr int buttonSlot = 54;
    constexpr int buttonX = 4;
    constexpr int buttonY = 3;
    constexpr int buttonWidth = 46;
    constexpr int textGapWithProgress = 260;
    constexpr int progressSlotWidth = 250;
    constexpr int barWidth = 250;
    constexpr int barHeight = 16;
    constexpr float barCorner = 4.0f;
    constexpr float busySegmentShare = 0.3f;
    constexpr int busyPeriodTicks = 100;

    // Errors and warnings get their own colours; every other level is drawn dim.
    juce::Colour colourFor (Log::Level level)
    {
        switch (level)
        {
            case Log::Level::Error: return Theme::hot;
            case Log::Level::Warn:  return Theme::warn;
            default:                return Theme::dim;
        }
    }

    const juce::Font& entryFont()
    {
        // Built once on first use and shared by every later paint.
        static const juce::Font font (12.0f);
        return font;
    }

    const juce::Font& progressFont()
    {
        static const juce::Font font (11.0f);
        return font;
    }
}

StatusBar::StatusBar()
{
    setOpaque (true);

    logButton.onClick = [this] { toggleLogPanel(); };
    addAndMakeVisible (logButton);

    logPanel.setMultiLine (true);
    logPanel.setReadOnly (true);
    logPanel.setScrollbarsShown (true);
    logPanel.setFont (juce::Font (juce::Font::getDefaultMonospacedFontName(), 12.0f, juce::Font::plain));
    logPanel.setVisible (false);

    startTimerHz (timerHz);
}

StatusBar::~StatusBar()
{
    stopTimer();
}

//==============================================================================
void StatusBar::setProgress (double value, const juce::String& text)
{
    // The value is stored before the flag, so a timer tick that sees the flag reads the new value.
    progress.store (value);
    {
        const juce::ScopedLock sl (labelLock);
        progressLabel = text;
    }

    // Painting belongs to the message thread; other threads leave it to the timer.
    if (juce::MessageManager::existsAndIsCurrentThread())
        repaint();
    else
        progressDirty.store (true);
}

juce::String StatusBar::getProgressLabel() const
{
    const juce::ScopedLock sl (labelLock);
    return progressLabel;
}

void StatusBar::toggleLogPanel()
{
    const bool show = ! logPanel.isVisible();
    // Filled before showing, so the panel never opens with stale text.
    if (show)
        refreshLogPanel();

    // Added to the parent right after the bar, the panel lies over the views and
    // under the overlays.
    logPanel.setVisible (show);
    placeLogPanel();
}

void StatusBar::refreshLogPanel()
{
    juce::String text;
    for (const auto& entry : Log::get().snapshot())
        text << Log::formatLine (entry) << "\n";

    logPanel.setText (text, false);
    // Leaves the caret on the last line so the newest entries are in view.
    logPanel.moveCaretToEnd();
}

bool StatusBar::isLogPanelVisible() const
{
    return logPanel.isVisible();
}

void StatusBar::timerCallback()
{
    const int version = Log::get().getVersion();
    bool changed = false;

    // A new entry changes the line drawn in the bar itself, so it repaints even with the panel
    // closed.
    if (version != seenVersion)
    {
        seenVersion = version;
        if (logPanel.isVisible())
            refreshLogPanel();
        changed = true;
    }

    // Only the busy state animates; a plain fraction redraws when setProgress changes it.
    if (progress.load() >= busyThreshold)
    {
        ++animTick;
        changed = true;
    }

    // exchange reads and clears in one step, so a flag set between reading and clearing is not
    // lost.
    if (progressDirty.exchange (false))
        changed = true;

    if (changed)
        repaint();
}

//==============================================================================
juce::Rectangle<int> StatusBar::progressBarBounds() const
{
    const auto work = getLocalBounds().reduced (workInset, 0);
    // The slot is the rightmost 250 px of the area inset 8 px on each side, or all of it when
    // narrower. In an 800 px bar it starts at x 542, and the 250x16 bar centred in it sits at y 5
    // of the 26 px height.
    const auto slot = work.withTrimmedLeft (juce::jmax (0, work.getWidth() - progressSlotWidth));
    return slot.withSizeKeepingCentre (barWidth, barHeight);
}

juce::Rectangle<int> StatusBar::entryTextBounds() const
{
    auto text = getLocalBounds().reduced (workInset, 0).withTrimmedLeft (buttonSlot);
    // While the bar shows, the text stops 260 px from the right edge: at 800 px it spans x 62 to
    // 540, just left of the bar at 542.
    if (progress.load() >= 0.0)
        text = text.withTrimmedRight (textGapWithProgress - workInset);
    return text;
}

void StatusBar::paint (juce::Graphics& g)
{
    g.fillAll (Theme::panel);
    g.setColour (Theme::line);
    g.drawHorizontalLine (0, 0.0f, (float) getWidth());

    const auto entry = Log::get().latest();
    g.setColour (colourFor (entry.level));
    g.setFont (entryFont());
    g.drawText (entry.text, entryTextBounds(), juce::Justification::centredLeft, true);

    const double value = progress.load();
    if (value < 0.0)
        return;

    const auto bar = progressBarBounds().toFloat();
    g.setColour (Theme::field);
    g.fillRoundedRectangle (bar, barCorner);

    const bool busy = value >= busyThreshold;
    g.setColour (Theme::accent2);
    if (busy)
    {
        const float segment = bar.getWidth() * busySegmentShare;
        // phase runs from 1 down to 0 and back over 100 ticks. The 30% segment therefore slides
        // from the right end to the left and back in 12.5 s at 8 Hz: tick 0 is at the right, 50 at
        // the left and 75 halfway.
        const float phase = std::abs ((float) (animTick % busyPeriodTicks) / (busyPeriodTicks / 2.0f) - 1.0f);
        g.fillRoundedRectangle (bar.withX (bar.getX() + (bar.getWidth() - segment) * phase).withWidth (segment), barCorner);
    }
    else
    {
        const float filled = bar.getWidth() * (float) juce::jlimit (0.0, 1.0, value);
        // A zero fraction draws only the track, skipping a zero-width fill.
        if (filled > 0.0f)
            g.fillRoundedRectangle (bar.withWidth (filled), barCorner);
    }

    auto text = getProgressLabel();
    if (! busy)
        text << "  " << (int) (value * 100.0) << "%";

    g.setColour (juce::Colours::white);
    g.setFont (progressFont());
    g.drawText (text, bar, juce::Justification::centred, true);
}

void StatusBar::resized()
{
    // The button fills the height less 3 px above and below, which is 20 px in the 26 px bar.
    logButton.setBounds (buttonX, buttonY, buttonWidth, juce::jmax (0, getHeight() - 2 * buttonY));
    placeLogPanel();
}

void StatusBar::moved()
{
    // The panel is placed in the parent's coordinates, so it has to follow the bar when the bar
    // moves.
    placeLogPanel();
}

void StatusBar::parentHierarchyChanged()
{
    // The panel opens over the bottom of the content, so it lives in our parent.
    auto* parent = getParentComponent();
    // Moves the panel from its old parent to the new one; addChildComponent leaves it hidden until
    // toggled.
    if (logPanel.getParentComponent() != parent)
    {
        if (auto* old = logPanel.getParentComponent())
            old->removeChildComponent (&logPanel);
        if (parent != nullptr)
            parent->addChildComponent (logPanel);
    }
    placeLogPanel();
}

void StatusBar::placeLogPanel()
{
    // Directly above the bar, as wide as the bar and logPanelHeight tall.
    logPanel.setBounds (getX(), getY() - logPanelHeight, getWidth(), logPanelHeight);
}
