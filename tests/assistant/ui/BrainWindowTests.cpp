#include <gtest/gtest.h>

#include "assistant/ui/AssistantTestSupport.h"
#include "app/MainComponent.h"
#include "look/Theme.h"
#include "common/HeadlessWindow.h"
#include "common/UiTestSupport.h"

namespace
{
    struct WindowFixture : HeadlessWindow
    {
        WindowFixture() : HeadlessWindow ("tessik-brain-window") {}

        BrainPanel& panel() { return main->getBrainPanel(); }

        // A short conversation with a plan waiting, as a reply leaves it.
        void converse()
        {
            auto& model = main->getModel();
            model.setTrackName (1, "Kick");
            model.setTrackName (2, "Bass");
            panel().append (BrainPanel::Who::User, "make the drop hit harder");
            panel().append (BrainPanel::Who::Brain, "The kick and bass share the low end. I'd lift the tempo a touch, "
                                                    "mute the bass under the kick's first bar and widen the pads.");
            panel().handleDone (true, {},
                                juce::JSON::parse ("[{\"cmd\": \"set_bpm\", \"args\": {\"bpm\": 130}},"
                                                   " {\"cmd\": \"set_track_gain_db\", \"args\": {\"track_id\": 2, \"db\": -3}},"
                                                   " {\"cmd\": \"add_fx\", \"args\": {\"track_id\": 1, \"type\": \"comp\"}}]"),
                                { "Add a breakdown at bar 33", "Make the kick punchier", "Try a riser before the drop" }, {});
            main->getAssistant().addTokenUsage (1234, 85);
        }
    };
}

// Pop out, re-layout inside the window, close to dock; the window goes later.
TEST (BrainWindow, PopOutLaysItselfOutAndClosingDocksIt)
{
    assistanttest::tolerateXErrors();
    WindowFixture f;
    auto& main = *f.main;
    const int timelineHeightDocked = main.getTimeline().getHeight();

    main.popOutBrain();
    ASSERT_TRUE (main.isBrainPoppedOut());
    auto* window = main.getPopout();
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getName(), "Assistant");
    EXPECT_EQ (window->getContentComponent(), &f.panel());
    EXPECT_EQ (f.panel().getParentComponent(), window);
    EXPECT_TRUE (f.panel().isVisible());
    EXPECT_EQ (window->getWidth(), 360);
    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
    {
        EXPECT_EQ (window->getX(), display->totalArea.getRight() - 384);
        EXPECT_EQ (window->getY(), display->totalArea.getY() + 44);
    }

    // The timeline takes the panel's strip.
    EXPECT_GT (main.getTimeline().getHeight(), timelineHeightDocked);

    // A plan arriving while popped out shows its buttons in the window.
    f.converse();
    EXPECT_TRUE (f.panel().getApplyButton().isVisible());
    EXPECT_FALSE (f.panel().getApplyButton().getBounds().isEmpty());
    EXPECT_TRUE (f.panel().getLocalBounds().contains (f.panel().getApplyButton().getBounds()));
    EXPECT_TRUE (f.panel().getChip (2).isVisible());
    EXPECT_FALSE (f.panel().getChip (2).getBounds().isEmpty());
    // The narrow window keeps the face and the whole token count readable.
    auto& face = f.panel().getFaceLabel();
    auto& tokens = f.panel().getTokensLabel();
    EXPECT_GE (face.getWidth(), 120);
    EXPECT_EQ (tokens.getWidth(), 96);
    for (juce::Component* c : { (juce::Component*) &f.panel().getEffortBox(), (juce::Component*) &f.panel().getIdeasButton(),
                                (juce::Component*) &f.panel().getCloseButton() })
    {
        EXPECT_FALSE (c->getBounds().intersects (face.getBounds()));
        EXPECT_FALSE (c->getBounds().intersects (tokens.getBounds()));
    }
    UiTest::saveScreenshot (UiTest::paint (*window), "assistant-popout");

    // Popping out again only brings the window forward.
    main.popOutBrain();
    EXPECT_EQ (main.getPopout(), window);

    // Closing the window docks the panel; the window itself goes afterwards.
    juce::Component::SafePointer<juce::Component> windowAlive (window);
    window->closeButtonPressed();
    EXPECT_FALSE (main.isBrainPoppedOut());
    EXPECT_EQ (f.panel().getParentComponent(), f.main.get());
    EXPECT_TRUE (f.panel().isVisible());
    EXPECT_EQ (f.panel().getHeight(), f.panel().preferredHeight());
    EXPECT_EQ (main.getAssistantDivider().getY(), f.panel().getY() - Divider::thickness) << "the divider above it";
    EXPECT_EQ (main.getTimeline().getBottom(), main.getAssistantDivider().getY());
    EXPECT_NE (windowAlive.getComponent(), nullptr);
    ASSERT_TRUE (TestMessageLoop::pumpUntil ([&] { return windowAlive == nullptr; }, 5000));
    EXPECT_EQ (main.getPopout(), nullptr);

    // Hidden through the toolbar, docking keeps it hidden.
    main.popOutBrain();
    main.setBrainShown (false);
    main.dockBrain();
    EXPECT_FALSE (f.panel().isVisible());
    EXPECT_EQ (main.getTimeline().getBottom(), main.getStatusBar().getY());

    // The panel's own close button in the window closes the window as well.
    main.setBrainShown (true);
    main.popOutBrain();
    ASSERT_TRUE (main.isBrainPoppedOut());
    f.panel().getCloseButton().triggerClick();
    ASSERT_TRUE (TestMessageLoop::pumpUntil ([&] { return main.getPopout() == nullptr; }, 5000));
    EXPECT_FALSE (main.isBrainPoppedOut());
    EXPECT_FALSE (main.isBrainShown());
    EXPECT_FALSE (f.panel().isVisible());
    EXPECT_EQ (f.panel().getParentComponent(), f.main.get());
}

// Pictures of the panel docked under the arrangement and in its own window.
TEST (BrainWindow, DockedPanelPicture)
{
    WindowFixture f;
    f.converse();

    auto image = UiTest::paint (*f.main);
    UiTest::saveScreenshot (image, "assistant-docked");

    const auto panelBounds = f.panel().getBounds();
    EXPECT_EQ (panelBounds.getHeight(), BrainPanel::planHeight + BrainPanel::chipsHeight);
    EXPECT_EQ (panelBounds.getBottom(), f.main->getStatusBar().getY());

    // The panel's face: its own background, the plan in the accent colour and
    // the apply button's green in the plan row.
    EXPECT_TRUE (UiTest::near (UiTest::pixel (image, panelBounds.getX() + 2, panelBounds.getY() + 14), Theme::panel));
    EXPECT_GT (UiTest::countNear (image, f.panel().getTranscript().getBounds() + panelBounds.getPosition(), Theme::accent, 40), 30);
    const auto apply = f.panel().getApplyButton().getBounds() + panelBounds.getPosition();
    EXPECT_GT (UiTest::countNear (image, apply, Theme::accent2, 60), apply.getWidth() * apply.getHeight() / 3);
}
