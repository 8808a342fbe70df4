// The status bar: the newest log line by level, the progress bar, the log panel,
// and progress reported from other threads.
#include "ArrangeTestSupport.h"
#include "app/StatusBar.h"
#include "look/Theme.h"
#include <thread>

namespace
{
    // A window-sized parent: the log panel opens in it, above the bar.
    class StatusBarTest : public ::testing::Test
    {
    protected:
        // The look and feel set on the parent window. Members are destroyed in reverse order, so
        // `bar` goes first, then `window`, then `lnf`, and the window never points at a destroyed
        // look and feel.
        TessikLNF lnf;
        juce::Component window;
        StatusBar bar;

        void SetUp() override
        {
            window.setLookAndFeel (&lnf);
            window.setSize (1000, 400);
            window.addAndMakeVisible (bar);
            // The bar is pinned to the bottom of the 400 px window. The tests take its height as
            // 26, which makes it run from y 374 to 400.
            bar.setBounds (0, 374, 1000, bar.preferredHeight());
        }

        void TearDown() override
        {
            // A value of -1 removes the progress bar and stops the busy animation, so no progress
            // or animation tick carries into the next test.
            bar.setProgress (-1.0, {});
            window.setLookAndFeel (nullptr);
        }

        // Renders the bar on its own, in the bar's own coordinates, which is what
        // `entryTextBounds` and `progressBarBounds` use.
        juce::Image paint() { return UiTest::paint (bar); }

        int countIn (const juce::Image& image, juce::Rectangle<int> area, juce::Colour c, int tolerance = 3)
        {
            // Counts the pixels in `area` that lie within `tolerance` of `c`. A wider tolerance
            // catches anti-aliased text edges.
            return UiTest::countNear (image, area, c, tolerance);
        }
    };
}

TEST_F (StatusBarTest, TheNewestLogLineShowsInTheColourOfItsLevel)
{
    struct Case { Log::Level level; juce::Colour colour; };
    // The levels go Info, Warn, Error, then Info again. The last case shows that the colour
    // follows the newest line and does not stay on the worst level seen so far.
    const Case cases[] = {
        { Log::Level::Info, Theme::dim },
        { Log::Level::Warn, Theme::warn },
        { Log::Level::Error, Theme::hot },
        { Log::Level::Info, Theme::dim },
    };

    for (const auto& c : cases)
    {
        Log::get().add (c.level, "Could not decode kick_long_name_that_goes_on.wav");
        // The timer tick is what picks up the new log line, so the test drives it by hand rather
        // than waiting for it.
        bar.timerCallback();
        const auto image = paint();
        const auto text = bar.entryTextBounds();
        // A tolerance of 12 plus a floor of 20 pixels asks for a real run of text in the level's
        // colour, not a stray edge pixel.
        EXPECT_GT (countIn (image, text, c.colour, 12), 20) << "level " << (int) c.level;
        // None of the other two level colours may appear in the text area, so the line is drawn in
        // exactly one colour.
        for (auto other : { Theme::dim, Theme::warn, Theme::hot })
            if (other != c.colour)
                EXPECT_EQ (countIn (image, text, other, 12), 0) << "level " << (int) c.level;
    }

    // With no progress shown, the text spans from 8 px of margin plus 54 px for the Log button to
    // 8 px short of the right edge.
    EXPECT_EQ (bar.entryTextBounds().getX(), 8 + 54) << "right of the Log button";
    EXPECT_EQ (bar.entryTextBounds().getRight(), 1000 - 8);
}

TEST_F (StatusBarTest, AFractionFillsTheBarAndShowsItsPercentage)
{
    bar.setProgress (0.42, "Extracting melody");
    const auto slot = bar.progressBarBounds();
    // The slot is right-aligned: 250 px wide with an 8 px margin gives x = 1000 - 8 - 250 = 742,
    // with y 5 and height 16.
    EXPECT_EQ (slot, juce::Rectangle<int> (1000 - 8 - 250, 5, 250, 16));
    // The text now ends at 740, 2 px left of the slot at 742.
    EXPECT_EQ (bar.entryTextBounds().getRight(), 1000 - 260) << "the text makes room for the bar";

    const auto image = paint();
    UiTest::saveScreenshot (UiTest::paint (window).getClippedImage ({ 0, 374, 1000, 26 }), "status-bar-progress");

    // The top row of the bar, above the label: 42 % of 250 px filled (less a
    // pixel or two of the rounded corners).
    const auto row = juce::Rectangle<int> (slot.getX(), slot.getY() + 1, slot.getWidth(), 1);
    // 0.42 × 250 = 105 filled pixels on one row. The tolerance of 5 covers the corners.
    EXPECT_NEAR (countIn (image, row, Theme::accent2), 105, 5);
    // 20 px into the slot is inside the 105 px fill, and 20 px short of its right end is past it,
    // showing the empty field colour.
    EXPECT_TRUE (UiTest::near (image.getPixelAt (slot.getX() + 20, slot.getY() + 1), Theme::accent2));
    EXPECT_TRUE (UiTest::near (image.getPixelAt (slot.getRight() - 20, slot.getY() + 1), Theme::field));
    // The label is drawn in white over the bar, so a wide tolerance of 40 still finds it over both
    // fill and field.
    EXPECT_GT (countIn (image, slot, juce::Colours::white, 40), 30) << "the label \"Extracting melody  42%\"";

    // The same bar at 0.84 has twice the fill, and a label that is wider by nothing
    // but the digits: the text is drawn from the value.
    bar.setProgress (0.84, "Extracting melody");
    // 0.84 × 250 = 210. The same row is measured again because the slot's bounds do not change
    // with the value.
    EXPECT_NEAR (countIn (paint(), row, Theme::accent2), 210, 5);
}

TEST_F (StatusBarTest, BusyWorkSweepsASegmentAndMinusOneRemovesTheBar)
{
    // A value above 1 is shown as busy work, a sweeping segment, not a fraction.
    bar.setProgress (2.0, "Separating stems");
    const auto slot = bar.progressBarBounds();
    const auto row = juce::Rectangle<int> (slot.getX(), slot.getY() + 1, slot.getWidth(), 1);

    // The expected segment position is worked out from whatever tick the animation is on, so the
    // test holds for any start value.
    const int startTick = bar.getAnimTick();
    // Returns the offset from the slot's left edge of the first accent pixel on the row, or -1 if
    // the row has none.
    auto segmentStart = [&]
    {
        const auto image = paint();
        for (int x = slot.getX(); x < slot.getRight(); ++x)
            if (UiTest::near (image.getPixelAt (x, row.getY()), Theme::accent2))
                return x - slot.getX();
        return -1;
    };

    // A 75 px segment (30 %), sweeping between the ends every 100 ticks.
    const int tick = startTick % 100;
    // The phase is a triangle wave over 100 ticks. Tick 0 gives 1 (segment at 175 px), tick 50
    // gives 0 (at 0 px), tick 25 gives 0.5 (at 87.5 px), where 175 = 250 - 75.
    const double phase = std::abs (tick / 50.0 - 1.0);
    EXPECT_NEAR (segmentStart(), (250 - 75) * phase, 3);
    EXPECT_NEAR (countIn (paint(), row, Theme::accent2), 75, 5);

    // 25 timer ticks should move the animation by exactly 25 steps.
    for (int i = 0; i < 25; ++i)
        bar.timerCallback();
    EXPECT_EQ (bar.getAnimTick(), startTick + 25) << "the timer drives the animation while busy";
    EXPECT_NEAR (segmentStart(), (250 - 75) * std::abs (((startTick + 25) % 100) / 50.0 - 1.0), 3);
    // The label alone still shows while the segment sits elsewhere on the bar.
    EXPECT_GT (countIn (paint(), slot, juce::Colours::white, 40), 20) << "the label alone";

    bar.setProgress (-1.0, {});
    bar.timerCallback();
    EXPECT_EQ (bar.getAnimTick(), startTick + 25) << "no animation without busy work";
    const auto image = paint();
    // After -1 neither the fill colour nor the empty field colour is painted, so the whole slot is
    // gone.
    EXPECT_EQ (countIn (image, slot, Theme::accent2), 0);
    EXPECT_EQ (countIn (image, slot, Theme::field), 0);
    EXPECT_EQ (bar.entryTextBounds().getRight(), 1000 - 8) << "the text has its full width again";
}

TEST_F (StatusBarTest, ProgressFromAnotherThreadIsPaintedByTheTimer)
{
    // The probe counts repaint requests on the bar, both in total and those made off the message
    // thread.
    auto* probe = &RepaintProbe::install (bar);

    bar.setProgress (0.5, "on the message thread");
    // Set on the message thread, the progress causes exactly one repaint at once.
    EXPECT_EQ (probe->total(), 1) << "repaints at once on the message thread";

    // Joining the worker before the checks makes sure its `setProgress` call has returned.
    std::thread worker ([this] { bar.setProgress (0.25, "Importing reference"); });
    worker.join();
    EXPECT_EQ (probe->offMessageThread.load(), 0) << "no repaint from the worker";
    EXPECT_DOUBLE_EQ (bar.getProgress(), 0.25);
    EXPECT_EQ (bar.getProgressLabel(), "Importing reference");
    // The worker's value is stored, but the count is still 1: its repaint waits for the timer.
    EXPECT_EQ (probe->total(), 1);

    bar.timerCallback();
    EXPECT_EQ (probe->total(), 2) << "the next tick paints it";
    bar.timerCallback();
    // The second tick has no new value since the last paint, so it requests nothing.
    EXPECT_EQ (probe->total(), 2) << "and a tick with nothing new paints nothing";

    // Empties the bar's cached component image slot before the fixture tears the bar down.
    bar.setCachedComponentImage (nullptr);
}

TEST_F (StatusBarTest, TheLogPanelOpensAboveTheBarAndFollowsTheLog)
{
    // The panel is a child of the window, not of the bar, which lets it open above the bar inside
    // the window.
    ASSERT_EQ (bar.getLogPanel().getParentComponent(), &window);
    EXPECT_FALSE (bar.isLogPanelVisible());

    Log::get().error ("Mixdown export failed");
    Log::get().warn ("Nothing to paste");
    bar.toggleLogPanel();
    ASSERT_TRUE (bar.isLogPanelVisible());
    // 220 px tall and ending at the bar's top: y = 374 - 220 = 154, full window width.
    EXPECT_EQ (bar.getLogPanel().getBounds(), juce::Rectangle<int> (0, 374 - 220, 1000, 220));

    auto text = bar.getLogPanel().getText();
    // Error lines carry "[ERR] ", warnings "[warn] ", and info lines six spaces, as the check at
    // 169 shows.
    EXPECT_TRUE (text.endsWith ("[ERR] Mixdown export failed\n[warn] Nothing to paste\n")) << text.getLastCharacters (80);
    // A caret at the end of the text means the panel is scrolled to the newest line.
    EXPECT_EQ (bar.getLogPanel().getCaretPosition(), text.length()) << "scrolled to the newest line";

    Log::get().info ("Saved song.tessik");
    // The open panel takes in new log lines on the timer tick.
    bar.timerCallback();
    text = bar.getLogPanel().getText();
    EXPECT_TRUE (text.endsWith ("      Saved song.tessik\n"));
    EXPECT_EQ (bar.getLogPanel().getCaretPosition(), text.length());

    bar.setBounds (0, 300, 800, 26);
    // After the bar moves to y 300 and width 800, the panel follows at y 300 - 220 = 80, 800 px
    // wide.
    EXPECT_EQ (bar.getLogPanel().getBounds(), juce::Rectangle<int> (0, 80, 800, 220)) << "it follows the bar";

    bar.toggleLogPanel();
    EXPECT_FALSE (bar.isLogPanelVisible());
}
