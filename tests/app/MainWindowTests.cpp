// The main component without a window: keys, views, layout, and every flow
// through its completion, with the dialogs answered by the test.
#include <gtest/gtest.h>
#include "app/MainComponent.h"
#include "app/SettingsDialog.h"
#include "assistant/ui/AssistantTestSupport.h"
#include "base/Log.h"
#include "look/Theme.h"
#include "common/TestAudio.h"
#include "common/UiTestSupport.h"
#include "common/UniqueTempFolder.h"

namespace
{
using View = MainComponent::View;

// The newest log entry's text; many flows below are judged only by what they logged last.
juce::String latestLog() { return Log::get().latest().text; }
// The level of that same newest entry, to tell an error from plain information.
Log::Level latestLevel() { return Log::get().latest().level; }

// Writes a short stereo WAV at 44.1 kHz.
juce::File writeWav (const juce::File& file, int frames = 22050)
{
    // 22050 frames at 44.1 kHz is half a second. Both channels carry the same sine at a quarter of
    // full scale, so the file itself never clips.
    juce::AudioBuffer<float> buffer (2, frames);
    for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < 2; ++ch)
            buffer.setSample (ch, i, 0.25f * std::sin ((float) i * 0.05f));
    // Removed first because a FileOutputStream on an existing file writes from its end, which
    // would leave the old bytes in front.
    file.deleteFile();
    juce::WavAudioFormat wav;
    // 16-bit stereo with no metadata. The writer owns the stream and is destroyed when the
    // function returns, which completes the file before anyone reads it.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), 44100.0, 2, 16, {}, 0));
    writer->writeFromAudioSampleBuffer (buffer, 0, frames);
    return file;
}

// Each test gets a fresh temporary folder and main component. Every dialog the component would
// show is captured into one of the four lists instead, and the test answers it by calling the
// request's own callback.
struct MainWindowTest : public ::testing::Test
{
    juce::File temp = makeUniqueTempFolder ("tessik-main");
    std::unique_ptr<MainComponent> main;
    std::vector<Interaction::ChooserRequest> choosers;
    std::vector<Interaction::QuestionRequest> questions;
    std::vector<Interaction::MenuRequest> menus;
    std::vector<Interaction::TextRequest> texts;

    // Options for a run without a screen session's extras: no audio device, no settings dialog or
    // splash on start, and a settings file inside the temporary folder so the user's real settings
    // are never read or written.
    MainComponent::Options options()
    {
        MainComponent::Options o;
        o.openAudioDevice = false;
        o.settingsDialogOnStart = false;
        o.settingsFile = temp.getChildFile ("Tessik.settings");
        o.showSplash = false;
        return o;
    }

    void SetUp() override { make (options()); }

    // The new component is built before the old one is destroyed by the assignment. The
    // interaction is installed only after construction, so it catches what the component asks from
    // then on.
    void make (const MainComponent::Options& o)
    {
        main = std::make_unique<MainComponent> (o);
        Interaction i;
        i.chooser = [this] (const auto& r) { choosers.push_back (r); };
        i.question = [this] (const auto& r) { questions.push_back (r); };
        i.menu = [this] (const auto& r) { menus.push_back (r); };
        i.text = [this] (const auto& r) { texts.push_back (r); };
        main->setInteractionForTests (i);
    }

    void TearDown() override
    {
        // The component goes first, so everything it owns is gone before its folder is deleted.
        main.reset();
        temp.deleteRecursively();
    }

    ProjectModel& model() { return main->getModel(); }
    Document& doc() { return main->getDocument(); }

    // A key as the window's key mappings receive it from any focused child;
    // true when a command took it.
    bool press (const juce::KeyPress& key)
    {
        // The key mappings look up the command for the key and invoke it; no originating component
        // is passed, since nothing here has focus.
        return main->getCommandManager().getKeyMappings()->keyPressed (key, nullptr);
    }

    int trackCount() { return model().tracks().getNumChildren(); }

    void waitUntilIdle()
    {
        // Opens, decodes and exports finish off the message thread; pumping the loop lets their
        // completion run, and 30 seconds without going idle fails the test.
        ASSERT_TRUE (UiTest::pumpUntil ([this] { return ! doc().isBusy(); }, 30000));
    }

    // The newest chooser, answered with these files (none: cancelled).
    void answerChooser (std::initializer_list<juce::File> files)
    {
        ASSERT_FALSE (choosers.empty());
        // Copied before answering: the callback may push a new request into the same vector, which
        // could move the element being called.
        auto request = choosers.back();
        request.chosen (juce::Array<juce::File> (files));
    }

    void answerQuestion (int result)
    {
        ASSERT_FALSE (questions.empty());
        // Copied for the same reason as the chooser: answering may add another question.
        auto request = questions.back();
        request.answer (result);
    }
};
} // namespace

//==============================================================================
// What each key runs in each view, through the window's command table.
TEST_F (MainWindowTest, KeyToCommandPerView)
{
    // Something to undo and something to redo, so both keys have work.
    model().getUndoManager().beginNewTransaction();
    model().addTrack ("One");
    model().getUndoManager().beginNewTransaction();
    model().addTrack ("Two");
    // Undoing "Two" leaves "One" to undo and "Two" to redo.
    model().performUndo();
    ASSERT_TRUE (model().canUndo() && model().canRedo());

    const auto cmd = juce::ModifierKeys::commandModifier;
    const auto shift = juce::ModifierKeys::shiftModifier;
    // Each press carries a character equal to its code unless another is given, as a key from the
    // keyboard does; the help case passes '/' with Shift and the character '?'.
    auto k = [] (int code, int mods = 0, juce::juce_wchar text = 0)
    {
        return juce::KeyPress (code, juce::ModifierKeys (mods), text != 0 ? text : (juce::juce_wchar) code);
    };

    using C = Commands::ID;
    // expected 0 means commandForKey finds no command for that key in that view.
    struct Case { const char* what; juce::KeyPress key; View view; juce::CommandID expected; };
    const Case cases[] {
        { "Cmd+S saves rather than splitting", k ('S', cmd), View::Arrange, C::save },
        { "Cmd+s in lower case saves",         k ('s', cmd), View::Arrange, C::save },
        { "Cmd+Shift+S saves as",              k ('S', cmd | shift), View::Arrange, C::saveAs },
        { "S splits in Arrange",               k ('S'), View::Arrange, C::split },
        { "s splits in Arrange",               k ('s'), View::Arrange, C::split },
        { "Shift+S splits as well",            k ('S', shift), View::Arrange, C::split },
        { "S does nothing in the mixer",       k ('S'), View::Mix, 0 },
        { "Cmd+Z undoes",                      k ('Z', cmd), View::Mix, C::undo },
        { "Cmd+Shift+Z redoes",                k ('Z', cmd | shift), View::Notes, C::redo },
        { "Cmd+y redoes",                      k ('y', cmd), View::Fx, C::redo },
        { "Cmd+O opens everywhere",            k ('O', cmd), View::Notes, C::open },
        { "Cmd+N starts a new project",        k ('N', cmd), View::Mix, C::newProject },
        { "Cmd+E exports everywhere",          k ('e', cmd), View::Fx, C::exportMenu },
        { "1 shows the arrangement",           k ('1'), View::Mix, C::showArrange },
        { "2 shows the mixer",                 k ('2'), View::Arrange, C::showMix },
        { "3 shows the effects",               k ('3'), View::Arrange, C::showFx },
        { "4 shows the notes",                 k ('4'), View::Arrange, C::showNotes },
        { "Cmd+2 is not a view key",           k ('2', cmd), View::Arrange, 0 },
        { "? toggles help",                    k ('/', shift, '?'), View::Mix, C::toggleHelp },
        { "F1 toggles help",                   k (juce::KeyPress::F1Key), View::Notes, C::toggleHelp },
        { "Space plays or pauses",             k (juce::KeyPress::spaceKey), View::Fx, C::playPause },
        { "Cmd+A selects all in Arrange",      k ('A', cmd), View::Arrange, C::selectAll },
        { "Cmd+A does nothing in the mixer",   k ('A', cmd), View::Mix, 0 },
        { "A toggles automation",              k ('A'), View::Arrange, C::toggleAutomation },
        { "a toggles automation",              k ('a'), View::Arrange, C::toggleAutomation },
        { "Shift+A toggles automation too",    k ('A', shift), View::Arrange, C::toggleAutomation },
        { "A does nothing in the mixer",       k ('A'), View::Mix, 0 },
        { "Cmd+J merges",                      k ('J', cmd), View::Arrange, C::merge },
        { "Cmd+C copies",                      k ('c', cmd), View::Arrange, C::copy },
        { "Cmd+X cuts",                        k ('X', cmd), View::Arrange, C::cut },
        { "Cmd+V pastes",                      k ('V', cmd), View::Arrange, C::paste },
        { "Cmd+V does nothing in Notes",       k ('V', cmd), View::Notes, 0 },
        { "Delete removes",                    k (juce::KeyPress::deleteKey), View::Arrange, C::deleteClips },
        { "Backspace removes",                 k (juce::KeyPress::backspaceKey), View::Arrange, C::deleteClips },
        { "Delete does nothing in FX",         k (juce::KeyPress::deleteKey), View::Fx, 0 },
        { "an unknown letter is not consumed", k ('Q'), View::Arrange, 0 },
    };

    // The view is set before each lookup because the same key maps differently per view: S splits
    // in Arrange and finds nothing in Mix.
    for (const auto& c : cases)
    {
        main->setView (c.view);
        EXPECT_EQ (main->commandForKey (c.key), c.expected) << c.what;
    }

    // With nothing to undo, Cmd+Z is left to whoever else wants it.
    while (model().canUndo())
        model().performUndo();
    // commandForKey now gives 0 for Cmd+Z, so the key is reported as not consumed.
    EXPECT_EQ (main->commandForKey (k ('z', cmd)), 0);
}

// Unlike the table test, press runs each command through the command manager and the checks read
// its effect on the component.
TEST_F (MainWindowTest, KeysReachTheirTargets)
{
    // "2" shows the mixer and turns its button on; "a" is then not consumed.
    EXPECT_TRUE (press (UiTest::key ('2')));
    EXPECT_EQ (main->getView(), View::Mix);
    EXPECT_TRUE (main->getMixer().isVisible());
    EXPECT_TRUE (main->findToolbarButton ("mix")->getToggleState());
    EXPECT_FALSE (main->findToolbarButton ("arrange")->getToggleState());
    // "a" has no command in the mixer, so it is not consumed and automation stays off.
    EXPECT_FALSE (press (UiTest::key ('a')));
    EXPECT_FALSE (main->getTimeline().isAutomationMode());

    EXPECT_TRUE (press (UiTest::key ('1')));
    EXPECT_EQ (main->getView(), View::Arrange);

    // Cmd+Z undoes the last edit (after the undo step closed).
    const int before = trackCount();
    // The new transaction closes earlier edits, so one undo takes back exactly the added track.
    model().getUndoManager().beginNewTransaction();
    model().addTrack ("Extra");
    ASSERT_EQ (trackCount(), before + 1);
    EXPECT_TRUE (press (UiTest::key ('z', true)));
    EXPECT_EQ (trackCount(), before);

    // Space starts and pauses the transport.
    EXPECT_TRUE (press (UiTest::key (juce::KeyPress::spaceKey)));
    // The transport reports playing although the fixture opened no audio device.
    EXPECT_TRUE (main->getEngine().isPlaying());
    EXPECT_TRUE (press (UiTest::key (juce::KeyPress::spaceKey)));
    EXPECT_FALSE (main->getEngine().isPlaying());

    // ? shows the help, F1 hides it.
    EXPECT_TRUE (press (UiTest::key ('/', false, true, '?')));
    EXPECT_TRUE (main->getHelpOverlay().isVisible());
    EXPECT_TRUE (press (UiTest::key (juce::KeyPress::F1Key)));
    EXPECT_FALSE (main->getHelpOverlay().isVisible());

    // Cmd+S on a project never saved asks where to save it.
    EXPECT_TRUE (press (UiTest::key ('S', true)));
    ASSERT_EQ (choosers.size(), 1u);
    EXPECT_EQ (choosers[0].title, "Save project");
    // A project never saved proposes Untitled.tessik in the chooser.
    EXPECT_EQ (choosers[0].initialFile.getFileName(), "Untitled.tessik");
}

TEST_F (MainWindowTest, ViewsShowTheirComponents)
{
    // One row per view with the panes that must be visible in it: the sample list shows everywhere
    // but Notes, and the arrange tools (snap, automation target, add track, zoom) only in Arrange.
    struct Row { View view; bool timeline, inspector, mixer, fx, piano, melodies, samples, arrangeTools; };
    const Row rows[] {
        { View::Arrange, true,  true,  false, false, false, false, true,  true },
        { View::Mix,     false, false, true,  false, false, false, true,  false },
        { View::Fx,      false, false, false, true,  false, false, true,  false },
        { View::Notes,   false, false, false, false, true,  true,  false, false },
    };

    for (const auto& r : rows)
    {
        main->setView (r.view);
        // The view's number goes into each failure message to name the row.
        const auto at = " in view " + std::to_string ((int) r.view);
        EXPECT_EQ (main->getTimeline().isVisible(), r.timeline) << at;
        EXPECT_EQ (main->getInspector().isVisible(), r.inspector) << at;
        EXPECT_EQ (main->getMixer().isVisible(), r.mixer) << at;
        EXPECT_EQ (main->getFxRack().isVisible(), r.fx) << at;
        EXPECT_EQ (main->getPianoRoll().isVisible(), r.piano) << at;
        EXPECT_EQ (main->getMelodyList().isVisible(), r.melodies) << at;
        EXPECT_EQ (main->getSampleList().isVisible(), r.samples) << at;
        EXPECT_EQ (main->getSnapBox().isVisible(), r.arrangeTools) << at;
        EXPECT_EQ (main->getAutoTargetBox().isVisible(), r.arrangeTools) << at;
        EXPECT_EQ (main->findToolbarButton ("addTrack")->isVisible(), r.arrangeTools) << at;
        EXPECT_EQ (main->findToolbarButton ("zoomIn")->isVisible(), r.arrangeTools) << at;
    }

    // Leaving the arrangement switches automation off; coming back leaves it off.
    main->setView (View::Arrange);
    main->getTimeline().setAutomationMode (true);
    // The toolbar toggle follows the timeline's mode without a click.
    EXPECT_TRUE (main->findToolbarButton ("auto")->getToggleState());
    main->setView (View::Fx);
    EXPECT_FALSE (main->getTimeline().isAutomationMode());
    EXPECT_FALSE (main->findToolbarButton ("auto")->getToggleState());
    main->setView (View::Arrange);
    EXPECT_FALSE (main->getTimeline().isAutomationMode());
}

TEST_F (MainWindowTest, LayoutAt1200x720)
{
    // The fixture's component is 1200 by 720 without being sized here. The toolbar has two rows at
    // y 5 and 47, each 32 high; the panes start at 84 and the status bar takes the last 26 rows,
    // from 694.
    ASSERT_EQ (main->getBounds(), juce::Rectangle<int> (0, 0, 1200, 720));
    using R = juce::Rectangle<int>;

    struct Case { const char* button; R expected; };
    // The left groups run from x 8 with 3-pixel gaps (play 8 + 38 + 3 = 49 for pause), the right
    // groups end 8 pixels before the edge and run leftward (help 1164 + 28 = 1192, settings 1133 +
    // 28 + 3 = 1164).
    const Case toolbar[] {
        { "play", R (8, 5, 38, 32) },      { "pause", R (49, 5, 38, 32) },   { "stop", R (90, 5, 38, 32) },
        { "loop", R (131, 5, 50, 32) },    { "help", R (1164, 5, 28, 32) },  { "settings", R (1133, 5, 28, 32) },
        { "notes", R (1073, 5, 54, 32) },  { "fx", R (1026, 5, 44, 32) },    { "mix", R (973, 5, 50, 32) },
        { "arrange", R (904, 5, 66, 32) }, { "save", R (8, 47, 50, 32) },    { "open", R (61, 47, 50, 32) },
        { "export", R (114, 47, 64, 32) }, { "import", R (191, 47, 64, 32) }, { "brain", R (392, 47, 74, 32) },
        { "undo", R (479, 47, 52, 32) },   { "redo", R (534, 47, 52, 32) },  { "audio", R (1136, 47, 56, 32) },
        { "zoomOut", R (1104, 47, 28, 32) }, { "zoomIn", R (1076, 47, 28, 32) }, { "auto", R (836, 47, 52, 32) },
        { "followTempo", R (798, 47, 30, 32) }, { "addTrack", R (714, 47, 76, 32) },
        { "metronome", R (568, 5, 50, 32) },
    };
    for (const auto& c : toolbar)
        EXPECT_EQ (main->findToolbarButton (c.button)->getBounds(), c.expected) << c.button;

    EXPECT_EQ (main->getPositionLabel().getBounds(), R (194, 5, 78, 32));
    EXPECT_EQ (main->getBpmSlider().getBounds(), R (308, 5, 150, 32));
    EXPECT_EQ (main->getLevelMeter().getBounds(), R (472, 15, 90, 12));
    EXPECT_EQ (main->getSnapBox().getBounds(), R (1008, 47, 62, 32));

    // Panel shown: status bar, then the assistant panel and its divider, sidebar,
    // divider and timeline.
    const int panel = main->getBrainPanel().preferredHeight();
    // 610 is the height from the toolbar's bottom at 84 to the status bar at 694; the panel and
    // its 5-pixel divider come off it, so a 200-pixel panel would leave 405 for the sidebar and
    // timeline.
    const int rest = 610 - panel - 5;
    EXPECT_EQ (main->getStatusBar().getBounds(), R (0, 694, 1200, 26));
    EXPECT_EQ (main->getBrainPanel().getBounds(), R (0, 694 - panel, 1200, panel));
    EXPECT_EQ (main->getAssistantDivider().getBounds(), R (0, 694 - panel - 5, 1200, 5));
    // The sidebar is 300 wide, its divider 5, and the timeline takes the remaining 1200 - 305 =
    // 895.
    EXPECT_EQ (main->getSampleList().getBounds(), R (0, 84, 300, rest));
    EXPECT_EQ (main->getSidebarDivider().getBounds(), R (300, 84, 5, rest));
    EXPECT_EQ (main->getTimeline().getBounds(), R (305, 84, 895, rest));

    // A selected clip gives the inspector the bottom of the sidebar.
    main->getInspector().setClip (1);
    // The layout is redone by hand before the bounds are read.
    main->resized();
    // The inspector is 312 high at the bottom of the sidebar, and the sample list above it loses
    // the same 312.
    EXPECT_EQ (main->getInspector().getBounds(), R (0, 84 + rest - 312, 300, 312));
    EXPECT_EQ (main->getSampleList().getBounds(), R (0, 84, 300, rest - 312));

    // Panel hidden through the brain button: the timeline grows to the status bar.
    main->findToolbarButton ("brain")->triggerClick();
    // Pumped briefly so the click's command has run before the state is read.
    UiTest::pumpFor (50);
    EXPECT_FALSE (main->isBrainShown());
    EXPECT_FALSE (main->getBrainPanel().isVisible());
    EXPECT_FALSE (main->getAssistantDivider().isVisible());
    // With the panel and its divider gone, the timeline takes all 610 rows.
    EXPECT_EQ (main->getTimeline().getBounds(), R (305, 84, 895, 610));

    // Notes: the melody list takes the whole sidebar.
    main->setView (View::Notes);
    EXPECT_EQ (main->getMelodyList().getBounds(), R (0, 84, 300, 610));
    EXPECT_EQ (main->getPianoRoll().getBounds(), R (305, 84, 895, 610));
    // In Notes the inspector gets empty bounds, not only hidden ones.
    EXPECT_TRUE (main->getInspector().getBounds().isEmpty());
}

// The window opens over the work area (never below the default size) and cannot
// shrink below the width where the toolbar's controls start to overlap.
TEST_F (MainWindowTest, OpeningSizeAndTheNarrowestToolbar)
{
    using R = juce::Rectangle<int>;
    // openingBounds returns the work area when it is at least the default size and the default
    // otherwise: a 1024 by 600 area gives 1200 by 720 at its origin.
    EXPECT_EQ (MainComponent::openingBounds (R (0, 0, 1920, 1040)), R (0, 0, 1920, 1040));
    EXPECT_EQ (MainComponent::openingBounds (R (0, 32, 1280, 768)), R (0, 32, 1280, 768));
    EXPECT_EQ (MainComponent::openingBounds (R (0, 0, 1024, 600)), R (0, 0, 1200, 720)) << "at least the default";

    // A control squeezed out of its place shrinks (down to nothing) or overlaps another.
    auto& toolbar = *main->findToolbarButton ("play")->getParentComponent();
    std::vector<juce::Rectangle<int>> atDefault;
    for (auto* c : toolbar.getChildren())
        atDefault.push_back (c->getBounds());
    // clashes counts, for each visible child that had room at the default size, one if its width
    // changed or it left the toolbar, plus one for each later visible child it overlaps. The
    // indices rely on the toolbar having the same children at both sizes.
    auto clashes = [&]
    {
        int n = 0;
        const auto& kids = toolbar.getChildren();
        for (int i = 0; i < kids.size(); ++i)
        {
            const auto a = kids[i]->getBounds();
            // A child with empty bounds at the default size has no place to lose, so it is
            // skipped.
            if (! kids[i]->isVisible() || atDefault[(size_t) i].isEmpty())
                continue;
            if (a.getWidth() != atDefault[(size_t) i].getWidth() || ! toolbar.getLocalBounds().contains (a))
                ++n;
            for (int j = i + 1; j < kids.size(); ++j)
                if (kids[j]->isVisible() && a.intersects (kids[j]->getBounds()))
                    ++n;
        }
        return n;
    };
    // No clash at the minimum width and at least one 20 pixels narrower, so minimumWidth is the
    // narrowest layout that holds rather than just some safe bound.
    main->setSize (MainComponent::minimumWidth(), MainComponent::minimumHeight);
    EXPECT_EQ (clashes(), 0);
    main->setSize (MainComponent::minimumWidth() - 20, MainComponent::minimumHeight);
    EXPECT_GT (clashes(), 0) << "a little narrower, a control is squeezed";

    // At the minimum size the mixer's faders keep their whole travel without scrolling.
    main->setSize (MainComponent::minimumWidth(), MainComponent::minimumHeight);
    main->setView (MainComponent::View::Mix);
    auto& mixer = main->getMixer();
    auto* master = mixer.getMasterStrip();
    // The master strip's fader keeps at least minFaderHeight and the strip ends inside the mixer,
    // so nothing needs scrolling.
    EXPECT_GE (master->getFader().getHeight(), ChannelStrip::minFaderHeight);
    EXPECT_LE (master->getBottom(), mixer.getHeight());
}

// The dividers share the space between the panes, within limits, and the sizes
// they leave are kept in the settings for the next start.
TEST_F (MainWindowTest, DividersResizeThePanesAndTheSizesAreKept)
{
    using R = juce::Rectangle<int>;
    auto& side = main->getSidebarDivider();
    auto& bottom = main->getAssistantDivider();
    const int panel = main->getBrainPanel().preferredHeight();

    // by is the drag distance in pixels; sidebar and assistant are the sizes expected after it.
    struct Drag { Divider* divider; float by; int sidebar; int assistant; };
    // Each drag starts from where the previous one left off: 300 + 80 = 380, then held at 560 and
    // at 180, then 180 + 120 = 300. The bottom divider moved up 100 grows the panel by 100, down
    // 500 stops at 90, and up 40 from there gives 130.
    const Drag drags[] = {
        { &side, 80.0f, 380, panel },            // wider sidebar
        { &side, 900.0f, 560, panel },           // held at its widest
        { &side, -600.0f, 180, panel },          // and at its narrowest
        { &side, 120.0f, 300, panel },
        { &bottom, -100.0f, 300, panel + 100 },  // up: a taller assistant panel
        { &bottom, 500.0f, 300, 90 },            // held at its smallest
        { &bottom, -40.0f, 300, 130 },
    };
    for (const auto& d : drags)
    {
        SCOPED_TRACE (d.by);
        // A vertical divider is dragged along x, a horizontal one along y; the drag passes through
        // the midpoint so the divider sees a move before the end.
        const bool vertical = d.divider->isVertical();
        const juce::Point<float> from (2.0f, 2.0f);
        const juce::Point<float> to = vertical ? from + juce::Point<float> (d.by, 0.0f) : from + juce::Point<float> (0.0f, d.by);
        UiTest::drag (*d.divider, from, { (from + to) / 2.0f, to });
        EXPECT_EQ (main->getSidebarWidth(), d.sidebar);
        EXPECT_EQ (main->getAssistantHeight(), d.assistant);
        EXPECT_EQ (main->getSampleList().getWidth(), d.sidebar);
        EXPECT_EQ (main->getTimeline().getX(), d.sidebar + 5);
        EXPECT_EQ (main->getBrainPanel().getHeight(), d.assistant);
        // The timeline ends above the panel and its 5-pixel divider: with a 130-pixel panel at 694
        // - 130 - 5 = 559.
        EXPECT_EQ (main->getTimeline().getBottom(), 694 - d.assistant - 5);
    }

    // Kept in the settings file at the end of each drag, and read at the next start.
    const auto stored = juce::XmlDocument::parse (temp.getChildFile ("Tessik.settings"));
    ASSERT_NE (stored, nullptr);
    EXPECT_TRUE (stored->toString().contains ("layout_sidebar_width\" val=\"300"));
    // A new component with the same options reads the same settings file, so it starts at the last
    // drag's sizes: the timeline runs from 84 to 559, 475 high.
    make (options());
    EXPECT_EQ (main->getSidebarWidth(), 300);
    EXPECT_EQ (main->getAssistantHeight(), 130);
    EXPECT_EQ (main->getTimeline().getBounds(), R (305, 84, 895, 694 - 130 - 5 - 84));

    // A window too narrow for the stored width gives the centre its minimum first.
    main->setSize (700, 720);
    // At 700 wide the stored 300 cannot stay: the sidebar shrinks to leave minCentreWidth plus the
    // 5-pixel divider for the centre.
    EXPECT_EQ (main->getSidebarWidth(), 700 - MainComponent::minCentreWidth - 5);
}

// Each toolbar button runs its command from the table, shows that command's
// tooltip, and shows its state as the table has it.
TEST_F (MainWindowTest, ToolbarButtonsRunTheirCommands)
{
    using C = Commands::ID;
    struct Case { const char* button; juce::CommandID command; };
    const Case cases[] {
        { "play", C::play }, { "pause", C::pause }, { "stop", C::stop }, { "loop", C::toggleLoop },
        { "save", C::save }, { "open", C::open }, { "export", C::exportMenu }, { "import", C::importReference },
        { "techno", C::technoMenu }, { "suggest", C::suggestMoves }, { "brain", C::toggleAssistant },
        { "undo", C::undo }, { "redo", C::redo }, { "arrange", C::showArrange }, { "mix", C::showMix },
        { "fx", C::showFx }, { "notes", C::showNotes }, { "help", C::toggleHelp }, { "settings", C::settings },
        { "addTrack", C::addTrack }, { "auto", C::toggleAutomation }, { "followTempo", C::followTempo },
        { "zoomIn", C::zoomIn }, { "zoomOut", C::zoomOut }, { "audio", C::audioSettings },
        { "metronome", C::toggleMetronome },
    };
    for (auto& c : cases)
    {
        auto* button = main->findToolbarButton (c.button);
        ASSERT_NE (button, nullptr) << c.button;
        // The tooltip comes from the command table, so a key changed there changes the button's
        // tooltip too.
        EXPECT_EQ (button->getTooltip(), Commands::tooltip (c.command)) << c.button;
    }
    EXPECT_EQ (main->findToolbarButton ("undo")->getTooltip(), "Undo (Ctrl+Z)");
    // An unknown name gives null rather than failing inside the lookup.
    EXPECT_EQ (main->findToolbarButton ("nothing"), nullptr);

    auto click = [this] (const char* name)
    {
        // Each click is followed by 30 ms of pumping so its command has run before the state is
        // read.
        main->findToolbarButton (name)->triggerClick();
        UiTest::pumpFor (30);
    };

    // Undo is off with nothing to undo; an edit turns it on with the next tick.
    auto* undo = main->findToolbarButton ("undo");
    EXPECT_FALSE (undo->isEnabled());
    model().getUndoManager().beginNewTransaction();
    model().addTrack ("Extra");
    // This second transaction closes the step holding the new track, so that step can be undone.
    model().getUndoManager().beginNewTransaction();
    // The timer is called by hand rather than waited for; the button's enabled state changes only
    // on a tick.
    main->timerCallback();
    EXPECT_TRUE (undo->isEnabled());
    click ("undo");
    // The fixture starts with four lanes, so the undo leaves four again.
    EXPECT_EQ (trackCount(), 4);
    EXPECT_FALSE (undo->isEnabled());
    EXPECT_TRUE (main->findToolbarButton ("redo")->isEnabled());

    // Toggles: a click runs the command, the button shows the outcome.
    main->getTimeline().setLoopRegion (0.0, 8.0);
    // A loop region from 0 to 8 beats with looping off, so the loop toggle starts from a known
    // state.
    main->getTimeline().setLoopEnabled (false);
    struct Toggle { const char* button; std::function<bool()> state; };
    // Each state is read where the command acts (engine, model, timeline, component), not from the
    // button.
    const Toggle toggles[] {
        { "loop", [this] { return main->getEngine().isLoopEnabled(); } },
        { "metronome", [this] { return main->getEngine().isMetronomeOn(); } },
        { "followTempo", [this] { return model().followTempoOnDrop(); } },
        { "auto", [this] { return main->getTimeline().isAutomationMode(); } },
        { "brain", [this] { return main->isBrainShown(); } },
    };
    for (auto& t : toggles)
    {
        // Two clicks per toggle: the first flips the state and the button shows it, the second
        // restores both.
        const bool before = t.state();
        click (t.button);
        EXPECT_NE (t.state(), before) << t.button;
        EXPECT_EQ (main->findToolbarButton (t.button)->getToggleState(), t.state()) << t.button;
        click (t.button);
        EXPECT_EQ (t.state(), before) << t.button;
        EXPECT_EQ (main->findToolbarButton (t.button)->getToggleState(), before) << t.button;
    }

    click ("play");
    EXPECT_TRUE (main->getEngine().isPlaying());
    click ("stop");
    EXPECT_FALSE (main->getEngine().isPlaying());

    click ("fx");
    EXPECT_EQ (main->getView(), View::Fx);
    EXPECT_TRUE (main->findToolbarButton ("fx")->getToggleState());
    EXPECT_FALSE (main->findToolbarButton ("arrange")->getToggleState());

    // The toolbar paints its band and icons in the theme's colours.
    const auto image = UiTest::paint (main->getToolbar());
    UiTest::saveScreenshot (image, "toolbar");
    // y 2 lies in the band above the button rows, which start at y 5.
    EXPECT_TRUE (UiTest::near (UiTest::pixel (image, 600, 2), Theme::panel));
    const auto pause = main->findToolbarButton ("pause")->getBounds();
    // More than 40 pixels within 8 of the text colour inside the pause button's bounds stand for
    // its two bars.
    EXPECT_GT (UiTest::countNear (image, pause, Theme::txt, 8), 40) << "the pause bars";
}

TEST (MainWindowText, PositionLabel)
{
    struct Case { double beats; const char* text; };
    // Four beats to a bar, both counted from 1, the bar padded to three digits and fractions
    // dropped: 6.0 gives bar 2 beat 3, 399.9 gives bar 100 beat 4, and 4000 gives bar 1001 with no
    // padding needed.
    const Case cases[] {
        { 0.0, "001 . 1" }, { 0.99, "001 . 1" }, { 3.5, "001 . 4" }, { 4.0, "002 . 1" },
        { 6.0, "002 . 3" }, { 399.9, "100 . 4" }, { 4000.0, "1001 . 1" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (MainComponent::positionText (c.beats), c.text) << c.beats;
}

TEST_F (MainWindowTest, TheTimerShowsThePlayhead)
{
    // The label changes only on a tick, so the timer is run by hand after the seek.
    model().seekToBeat (6.0);
    main->timerCallback();
    EXPECT_EQ (main->getPositionLabel().getText(), "002 . 3");
}

//==============================================================================
TEST (MainWindowFiles, SaveAndMixdownNames)
{
    const juce::File dir ("/tmp/x");
    struct Case { const char* chosen; const char* project; const char* mixdown; };
    // projectFileFor keeps a .tessik or .plinthmoor name and appends .tessik to anything else,
    // including "mix.WAV". mixdownFileFor drops the last extension and adds .wav, so "my.song"
    // becomes "my.wav", while a name already ending in .WAV keeps its own spelling.
    const Case cases[] {
        { "song",            "song.tessik",      "song.wav" },
        { "song.tessik",     "song.tessik",      "song.wav" },
        { "old.plinthmoor",  "old.plinthmoor",   "old.wav" },
        { "my.song",         "my.song.tessik",   "my.wav" },
        { "mix.WAV",         "mix.WAV.tessik",   "mix.WAV" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (Document::projectFileFor (dir.getChildFile (c.chosen)).getFileName(), c.project) << c.chosen;
        EXPECT_EQ (Document::mixdownFileFor (dir.getChildFile (c.chosen)).getFileName(), c.mixdown) << c.chosen;
    }
    // An empty file stays empty instead of becoming a bare ".tessik".
    EXPECT_EQ (Document::projectFileFor ({}), juce::File());
}

TEST_F (MainWindowTest, SaveAppendsTheExtensionAndAsksBeforeReplacingAnUnseenFile)
{
    model().addTrack ("Bass");
    ASSERT_TRUE (model().hasUnsavedChanges());

    // saveProjectChosen takes the name as a chooser would return it; the extension is added, and
    // the bare "song" is never created.
    doc().saveProjectChosen (temp.getChildFile ("song"));
    const auto saved = temp.getChildFile ("song.tessik");
    ASSERT_TRUE (saved.existsAsFile());
    EXPECT_FALSE (temp.getChildFile ("song").exists());
    EXPECT_EQ (doc().getCurrentFile(), saved);
    EXPECT_FALSE (model().hasUnsavedChanges());
    EXPECT_EQ (latestLog(), "Saved song.tessik");
    // The first save asks nothing, since song.tessik did not exist yet.
    EXPECT_TRUE (questions.empty());

    // "song" again: the chooser never showed song.tessik, so replacing it is asked.
    const auto before = saved.loadFileAsString();
    model().addTrack ("Lead");
    doc().saveProjectChosen (temp.getChildFile ("song"));
    ASSERT_EQ (questions.size(), 1u);
    EXPECT_TRUE (questions[0].message.contains ("song.tessik"));
    // Answer 0 is Cancel: the file keeps its old text and the changes stay unsaved.
    answerQuestion (0);
    EXPECT_EQ (saved.loadFileAsString(), before) << "cancel keeps the old file";
    EXPECT_TRUE (model().hasUnsavedChanges());

    doc().saveProjectChosen (temp.getChildFile ("song"));
    // Answer 1 replaces the file with the project holding "Lead".
    answerQuestion (1);
    EXPECT_TRUE (saved.loadFileAsString().contains ("Lead"));
    EXPECT_FALSE (model().hasUnsavedChanges());

    // Cmd+S on a saved project writes it again without a chooser.
    model().addTrack ("Pad");
    press (UiTest::key ('s', true));
    EXPECT_TRUE (choosers.empty());
    EXPECT_TRUE (saved.loadFileAsString().contains ("Pad"));

    // A save that cannot be written is reported as an error.
    doc().saveProjectChosen (temp.getChildFile ("missing-folder/x.tessik"));
    EXPECT_EQ (latestLevel(), Log::Level::Error);
    EXPECT_TRUE (latestLog().startsWith ("Save failed: "));
}

TEST_F (MainWindowTest, OpenFlowAsksAboutChangesAndReplacesTheProject)
{
    // A saved project with two tracks and one sample on a clip.
    const auto wav = writeWav (temp.getChildFile ("kick_128bpm.wav"));
    // loadSampleFile returns the new sample's id, or a negative number when the file cannot be
    // loaded.
    const int sample = model().loadSampleFile (wav, "manual");
    ASSERT_GE (sample, 0);
    const int track = model().addTrack ("Drums");
    model().addClip (track, sample, 0.0, 2.0);
    const auto file = temp.getChildFile ("saved.tessik");
    // Saved straight through the model, not the document, so the document's current file stays
    // unset.
    ASSERT_TRUE (model().saveToFile (file));

    // A different, unsaved project with a selection.
    model().newProject();
    model().addTrack ("Scratch");
    // Clip 42 exists in neither project; it only gives the open a selection to clear.
    model().setSelectedClip (42);
    ASSERT_TRUE (model().hasUnsavedChanges());

    // Cancel at the question: no chooser, nothing changes.
    doc().openProject();
    ASSERT_EQ (questions.size(), 1u);
    EXPECT_EQ (questions[0].message, "Save changes to Untitled?");
    // Answers follow the yes, no, cancel numbering rather than the buttons' positions: 1 is Save,
    // 2 Don't Save, 0 Cancel.
    EXPECT_EQ (questions[0].buttons, juce::StringArray ({ "Save", "Don't Save", "Cancel" }));
    answerQuestion (0);
    EXPECT_TRUE (choosers.empty());

    // Don't Save: the chooser; cancelling it changes nothing and logs nothing.
    doc().openProject();
    answerQuestion (2);
    ASSERT_EQ (choosers.size(), 1u);
    EXPECT_EQ (choosers[0].title, "Open project");
    EXPECT_EQ (choosers[0].patterns, "*.tessik;*.plinthmoor");
    // An unchanged log version shows that nothing at all was logged.
    const int logVersion = Log::get().getVersion();
    answerChooser ({});
    EXPECT_EQ (Log::get().getVersion(), logVersion);
    EXPECT_EQ (trackCount(), 1);

    // Choosing the file opens it after the samples decoded off the message thread.
    doc().openProject();
    answerQuestion (2);
    answerChooser ({ file });
    EXPECT_TRUE (doc().isBusy());
    waitUntilIdle();
    EXPECT_EQ (latestLog(), "Opened saved.tessik");
    // Five tracks: the saved project's four default lanes plus "Drums" at index 4.
    EXPECT_EQ (trackCount(), 5);
    EXPECT_EQ (model().tracks().getChild (4)["name"].toString(), "Drums");
    EXPECT_EQ (model().getSelectedClip(), -1) << "the old selection names another project's clip";
    EXPECT_EQ (doc().getCurrentFile(), file);
    EXPECT_FALSE (model().hasUnsavedChanges());
    const auto clip = model().tracks().getChild (4).getChildWithName (IDs::CLIPS).getChild (0);
    // The clip's sampleId finds a decoded sample in the store, so the clip has audio to play.
    EXPECT_NE (model().getSampleStore().get ((int) clip[IDs::sampleId]), nullptr) << "the clip plays its sample";
    // The component takes input again once the open has finished.
    EXPECT_TRUE (main->isEnabled());
}

TEST_F (MainWindowTest, AFileHandedOverOpensAfterTheQuestion)
{
    const auto file = temp.getChildFile ("handed.tessik");
    ASSERT_TRUE (model().saveToFile (file));
    model().addTrack ("Unsaved");

    doc().openFileFromCommandLine (file);
    ASSERT_EQ (questions.size(), 1u) << "unsaved work is not dropped for a file from outside";
    // Nothing is opened before the answer, so the document is not busy yet.
    EXPECT_FALSE (doc().isBusy());
    answerQuestion (2);
    waitUntilIdle();
    EXPECT_EQ (latestLog(), "Opened handed.tessik");
    EXPECT_EQ (doc().getCurrentFile(), file);
}

TEST_F (MainWindowTest, OpeningSomethingElseChangesNothing)
{
    const auto bogus = temp.getChildFile ("notes.tessik");
    // XML that is not a project: the open fails after the background step and leaves the tracks as
    // they were.
    bogus.replaceWithText ("<TRACKS/>");
    const int before = trackCount();
    doc().openProjectChosen (bogus);
    waitUntilIdle();
    EXPECT_EQ (trackCount(), before);
    EXPECT_EQ (latestLevel(), Log::Level::Error);
    EXPECT_EQ (latestLog(), "Open failed: " + bogus.getFullPathName());
}

TEST_F (MainWindowTest, QuitAsksOnlyWhenThereAreUnsavedChanges)
{
    int decisions = 0;
    // A refusal would add 100, so the total separates three outcomes: staying at 1 after a cancel
    // means the callback was not called at all, not called with false.
    auto decide = [&] (bool mayQuit) { decisions += mayQuit ? 1 : 100; };

    doc().requestQuit (decide);
    EXPECT_TRUE (questions.empty());
    EXPECT_EQ (decisions, 1);

    model().addTrack ("Bass");
    doc().requestQuit (decide);
    ASSERT_EQ (questions.size(), 1u);
    answerQuestion (0);                  // Cancel
    EXPECT_EQ (decisions, 1);

    doc().requestQuit (decide);
    answerQuestion (1);                  // Save: never saved, so the chooser
    ASSERT_EQ (choosers.size(), 1u);
    answerChooser ({});                  // ... cancelled: no quit
    EXPECT_EQ (decisions, 1);

    doc().requestQuit (decide);
    answerQuestion (1);
    // "quit" is saved as quit.tessik and only then is the quit allowed, bringing the total to 2.
    answerChooser ({ temp.getChildFile ("quit") });
    EXPECT_TRUE (temp.getChildFile ("quit.tessik").existsAsFile());
    EXPECT_EQ (decisions, 2);

    model().addTrack ("Lead");
    doc().requestQuit (decide);
    // Don't Save allows the quit without any chooser.
    answerQuestion (2);                  // Don't Save
    EXPECT_EQ (decisions, 3);
}

TEST_F (MainWindowTest, NewProjectStartsOverWithFourLanes)
{
    model().addTrack ("Bass");
    // Saved first, so the new project has nothing unsaved to ask about.
    doc().saveProjectChosen (temp.getChildFile ("a"));
    model().setSelectedClip (7);
    // The generation changes with each new project; here it only has to differ afterwards.
    const int generation = model().getProjectGeneration();

    press (UiTest::key ('n', true));
    EXPECT_TRUE (questions.empty()) << "nothing unsaved";
    EXPECT_EQ (trackCount(), 4);
    // The fourth default lane is named "Lane 4".
    EXPECT_EQ (model().tracks().getChild (3)["name"].toString(), "Lane 4");
    EXPECT_EQ (doc().getCurrentFile(), juce::File());
    EXPECT_EQ (model().getSelectedClip(), -1);
    EXPECT_NE (model().getProjectGeneration(), generation);
    EXPECT_FALSE (model().canUndo()) << "the default lanes are not an edit";
    EXPECT_FALSE (model().hasUnsavedChanges());
}

TEST_F (MainWindowTest, AddingSamplesDecodesOffTheMessageThreadAsOneUndoStep)
{
    // The list's callback is called directly, as its add button would.
    main->getSampleList().onAddSamples();
    ASSERT_EQ (choosers.size(), 1u);
    EXPECT_EQ (choosers[0].title, "Add samples");
    EXPECT_EQ (choosers[0].patterns, "*.wav;*.aif;*.aiff;*.flac;*.mp3;*.ogg;*.m4a");
    // The chooser allows picking several files at once.
    EXPECT_NE (choosers[0].flags & juce::FileBrowserComponent::canSelectMultipleItems, 0);

    const auto junk = temp.getChildFile ("junk.wav");
    junk.replaceWithText ("not audio");
    // Three files for one batch; the last is text under a .wav name and will not decode.
    answerChooser ({ writeWav (temp.getChildFile ("kick.wav")), writeWav (temp.getChildFile ("bass_Am.wav")), junk });
    EXPECT_TRUE (doc().isBusy());
    // A progress of 0 or more means the bar is shown; a negative value means hidden.
    EXPECT_GE (main->getStatusBar().getProgress(), 0.0) << "progress shows while the files decode";
    waitUntilIdle();
    EXPECT_LT (main->getStatusBar().getProgress(), 0.0);
    ASSERT_EQ (model().library().getNumChildren(), 2) << "the file that does not decode is left out";
    // kick.wav comes first and bass_Am.wav second; the musical key "A" is read from the second
    // file's name.
    EXPECT_EQ (model().library().getChild (1)[IDs::musicalKey].toString(), "A");
    for (const auto& entry : model().library())
        EXPECT_NE (model().getSampleStore().get (entry[IDs::sampleId]), nullptr);

    // One undo removes both samples the batch added.
    model().performUndo();
    EXPECT_EQ (model().library().getNumChildren(), 0) << "one undo step takes the whole batch back";
}

//==============================================================================
TEST_F (MainWindowTest, TempoSliderAppliesWhenTheDragEnds)
{
    auto& slider = main->getBpmSlider();
    ASSERT_DOUBLE_EQ (model().getBpm(), 120.0);
    const int y = slider.getHeight() / 2;
    // The thumb's x position at 120 bpm, where the drag starts.
    const auto thumb = (float) slider.getPositionOfValue (120.0);

    slider.mouseDown (UiTest::at (slider, thumb, (float) y));
    slider.mouseDrag (UiTest::mouseEvent (slider, { thumb + 20.0f, (float) y }, UiTest::leftButton(), 1, { thumb, (float) y }, true));
    slider.mouseDrag (UiTest::mouseEvent (slider, { thumb + 40.0f, (float) y }, UiTest::leftButton(), 1, { thumb, (float) y }, true));
    EXPECT_GT (slider.getValue(), 120.0);
    EXPECT_DOUBLE_EQ (model().getBpm(), 120.0) << "nothing applies during the drag";

    // Releasing the mouse applies the dragged value to both the model and the engine.
    slider.mouseUp (UiTest::mouseEvent (slider, { thumb + 40.0f, (float) y }, UiTest::leftButton(), 1, { thumb, (float) y }, true));
    EXPECT_DOUBLE_EQ (model().getBpm(), slider.getValue());
    EXPECT_DOUBLE_EQ (main->getEngine().getBpm(), slider.getValue());

    // A typed value applies at once.
    slider.setValue (133.0, juce::sendNotificationSync);
    EXPECT_DOUBLE_EQ (model().getBpm(), 133.0);

    // A tempo set elsewhere (the clip menu, a plan) reaches the slider with the next tick.
    model().setBpm (126.0);
    // The timer pulls the model's tempo into the slider; the model keeps 126.
    main->timerCallback();
    EXPECT_DOUBLE_EQ (slider.getValue(), 126.0);
    EXPECT_DOUBLE_EQ (model().getBpm(), 126.0);
}

//==============================================================================
namespace
{
    // Flattens the top level of a menu into strings: "# text" for a section header, "--" for a
    // separator, "id text" for an item, so a whole menu compares as one array.
    juce::StringArray itemTexts (const juce::PopupMenu& menu)
    {
        juce::StringArray texts;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            if (item.isSectionHeader)
                texts.add ("# " + item.text);
            else if (item.isSeparator)
                texts.add ("--");
            else
                texts.add (juce::String (item.itemID) + " " + item.text);
        }
        return texts;
    }
}

TEST_F (MainWindowTest, TechnoMenu)
{
    // Under Arrangement the full structure (2) comes before markers only (1); the connectors have
    // ids 10 to 13.
    EXPECT_EQ (itemTexts (main->buildTechnoMenu()),
               juce::StringArray ({ "# Arrangement", "2 Arrange clips into techno structure", "1 Section markers only (128 bars)",
                                    "--", "# Add connector at playhead", "10 Riser (2 bars)", "11 Sweep (2 bars)",
                                    "12 Downlifter (2 bars)", "13 Impact (hit)" }));

    main->findToolbarButton ("techno")->triggerClick();
    UiTest::pumpFor (50);
    ASSERT_EQ (menus.size(), 1u);
    EXPECT_EQ (menus[0].name, "techno");

    // Result 1 is markers only, which adds seven section markers.
    menus[0].result (1);
    EXPECT_EQ (model().markers().getNumChildren(), 7);
    EXPECT_EQ (latestLog(), "Applied techno template");

    // Connectors go on one "Transitions" track: a riser leads into the playhead
    // (it ends there), an impact starts there.
    const int tracksBefore = trackCount();
    model().seekToBeat (16.0);
    main->handleTechnoMenuResult (10);
    EXPECT_EQ (trackCount(), tracksBefore + 1);
    const auto transitions = model().tracks().getChild (tracksBefore);
    EXPECT_EQ (transitions["name"].toString(), "Transitions");
    ASSERT_EQ (transitions.getChildWithName (IDs::CLIPS).getNumChildren(), 1);
    const auto riser = transitions.getChildWithName (IDs::CLIPS).getChild (0);
    // Two bars of four beats make 8 beats, so a riser that ends at the playhead at beat 16 starts
    // at beat 8.
    EXPECT_DOUBLE_EQ ((double) riser[IDs::startBeats], 8.0);
    EXPECT_DOUBLE_EQ ((double) riser[IDs::lenBeats], 8.0);
    EXPECT_EQ (latestLog(), ProjectModel::transitionName (ProjectModel::transitionRiser) + " added");

    main->handleTechnoMenuResult (13);
    // The second connector goes on the same Transitions track, so the track count does not change.
    EXPECT_EQ (trackCount(), tracksBefore + 1) << "the Transitions track is reused";
    const auto impact = transitions.getChildWithName (IDs::CLIPS).getChild (1);
    EXPECT_DOUBLE_EQ ((double) impact[IDs::startBeats], 16.0);
    // The impact starts at the playhead and is 2 beats long.
    EXPECT_DOUBLE_EQ ((double) impact[IDs::lenBeats], 2.0);

    // Arranging over an arrangement (a lane with two clips now) asks first.
    const int clipsBefore = transitions.getChildWithName (IDs::CLIPS).getNumChildren();
    questions.clear();
    main->handleTechnoMenuResult (2);
    ASSERT_EQ (questions.size(), 1u);
    EXPECT_EQ (questions[0].buttons, juce::StringArray ({ "Replace", "Cancel" }));
    // Answer 0 is Cancel and leaves the clips; answer 1 replaces the arrangement.
    answerQuestion (0);
    EXPECT_EQ (transitions.getChildWithName (IDs::CLIPS).getNumChildren(), clipsBefore) << "Cancel keeps it";
    main->handleTechnoMenuResult (2);
    answerQuestion (1);
    EXPECT_EQ (latestLog(), "Arranged clips into techno structure");

    const int logVersion = Log::get().getVersion();
    // Result 0 is a dismissed menu.
    main->handleTechnoMenuResult (0);
    EXPECT_EQ (Log::get().getVersion(), logVersion) << "dismissing does nothing";
}

TEST_F (MainWindowTest, FindOrCreateTrack)
{
    const int existing = model().tracks().getChild (1)[IDs::trackId];
    const int before = trackCount();
    // An exact name finds the existing lane without adding a track.
    EXPECT_EQ (main->findOrCreateTrack ("Lane 2"), existing);
    EXPECT_EQ (trackCount(), before);
    // "lane 2" differs only in case, so a new track is created at the end.
    const int created = main->findOrCreateTrack ("lane 2");
    EXPECT_EQ (created, (int) model().tracks().getChild (before)[IDs::trackId]) << "names match case-sensitively";
    EXPECT_EQ (trackCount(), before + 1);
}

TEST_F (MainWindowTest, ExportMenuWritesStemsAndMixdownWithoutBlocking)
{
    EXPECT_EQ (itemTexts (main->buildExportMenu()),
               juce::StringArray ({ "1 Export stems (folder)...", "2 Export mixdown (WAV)..." }));

    press (UiTest::key ('e', true));
    ASSERT_EQ (menus.size(), 1u);
    EXPECT_EQ (menus[0].name, "export");

    // Result 2 is the mixdown, which asks for a file.
    menus[0].result (2);
    ASSERT_EQ (choosers.size(), 1u);
    EXPECT_EQ (choosers[0].title, "Export mixdown");
    EXPECT_EQ (choosers[0].initialFile.getFileName(), "mixdown.wav");
    // "mix" without an extension is written as mix.wav.
    answerChooser ({ temp.getChildFile ("mix") });
    EXPECT_TRUE (doc().isExporting());
    EXPECT_GE (main->getStatusBar().getProgress(), 0.0) << "progress shows before the work";
    waitUntilIdle();
    EXPECT_TRUE (latestLog().startsWith ("Exported mixdown mix.wav (peak ")) << latestLog();
    EXPECT_LT (main->getStatusBar().getProgress(), 0.0);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (temp.getChildFile ("mix.wav")));
    ASSERT_NE (reader, nullptr);
    // 44100 samples is one second at 44.1 kHz, written at 24 bits.
    EXPECT_EQ (reader->lengthInSamples, 44100) << "an empty project exports its one-second tail";
    EXPECT_EQ (reader->bitsPerSample, 24u);

    // Stems: one per track.
    main->handleExportMenuResult (1);
    EXPECT_EQ (choosers.back().title, "Folder for stems");
    const auto folder = temp.getChildFile ("stems");
    answerChooser ({ folder });
    waitUntilIdle();
    // One file per track, named by a two-digit position and the track name with spaces turned into
    // underscores.
    EXPECT_EQ (latestLog(), "Exported 4 stems to stems");
    EXPECT_EQ (latestLevel(), Log::Level::Info);
    EXPECT_TRUE (folder.getChildFile ("01_Lane_1.wav").existsAsFile());
    EXPECT_TRUE (folder.getChildFile ("04_Lane_4.wav").existsAsFile());

    // Exporting there again asks first; a stem that cannot be written is an error,
    // and the other three are still written (over stale files here).
    folder.getChildFile ("02_Lane_2.wav").deleteFile();
    // A folder under a stem's name makes that one write fail.
    folder.getChildFile ("02_Lane_2.wav").createDirectory();
    for (auto* name : { "01_Lane_1.wav", "03_Lane_3.wav", "04_Lane_4.wav" })
        ASSERT_TRUE (folder.getChildFile (name).replaceWithText ("stale"));
    doc().exportStemsChosen (folder);
    ASSERT_EQ (questions.size(), 1u);
    // The question counts the names that would be replaced: three stale files and the folder make
    // 4.
    EXPECT_TRUE (questions[0].message.contains ("4 stem files"));
    answerQuestion (1);
    waitUntilIdle();
    EXPECT_EQ (latestLevel(), Log::Level::Error);
    EXPECT_EQ (latestLog(), "Exported only 3 of 4 stems to stems: 02_Lane_2.wav is a folder") << "the reason reaches the status bar";
    for (auto* name : { "01_Lane_1.wav", "03_Lane_3.wav", "04_Lane_4.wav" })
    {
        std::unique_ptr<juce::AudioFormatReader> stem (formats.createReaderFor (folder.getChildFile (name)));
        ASSERT_NE (stem, nullptr) << name << " was not written";
        // The stale text files were replaced by one-second WAV files.
        EXPECT_EQ (stem->lengthInSamples, 44100) << name;
    }
}

// A plan action can make a project hours long: its export shows progress and
// the export menu cancels it, leaving no partial or temporary file.
TEST_F (MainWindowTest, ALongExportCanBeCancelledFromTheWindow)
{
    const int sample = model().loadSampleFile (writeWav (temp.getChildFile ("loop.wav"), 44100), "manual");
    const int track = model().tracks().getChild (0)[IDs::trackId];
    const int clip = model().addClip (track, sample, 0.0, 2.0);
    model().moveClip (clip, track, 99990.0);   // about 14 hours at 120 bpm

    const auto out = temp.getChildFile ("out");
    ASSERT_TRUE (out.createDirectory());
    doc().exportMixdownChosen (out.getChildFile ("long.wav"));
    // Progress above 0 means the render has started.
    ASSERT_TRUE (UiTest::pumpUntil ([this] { return main->getStatusBar().getProgress() > 0.0; }, 60000))
        << "the render reports progress";

    press (UiTest::key ('e', true));
    ASSERT_FALSE (menus.empty());
    EXPECT_EQ (menus.back().name, "export");
    // Result 3 is a menu item that cancels the running export; the idle export menu has only items
    // 1 and 2.
    menus.back().result (3);
    waitUntilIdle();

    EXPECT_FALSE (doc().isExporting());
    EXPECT_EQ (latestLog(), "Export cancelled");
    EXPECT_EQ (latestLevel(), Log::Level::Info);
    EXPECT_LT (main->getStatusBar().getProgress(), 0.0);
    juce::Array<juce::File> left;
    // Searched recursively, so a leftover in any subfolder is found too.
    out.findChildFiles (left, juce::File::findFiles, true, "*");
    EXPECT_TRUE (left.isEmpty()) << left[0].getFullPathName();
}

TEST_F (MainWindowTest, ExportWaitsForWarpRendersWithoutBlockingTheWindow)
{
    // A warped clip whose render is held back until the test lets it finish.
    std::atomic<bool> release { false };
    // The replacement renderer waits until the test releases it or the render is cancelled, then
    // renders as usual.
    model().getWarpCache().setRendererForTesting ([&release] (const LoadedSample::Ptr& sample, int mode, double ratio,
                                                              int transpose, const std::atomic<bool>* cancel)
    {
        // Checking cancel lets an abandoned render stop instead of waiting for the release.
        while (! release.load() && (cancel == nullptr || ! cancel->load()))
            juce::Thread::sleep (5);
        return WarpCache::renderSample (sample, mode, ratio, transpose, cancel);
    });

    const int sample = model().loadSampleFile (writeWav (temp.getChildFile ("loop.wav"), 44100), "manual");
    const int track = model().tracks().getChild (0)[IDs::trackId];
    const int clip = model().addClip (track, sample, 0.0, 2.0);
    model().setClipWarp (clip, "repitch", 60.0);   // half speed at 120 bpm: twice as long

    doc().exportMixdownChosen (temp.getChildFile ("warped.wav"));
    // With the render held for 300 ms the export is still running, shows why, and has written
    // nothing.
    UiTest::pumpFor (300);
    EXPECT_TRUE (doc().isExporting()) << "the export waits for the render";
    EXPECT_EQ (main->getStatusBar().getProgressLabel(), "Export: waiting for warp renders");
    EXPECT_FALSE (temp.getChildFile ("warped.wav").exists());

    release = true;
    waitUntilIdle();
    EXPECT_TRUE (latestLog().startsWith ("Exported mixdown warped.wav (peak ")) << latestLog();
    // The normal renderer is restored before the test ends.
    model().getWarpCache().setRendererForTesting (nullptr);
}

TEST_F (MainWindowTest, ReferenceMenu)
{
    EXPECT_EQ (itemTexts (main->buildReferenceMenu()),
               juce::StringArray ({ "# Import reference", "1 From file -> split into stems", "2 From file -> import whole",
                                    "3 From YouTube URL -> split into stems", "4 From YouTube URL -> import whole" }));

    // Result 2 is "from file, import whole", which asks for a file.
    main->handleReferenceMenuResult (2);
    ASSERT_EQ (choosers.size(), 1u);
    EXPECT_EQ (choosers[0].title, "Choose a reference audio file");
    const int before = model().library().getNumChildren();
    answerChooser ({ writeWav (temp.getChildFile ("song.wav")) });
    EXPECT_EQ (model().library().getNumChildren(), before + 1);
    EXPECT_EQ (latestLog(), "Imported song.wav");
    EXPECT_EQ (latestLevel(), Log::Level::Info);
    // A whole import adds one library entry and no track.
    EXPECT_EQ (trackCount(), 4) << "a whole import adds no track";

    // A file that does not decode is reported as an error.
    const auto junk = temp.getChildFile ("junk.wav");
    junk.replaceWithText ("not audio");
    // Called directly with a file that does not decode; the failure is logged as an error.
    doc().referenceFileChosen (junk, false);
    EXPECT_EQ (latestLevel(), Log::Level::Error);

    // The link dialog: only spaces do nothing.
    main->handleReferenceMenuResult (4);
    ASSERT_EQ (texts.size(), 1u);
    EXPECT_EQ (texts[0].title, "YouTube URL");
    EXPECT_EQ (texts[0].message, "Paste a link:");
    const int logVersion = Log::get().getVersion();
    // Spaces alone are trimmed to nothing and do nothing; the second answer carries a link but
    // result 0, a dismissed dialog, and is ignored too.
    texts[0].answer (1, "   ");
    texts[0].answer (0, "https://example.com/v");
    EXPECT_EQ (Log::get().getVersion(), logVersion);

    const int logBefore = Log::get().getVersion();
    // Result 0 is a dismissed menu: nothing logged and no new chooser.
    main->handleReferenceMenuResult (0);
    EXPECT_EQ (Log::get().getVersion(), logBefore);
    EXPECT_EQ (choosers.size(), 1u);
}

TEST (MainWindowText, ImportOutcomes)
{
    struct Case { const char* message; bool failure; };
    // The messages are outcomes ReferenceImporter's done callback can pass. "Imported 0 stem
    // track(s)" starts like a success but counts as a failure.
    const Case cases[] {
        { "Imported song.mp3", false }, { "Imported 3 stem track(s)", false }, { "Imported 0 stem track(s)", true },
        { "Sidecar missing", true }, { "Download failed (see Log)", true }, { "Could not import x.wav", true },
        { "Separation unavailable\nInstall: pip install demucs", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (Document::isImportFailure (c.message), c.failure) << c.message;
}

//==============================================================================
TEST_F (MainWindowTest, CallbacksAfterTheWindowIsGoneDoNothing)
{
    // An unsaved change makes openProject ask its question.
    model().addTrack ("Bass");
    main->showTechnoMenu();
    doc().openProject();
    main->handleExportMenuResult (2);
    // Four kinds of request are left open: the techno menu, the open question, the mixdown chooser
    // and the link dialog of item 3.
    main->handleReferenceMenuResult (3);
    ASSERT_EQ (menus.size(), 1u);
    ASSERT_EQ (questions.size(), 1u);
    ASSERT_EQ (choosers.size(), 1u);
    ASSERT_EQ (texts.size(), 1u);

    main.reset();
    const int logVersion = Log::get().getVersion();
    // Every answer after the reset must do nothing: no log entry and no file.
    menus[0].result (1);
    questions[0].answer (2);
    choosers[0].chosen ({ temp.getChildFile ("late.wav") });
    texts[0].answer (1, "https://example.com/v");
    EXPECT_EQ (Log::get().getVersion(), logVersion);
    EXPECT_FALSE (temp.getChildFile ("late.wav").exists());

    // The delayed settings dialog of a window closed at once.
    auto o = options();
    o.settingsDialogOnStart = true;
    // The settings dialog is due after a delay; the component is destroyed at once and the loop is
    // pumped past that delay.
    main = std::make_unique<MainComponent> (o);
    main.reset();
    UiTest::pumpFor (MainComponent::settingsDialogDelayMs + 200);
}

//==============================================================================
TEST_F (MainWindowTest, CrashRecoveryNeverTouchesTheUsersFileAndRestores)
{
    main.reset();
    auto o = options();
    // The recovery copy goes into a folder inside the temporary folder.
    o.recoveryFolder = temp.getChildFile ("data/Tessik");
    make (o);

    // Nothing unsaved, so no copy is written.
    EXPECT_FALSE (doc().saveRecoveryNow()) << "nothing unsaved, nothing to recover";
    EXPECT_FALSE (doc().recoveryFile().exists());

    model().addTrack ("Bass");
    doc().saveProjectChosen (temp.getChildFile ("mine"));
    const auto mine = temp.getChildFile ("mine.tessik");
    const auto savedText = mine.loadFileAsString();
    model().addTrack ("Unsaved lead");

    // The copy is written into the recovery folder while the user's file keeps its saved text.
    ASSERT_TRUE (doc().saveRecoveryNow());
    EXPECT_EQ (doc().recoveryFile().getParentDirectory(), o.recoveryFolder);
    EXPECT_EQ (mine.loadFileAsString(), savedText) << "the user's file is untouched";
    EXPECT_TRUE (model().hasUnsavedChanges()) << "a recovery copy is not a save";

    // The run "crashes": the next start offers the copy.
    main.reset();
    // The copy is left behind after the component is gone, as after a crash, under the name
    // recovery.tessik.
    ASSERT_TRUE (o.recoveryFolder.getChildFile ("recovery.tessik").existsAsFile());
    make (o);
    doc().offerRecovery();
    ASSERT_EQ (questions.size(), 1u);
    EXPECT_TRUE (questions[0].message.contains ("mine.tessik"));
    // Answer 1 restores the copy.
    answerQuestion (1);
    waitUntilIdle();
    EXPECT_TRUE (latestLog().startsWith ("Restored unsaved work of mine.tessik"));
    // Six tracks: four lanes, "Bass" and "Unsaved lead".
    EXPECT_EQ (trackCount(), 6);
    EXPECT_EQ (model().tracks().getChild (5)["name"].toString(), "Unsaved lead");
    // The restored project points at the user's file again but stays unsaved, so the next save
    // writes there.
    EXPECT_EQ (doc().getCurrentFile(), mine);
    EXPECT_TRUE (model().hasUnsavedChanges());
    EXPECT_EQ (mine.loadFileAsString(), savedText);

    // A normal quit removes the copy, also as the application shuts down after it.
    doc().requestQuit ([] (bool) {});
    // Don't Save on a quit removes the copy.
    answerQuestion (2);
    EXPECT_FALSE (doc().recoveryFile().exists());
    doc().applicationClosing();
    EXPECT_FALSE (doc().recoveryFile().exists());

    // A quit nobody was asked about (Ctrl+C in a terminal) keeps the unsaved work.
    main.reset();
    make (o);
    model().addTrack ("Interrupted");
    // Closing without a quit first writes a copy holding the unsaved track.
    doc().applicationClosing();
    EXPECT_TRUE (doc().recoveryFile().existsAsFile());
    EXPECT_TRUE (doc().recoveryFile().loadFileAsString().contains ("Interrupted"));
}

// A run ended by a fatal signal left its reason in the crash report: the next
// start names it in the recovery offer and in the log, once.
TEST_F (MainWindowTest, TheRecoveryOfferSaysWhatStoppedTheLastRun)
{
    main.reset();
    auto o = options();
    o.recoveryFolder = temp.getChildFile ("data/Tessik");
    make (o);
    model().addTrack ("Unsaved lead");
    ASSERT_TRUE (doc().saveRecoveryNow());
    // A crash report under crashReportName beside the copy, its first line the reason.
    ASSERT_TRUE (o.recoveryFolder.getChildFile (Document::crashReportName)
                     .replaceWithText ("Tessik stopped by signal 11 (SIGSEGV)\nBacktrace:\n./Tessik(+0x1234)\n"));

    main.reset();
    make (o);
    doc().offerRecovery();
    ASSERT_EQ (questions.size(), 1u);
    // Only the report's first line appears, in parentheses.
    EXPECT_TRUE (questions[0].message.startsWith ("Tessik did not quit normally (Tessik stopped by signal 11 (SIGSEGV))."))
        << questions[0].message;
    EXPECT_EQ (latestLog(), "The last run ended abnormally: Tessik stopped by signal 11 (SIGSEGV)");
    EXPECT_EQ (latestLevel(), Log::Level::Error);
    // The report is deleted once read, so the reason is told only once.
    EXPECT_FALSE (o.recoveryFolder.getChildFile (Document::crashReportName).exists());
    answerQuestion (2);
}

// Audio made inside the application travels with the recovery copy, comes back
// with it, is saved with the project and leaves the data folder with the copy.
TEST_F (MainWindowTest, CrashRecoveryKeepsRenderedAudio)
{
    main.reset();
    auto o = options();
    o.recoveryFolder = temp.getChildFile ("data/Tessik");
    make (o);

    const int track = model().addTrack ("Transitions");
    // A transition is audio rendered inside the application, with no source file elsewhere.
    ASSERT_GE (model().addTransition (ProjectModel::transitionRiser, track, 0.0, 1.0), 0);
    ASSERT_TRUE (doc().saveRecoveryNow());
    const auto recoverySamples = ProjectModel::samplesFolderFor (doc().recoveryFile());
    // The recovery copy has its own samples folder, holding the one rendered WAV.
    EXPECT_EQ (recoverySamples.getNumberOfChildFiles (juce::File::findFiles, "*.wav"), 1);

    main.reset();
    make (o);
    doc().offerRecovery();
    answerQuestion (1);
    waitUntilIdle();

    // Index 4: the four lanes come first, then the Transitions track.
    const auto clip = model().tracks().getChild (4).getChildWithName (IDs::CLIPS).getChild (0);
    ASSERT_TRUE (clip.isValid());
    const auto sample = model().getSampleStore().get (clip[IDs::sampleId]);
    ASSERT_NE (sample, nullptr);
    // A magnitude above 0.01 shows the restored audio is not silent.
    EXPECT_GT (sample->buffer.getMagnitude (0, sample->getNumSamples()), 0.01f) << "the riser is not silent";

    doc().saveProjectChosen (temp.getChildFile ("restored"));
    // Saving copies the rendered WAV into the project's samples folder, and removes the recovery
    // copy and its samples.
    EXPECT_EQ (ProjectModel::samplesFolderFor (temp.getChildFile ("restored.tessik"))
                   .getNumberOfChildFiles (juce::File::findFiles, "*.wav"), 1);
    EXPECT_FALSE (doc().recoveryFile().exists());
    EXPECT_FALSE (recoverySamples.exists());
}

TEST_F (MainWindowTest, SaysThatThereIsNoAudioOutput)
{
    // The fixture opened no device, so the text says there is no output.
    EXPECT_TRUE (Document::audioOutputText (main->getEngine().getDeviceManager()).startsWith ("No audio output"));
}

TEST_F (MainWindowTest, ItsLookAndFeelIsTheDefaultWhileItLives)
{
    // Dialogs, menus and the pop-out window are not its children: they use the default.
    auto& lnf = main->getLookAndFeel();
    // While the component lives its look-and-feel is the default one, so windows outside it share
    // its colours.
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &lnf);
    EXPECT_EQ (lnf.findColour (juce::PopupMenu::backgroundColourId), Theme::panel);
    juce::TextButton outside ("a dialog's button");   // in no window of the main component
    EXPECT_EQ (&outside.getLookAndFeel(), &lnf);

    main.reset();
    // Destroying the component restores another default.
    EXPECT_NE (&juce::LookAndFeel::getDefaultLookAndFeel(), &lnf) << "no dangling default after the window is gone";
}

// The clip menu prints the same keys as the command table, so a key changed
// there changes here.
TEST_F (MainWindowTest, ClipMenuShowsKeysFromTheCommandTable)
{
    const int sample = model().loadSampleFile (writeWav (temp.getChildFile ("clap.wav")), "manual");
    ASSERT_GE (sample, 0);
    const int track = model().tracks().getChild (0)[IDs::trackId];
    const int clip = model().addClip (track, sample, 0.0, 2.0);
    const int other = model().addClip (track, sample, 4.0, 2.0);
    // Committed so the timeline builds the clips' components; they are then waited for through the
    // message loop.
    model().commitChanges();
    auto& timeline = main->getTimeline();
    ASSERT_TRUE (UiTest::pumpUntil ([&] { return timeline.findClipComponent (clip) != nullptr; }, 5000));
    ASSERT_NE (timeline.findClipComponent (other), nullptr);
    timeline.selectAllClips();
    // Both clips are selected, so the menu is built for a selection of two.
    ASSERT_EQ (timeline.selectionCount(), 2);

    std::map<int, juce::String> keys;
    const auto menu = timeline.findClipComponent (clip)->buildContextMenu();
    // The recursive iterator also collects items inside submenus.
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
        keys[it.getItem().itemID] = it.getItem().shortcutKeyDescription;

    // Clip menu item ids paired with the commands whose keys they must show.
    const struct { int item; Commands::ID command; } cases[] = {
        { 161, Commands::split }, { 162, Commands::copy }, { 163, Commands::cut },
        { 187, Commands::merge }, { 142, Commands::deleteClips },
    };
    for (const auto& c : cases)
    {
        ASSERT_EQ (keys.count (c.item), 1u) << c.item;
        EXPECT_FALSE (keys[c.item].isEmpty()) << c.item;
        EXPECT_EQ (keys[c.item], Commands::keysText (c.command)) << c.item;
    }
    EXPECT_EQ (keys[162], "Ctrl+C");
    EXPECT_EQ (keys[124], "") << "items without a command show no key";
}

TEST (MainWindowText, TitleNamesTheProjectAndMarksUnsavedChanges)
{
    // The separator between name and application is built from UTF-8 bytes.
    const auto dash = juce::String::fromUTF8 (" \xe2\x80\x94 ");
    struct Case { juce::File file; bool unsaved; juce::String expected; };
    // An unsaved project gets "*" after its name; a saved file shows its name without the
    // extension.
    const Case cases[] = {
        { {}, false, "Untitled" + dash + "Tessik" },
        { {}, true, "Untitled*" + dash + "Tessik" },
        { juce::File ("/music/Warehouse_Tool.tessik"), true, "Warehouse_Tool*" + dash + "Tessik" },
        { juce::File ("/music/Warehouse_Tool.tessik"), false, "Warehouse_Tool" + dash + "Tessik" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (MainComponent::windowTitle (c.file, c.unsaved), c.expected);
}

// The zoom, scroll, view, loop and assistant panel are saved with the project,
// outside the undo history, and come back when it is opened.
TEST_F (MainWindowTest, TheViewIsKeptWithTheProjectAndComesBackOnOpen)
{
    main->setSize (1200, 720);
    const int sample = model().loadSampleFile (writeWav (temp.getChildFile ("kick.wav")), "manual");
    const int track = model().tracks().getChild (0)[IDs::trackId];
    // A 400-beat clip gives the timeline room to scroll to beat 40.
    model().addClip (track, sample, 0.0, 400.0);
    model().commitChanges();

    auto& timeline = main->getTimeline();
    // zoom takes a factor, so 12 divided by the current scale gives 12 pixels per beat.
    timeline.zoom (12.0 / timeline.getPixelsPerBeat());
    // scrollBy takes a distance, so moving by the difference lands on beat 40.
    timeline.scrollBy (40.0 - timeline.getScrollBeats());
    timeline.setLoopRegion (8.0, 24.0);
    timeline.setLoopEnabled (true);
    timeline.setFollowPlayhead (false);
    main->setBrainShown (false);
    main->setView (MainComponent::View::Mix);
    const bool couldUndo = model().canUndo();

    const auto file = temp.getChildFile ("viewed.tessik");
    doc().saveProjectChosen (file);
    // Saving the view adds no undo step.
    EXPECT_EQ (model().canUndo(), couldUndo) << "the view is not an edit";
    EXPECT_FALSE (model().hasUnsavedChanges());
    EXPECT_TRUE (file.loadFileAsString().contains ("<VIEW")) << "the file carries the view";

    // A new project starts with the usual view; opening the file brings the saved one back.
    doc().newProject();
    // Any question about unsaved changes is answered with Don't Save.
    if (! questions.empty())
        answerQuestion (2);
    // The view is changed away from the saved one, so the open has something to restore.
    main->setView (MainComponent::View::Arrange);
    main->setBrainShown (true);
    timeline.zoom (24.0 / timeline.getPixelsPerBeat());
    timeline.setFollowPlayhead (true);

    doc().openProjectChosen (file);
    waitUntilIdle();
    EXPECT_EQ (main->getView(), MainComponent::View::Mix);
    EXPECT_FALSE (main->isBrainShown());
    EXPECT_DOUBLE_EQ (timeline.getPixelsPerBeat(), 12.0);
    EXPECT_DOUBLE_EQ (timeline.getScrollBeats(), 40.0);
    EXPECT_DOUBLE_EQ (timeline.loopStartBeats(), 8.0);
    EXPECT_DOUBLE_EQ (timeline.loopEndBeats(), 24.0);
    EXPECT_TRUE (timeline.isLoopEnabled());
    EXPECT_FALSE (timeline.isFollowingPlayhead());
    // The view is written to the file but never enters the project tree.
    EXPECT_FALSE (model().getState().getChildWithName (ProjectModel::viewNode).isValid())
        << "the view never enters the project tree";
    EXPECT_FALSE (model().canUndo());
    EXPECT_FALSE (model().hasUnsavedChanges());
}

// A mixdown above full scale is not written without a word: the user lowers it
// to -1 dBFS, writes it as it is, or cancels; the done message gives the peak.
TEST_F (MainWindowTest, AMixdownThatWouldClipAsksFirst)
{
    // Eight tracks of a 0.25 sine with +6 dB of clip gain, centre-panned: the sum peaks near 2.
    const int sample = model().loadSampleFile (writeWav (temp.getChildFile ("tone.wav")), "manual");
    for (int t = 0; t < 8; ++t)
    {
        const int track = t == 0 ? (int) model().tracks().getChild (0)[IDs::trackId] : model().addTrack ("T" + juce::String (t));
        // A clip gain of 2.0 is the +6 dB of the comment above.
        model().setClipGain (model().addClip (track, sample, 0.0, 1.0), 2.0);
    }
    model().commitChanges();

    // Reads the whole file and returns its largest magnitude, or -1 when it cannot be read.
    auto peakOf = [] (const juce::File& f)
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (f.createInputStream().release(), true));
        if (reader == nullptr)
            return -1.0f;
        juce::AudioBuffer<float> b ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&b, 0, b.getNumSamples(), 0, true, true);
        return b.getMagnitude (0, b.getNumSamples());
    };
    // Counts files starting with a dot at the top of the folder, where a temporary mix would be
    // left.
    auto hiddenLeftovers = [&]
    {
        int n = 0;
        for (const auto& f : temp.findChildFiles (juce::File::findFiles, false, "*"))
            n += f.getFileName().startsWithChar ('.') ? 1 : 0;
        return n;
    };

    struct Case { int answer; const char* file; bool written; float expectedPeak; const char* log; };
    // Answer 1 lowers the peak to -1 dBFS, about 0.891; answer 2 writes as is, which caps the
    // file's peak at full scale; answer 0 cancels and writes nothing.
    const Case cases[] = {
        { 1, "lowered.wav", true, juce::Decibels::decibelsToGain (-1.0f), "Exported mixdown lowered.wav (peak -1.0 dBFS)" },
        { 2, "as-is.wav", true, 1.0f, "Exported mixdown as-is.wav (peak +" },
        { 0, "cancelled.wav", false, 0.0f, "Export cancelled" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        questions.clear();
        doc().exportMixdownChosen (temp.getChildFile (c.file));
        // Pumps until the question arrives or the export has ended without one.
        ASSERT_TRUE (UiTest::pumpUntil ([&] { return ! questions.empty() || ! doc().isBusy(); }, 30000));
        ASSERT_FALSE (questions.empty()) << "asked before writing; the log says: " << latestLog();
        EXPECT_TRUE (questions.back().message.contains ("would clip")) << questions.back().message;
        EXPECT_FALSE (temp.getChildFile (c.file).exists()) << "nothing written before the answer";
        answerQuestion (c.answer);
        waitUntilIdle();
        EXPECT_TRUE (latestLog().startsWith (c.log)) << latestLog();
        EXPECT_EQ (temp.getChildFile (c.file).exists(), c.written);
        if (c.written)
            EXPECT_NEAR (peakOf (temp.getChildFile (c.file)), c.expectedPeak, 2.0e-4);
        EXPECT_EQ (hiddenLeftovers(), 0) << "the float mix is gone";
    }
}

// Choosers start where the user works: never a folder that does not exist, the
// last folder of that kind, and the project's own name and folder for a mixdown.
TEST_F (MainWindowTest, ChoosersStartInTheFolderLastUsedAndExportProposesTheProjectName)
{
    // The first sample chooser starts in a folder that exists.
    doc().loadSample();
    ASSERT_EQ (choosers.size(), 1u);
    EXPECT_TRUE (choosers.back().initialFile.isDirectory()) << choosers.back().initialFile.getFullPathName();
    answerChooser ({});

    const auto pack = temp.getChildFile ("pack");
    ASSERT_TRUE (pack.createDirectory());
    // Loading from "pack" makes it the samples folder the next chooser starts in.
    doc().loadSampleChosen ({ writeWav (pack.getChildFile ("clap.wav")) });
    waitUntilIdle();
    doc().loadSample();
    EXPECT_EQ (choosers.back().initialFile, pack) << "the samples folder last used";
    answerChooser ({});

    const auto songs = temp.getChildFile ("songs");
    ASSERT_TRUE (songs.createDirectory());
    doc().saveProjectChosen (songs.getChildFile ("Warehouse_Tool.tessik"));
    doc().chooseMixdownFile();
    // The mixdown chooser proposes the project's own name with .wav in the project's folder.
    EXPECT_EQ (choosers.back().initialFile, songs.getChildFile ("Warehouse_Tool.wav"));
    answerChooser ({});
}

// Ctrl+Shift+O lists the projects saved or opened last; choosing one opens it.
// Ctrl+Q asks about unsaved changes before anything quits.
TEST_F (MainWindowTest, OpenRecentListsTheLastProjectsAndQuitAsksFirst)
{
    const auto first = temp.getChildFile ("First.tessik"), second = temp.getChildFile ("Second.tessik");
    doc().saveProjectChosen (first);
    model().addTrack ("More");
    doc().saveProjectChosen (second);

    // The command modifier with Shift and 'o'.
    EXPECT_TRUE (press (UiTest::key ('o', true, true)));
    ASSERT_FALSE (menus.empty());
    EXPECT_EQ (menus.back().name, "recent");
    const auto items = itemTexts (menus.back().menu);
    ASSERT_EQ (items.size(), 2);
    // The project saved last comes first.
    EXPECT_TRUE (items[0].startsWith ("1 Second")) << items[0];
    EXPECT_TRUE (items[1].startsWith ("2 First")) << items[1];

    // Result 2 is the second item, First.tessik.
    menus.back().result (2);
    waitUntilIdle();
    EXPECT_EQ (doc().getCurrentFile(), first);
    // Opening moves First.tessik to the top of the list.
    EXPECT_EQ (main->getSettings().recentProjects()[0], first) << "opening moves it to the top";

    // Unsaved changes: Quit asks; Cancel keeps everything.
    model().getUndoManager().beginNewTransaction();
    model().addTrack ("Unsaved");
    questions.clear();
    EXPECT_TRUE (press (UiTest::key ('q', true)));
    ASSERT_FALSE (questions.empty());
    // Answer 0 is Cancel: nothing quits and the changes stay unsaved.
    answerQuestion (0);
    EXPECT_TRUE (model().hasUnsavedChanges());
}

// The assistant's settings open by themselves on a first start only, never over
// the crash-recovery question (which comes first), and not again after "Not now".
TEST_F (MainWindowTest, TheSettingsDialogWaitsForTheRecoveryQuestionAndRemembersNotNow)
{
    assistanttest::tolerateXErrors();   // a dialog window without a window manager
    // Finds the settings dialog by its title among the top-level windows, or returns null.
    auto settingsWindow = [] () -> juce::DialogWindow*
    {
        for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
            if (auto* w = dynamic_cast<juce::DialogWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)))
                if (w->getName() == "Tessik Settings")
                    return w;
        return nullptr;
    };

    // A crashed run left a recovery copy.
    main.reset();
    auto o = options();
    o.recoveryFolder = temp.getChildFile ("data/Tessik");
    make (o);
    model().addTrack ("Unsaved");
    ASSERT_TRUE (doc().saveRecoveryNow());
    // The component is destroyed without a quit, leaving the copy behind.
    main.reset();

    o.settingsDialogOnStart = true;
    questions.clear();
    make (o);
    doc().offerRecovery();
    ASSERT_EQ (questions.size(), 1u);
    // Pumped past the dialog's delay and three recovery polls while the question is still open.
    UiTest::pumpFor (MainComponent::settingsDialogDelayMs + 3 * MainComponent::recoveryPollMs);
    EXPECT_EQ (settingsWindow(), nullptr) << "nothing opens over the recovery question";

    // Answer 2 discards the copy, which lets the settings dialog open.
    answerQuestion (2);   // discard
    ASSERT_TRUE (UiTest::pumpUntil ([&] { return settingsWindow() != nullptr; }, 5000)) << "then the settings open";
    auto* dialog = dynamic_cast<SettingsDialog*> (settingsWindow()->getContentComponent());
    ASSERT_NE (dialog, nullptr);
    dialog->getDismissButton().triggerClick();
    ASSERT_TRUE (UiTest::pumpUntil ([&] { return settingsWindow() == nullptr; }, 5000));

    // The next start: "Not now" was remembered.
    main.reset();
    make (o);
    // Pumped past the delay again; the remembered "Not now" keeps the dialog from opening.
    UiTest::pumpFor (MainComponent::settingsDialogDelayMs + 300);
    EXPECT_EQ (settingsWindow(), nullptr);
}
