// Keys in a real window: the main component inside a desktop window, every key
// delivered through the window's peer as the system delivers it (to the focused
// component first, then up to the window's key mappings).
#include <gtest/gtest.h>
#include "app/MainComponent.h"
#include "common/UiTestSupport.h"
#include "common/UniqueTempFolder.h"
#include <dlfcn.h>

namespace
{
// Without an application object JUCE installs no X error handlers; a stray
// BadAtom from the window manager hints must not end the test run.
void tolerateXErrors()
{
    using Handler = int (*) (void*, void*);
    using SetHandler = Handler (*) (Handler);
    if (auto* lib = ::dlopen ("libX11.so.6", RTLD_LAZY))
        if (auto set = reinterpret_cast<SetHandler> (::dlsym (lib, "XSetErrorHandler")))
            set ([] (void*, void*) { return 0; });
}

struct WindowKeysTest : public ::testing::Test
{
    juce::File temp = makeUniqueTempFolder ("tessik-window-keys");
    std::unique_ptr<MainComponent> main;
    std::unique_ptr<juce::DocumentWindow> window;
    std::vector<Interaction::ChooserRequest> choosers;

    void SetUp() override
    {
        tolerateXErrors();
        MainComponent::Options o;
        o.openAudioDevice = false;
        o.settingsDialogOnStart = false;
        o.showSplash = false;
        o.settingsFile = temp.getChildFile ("Tessik.settings");
        main = std::make_unique<MainComponent> (o);
        Interaction i;
        i.chooser = [this] (const auto& r) { choosers.push_back (r); };
        main->setInteractionForTests (i);

        window = std::make_unique<juce::DocumentWindow> ("Tessik", juce::Colours::black, 0, true);
        window->setContentNonOwned (main.get(), true);
        window->setVisible (true);
        UiTest::pumpFor (200);
        ASSERT_NE (window->getPeer(), nullptr);
        // The window has the system's focus before the tests move it around inside.
        focus (*main);
    }

    void TearDown() override
    {
        window->clearContentComponent();
        window.reset();
        main.reset();
        temp.deleteRecursively();
    }

    ProjectModel& model() { return main->getModel(); }
    AudioEngine& engine() { return main->getEngine(); }

    // One key through the peer, as a keyboard delivers it.
    void key (const juce::KeyPress& k)
    {
        window->getPeer()->handleKeyPress (k);
    }

    void type (const juce::String& text)
    {
        for (auto c : text)
            key (juce::KeyPress (c, {}, c));
    }

    void space()       { key (juce::KeyPress (juce::KeyPress::spaceKey, {}, ' ')); }
    // A text field hears Return through a message it posts to itself.
    void returnKey()
    {
        key (juce::KeyPress (juce::KeyPress::returnKey));
        UiTest::pumpFor (30);
    }

    void ctrl (char c) { key (UiTest::key (c, true)); }

    // Focus as a click gives it. The system's focus events for a window arrive
    // after the request and may hand the focus to the window itself; a second
    // request, once they have arrived, stays. Focus listeners hear of it
    // asynchronously, as they do for a person clicking into a field.
    void focus (juce::Component& c)
    {
        for (int attempt = 0; attempt < 5 && ! c.hasKeyboardFocus (true); ++attempt)
        {
            c.grabKeyboardFocus();
            UiTest::pumpFor (50);
        }
        ASSERT_TRUE (c.hasKeyboardFocus (true));
    }

    juce::TextEditor* editorOf (juce::Slider& slider)
    {
        slider.showTextBox();
        UiTest::pumpFor (30);
        return dynamic_cast<juce::TextEditor*> (juce::Component::getCurrentlyFocusedComponent());
    }
};
} // namespace

// Type a tempo into the BPM box and press Return: Space then plays and Ctrl+Z
// undoes the tempo at once, without a click anywhere.
TEST_F (WindowKeysTest, AfterTypingATempoSpacePlaysAndCtrlZUndoes)
{
    auto& slider = main->getBpmSlider();
    ASSERT_DOUBLE_EQ (model().getBpm(), 120.0);

    auto* editor = editorOf (slider);
    ASSERT_NE (editor, nullptr);
    ASSERT_TRUE (slider.isParentOf (editor));
    UiTest::pumpFor (30);

    // Digits go to the field, not to the view keys.
    type ("133");
    EXPECT_EQ (editor->getText(), "133");
    EXPECT_EQ (main->getView(), MainComponent::View::Arrange) << "1 and 3 typed into the field switch no view";
    EXPECT_DOUBLE_EQ (model().getBpm(), 120.0) << "nothing applies before Return";

    returnKey();
    EXPECT_DOUBLE_EQ (model().getBpm(), 133.0);
    EXPECT_DOUBLE_EQ (slider.getValue(), 133.0);

    space();
    EXPECT_TRUE (engine().isPlaying()) << "Space plays right after Return";
    space();
    EXPECT_FALSE (engine().isPlaying());

    ctrl ('z');
    EXPECT_DOUBLE_EQ (model().getBpm(), 120.0) << "Ctrl+Z undoes the typed tempo";
    main->timerCallback();
    EXPECT_DOUBLE_EQ (slider.getValue(), 120.0);

    ctrl ('y');
    EXPECT_DOUBLE_EQ (model().getBpm(), 133.0) << "and Ctrl+Y redoes it";
}

// The same for a field of the clip inspector.
TEST_F (WindowKeysTest, AfterTypingIntoTheInspectorSpacePlaysAndCtrlZUndoes)
{
    const int sample = model().getSampleStore().addSynth ("hit", juce::AudioBuffer<float> (1, 44100), 44100.0)->id;
    juce::ValueTree node (IDs::SAMPLE);
    node.setProperty (IDs::sampleId, sample, nullptr);
    node.setProperty (IDs::name, "hit", nullptr);
    model().library().appendChild (node, nullptr);
    const int track = model().tracks().getChild (0)[IDs::trackId];
    const int clip = model().addClip (track, sample, 0.0, 2.0);
    model().getUndoManager().beginNewTransaction();
    main->getInspector().setClip (clip);
    main->resized();
    ASSERT_TRUE (main->getInspector().controlsShown());

    auto& transpose = main->getInspector().getTransposeSlider();
    auto* editor = editorOf (transpose);
    ASSERT_NE (editor, nullptr);
    type ("3");
    returnKey();
    EXPECT_EQ ((int) model().findClip (clip)[IDs::transpose], 3);

    space();
    EXPECT_TRUE (engine().isPlaying());
    ctrl ('z');
    EXPECT_EQ ((int) model().findClip (clip)[IDs::transpose], 0);
}

// While a text field is being typed in, Space, digits and letters are text,
// the clipboard keys edit the text, and the project's Ctrl keys still reach the
// project; Ctrl+Z with nothing to undo is the field's own undo.
TEST_F (WindowKeysTest, TypingKeepsPlainKeysAndPassesProjectShortcuts)
{
    auto& prompt = main->getBrainPanel().getPromptField();
    focus (prompt);

    type ("2 as 1");
    space();
    EXPECT_EQ (prompt.getText(), "2 as 1 ");
    EXPECT_FALSE (engine().isPlaying());
    EXPECT_EQ (main->getView(), MainComponent::View::Arrange);
    EXPECT_FALSE (main->getTimeline().isAutomationMode()) << "a typed 'a' is not the automation key";

    // Nothing to undo in the project: Ctrl+Z undoes the typing.
    ASSERT_FALSE (model().canUndo());
    ctrl ('z');
    EXPECT_TRUE (prompt.getText().isEmpty()) << prompt.getText();

    // Something to undo: Ctrl+Z goes to the project, the text stays.
    type ("kick");
    model().getUndoManager().beginNewTransaction();
    const int tracks = model().tracks().getNumChildren();
    model().addTrack ("Extra");
    model().getUndoManager().beginNewTransaction();
    ctrl ('z');
    EXPECT_EQ (model().tracks().getNumChildren(), tracks);
    EXPECT_EQ (prompt.getText(), "kick");

    // The clipboard keys edit the text, not the clips.
    juce::SystemClipboard::copyTextToClipboard (" drum");
    ctrl ('v');
    EXPECT_EQ (prompt.getText(), "kick drum");
    EXPECT_EQ (model().tracks().getNumChildren(), tracks) << "no clip was pasted";

    // Ctrl+S saves from inside the field: the first time it asks where.
    ctrl ('s');
    ASSERT_EQ (choosers.size(), 1u);
    EXPECT_EQ (choosers[0].title, "Save project");
    main->getDocument().saveProjectChosen (temp.getChildFile ("typed"));
    const auto saved = temp.getChildFile ("typed.tessik");
    ASSERT_TRUE (saved.existsAsFile());
    model().addTrack ("After");
    ctrl ('s');
    EXPECT_EQ (choosers.size(), 1u);
    EXPECT_TRUE (saved.loadFileAsString().contains ("After")) << "the next Ctrl+S writes the file";
    EXPECT_EQ (prompt.getText(), "kick drum");
    EXPECT_TRUE (prompt.hasKeyboardFocus (false)) << "the field keeps the focus";
}

// Keys reach the commands from whatever holds the focus when it does not want
// them: the timeline, a toolbar button, or nothing at all.
TEST_F (WindowKeysTest, KeysWorkFromAnyFocus)
{
    struct Case { const char* what; juce::Component* focused; };
    const Case cases[] {
        { "nothing focused", nullptr },
        { "the timeline", &main->getTimeline() },
        { "a toolbar button", main->findToolbarButton ("mix") },
        { "the snap box", &main->getSnapBox() },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        if (c.focused != nullptr)
            focus (*c.focused);
        else
            juce::Component::unfocusAllComponents();
        UiTest::pumpFor (20);

        key (juce::KeyPress ('2', {}, '2'));
        EXPECT_EQ (main->getView(), MainComponent::View::Mix);
        key (juce::KeyPress ('1', {}, '1'));
        EXPECT_EQ (main->getView(), MainComponent::View::Arrange);
        space();
        EXPECT_TRUE (engine().isPlaying());
        space();
        EXPECT_FALSE (engine().isPlaying());
    }
}

// The assistant panel in its own window: its prompt passes the project's keys on too.
TEST_F (WindowKeysTest, ThePoppedOutPanelPassesProjectKeysOn)
{
    main->popOutBrain();
    ASSERT_NE (main->getPopout(), nullptr);
    main->getPopout()->setVisible (true);
    UiTest::pumpFor (200);
    auto* peer = main->getPopout()->getPeer();
    ASSERT_NE (peer, nullptr);

    auto& prompt = main->getBrainPanel().getPromptField();
    focus (prompt);

    model().getUndoManager().beginNewTransaction();
    const int tracks = model().tracks().getNumChildren();
    model().addTrack ("Extra");
    model().getUndoManager().beginNewTransaction();

    peer->handleKeyPress (juce::KeyPress ('1', {}, '1'));
    EXPECT_EQ (prompt.getText(), "1");
    peer->handleKeyPress (UiTest::key ('z', true));
    EXPECT_EQ (model().tracks().getNumChildren(), tracks);
    EXPECT_EQ (prompt.getText(), "1");

    // Unfocused, the popped-out window's keys are the main window's keys.
    juce::Component::unfocusAllComponents();
    UiTest::pumpFor (20);
    peer->handleKeyPress (juce::KeyPress (juce::KeyPress::spaceKey, {}, ' '));
    EXPECT_TRUE (engine().isPlaying());

    main->dockBrain();
    UiTest::pumpFor (50);
}

// The title follows the document: a star while unsaved, the file's name once saved.
TEST_F (WindowKeysTest, TheTitleCarriesTheProjectNameAndTheUnsavedMark)
{
    const auto dash = juce::String::fromUTF8 (" \xe2\x80\x94 ");
    model().getUndoManager().beginNewTransaction();
    model().addTrack ("Kick");
    ASSERT_TRUE (UiTest::pumpUntil ([&] { return window->getName().startsWith ("Untitled*" + dash + "Tessik"); }, 3000))
        << window->getName();

    const auto file = temp.getChildFile ("Warehouse_Tool.tessik");
    main->getDocument().saveProjectChosen (file);
    ASSERT_TRUE (UiTest::pumpUntil ([&] { return window->getName().startsWith ("Warehouse_Tool" + dash + "Tessik"); }, 5000))
        << window->getName();

    model().getUndoManager().beginNewTransaction();
    model().addTrack ("Hats");
    ASSERT_TRUE (UiTest::pumpUntil ([&] { return window->getName().startsWith ("Warehouse_Tool*" + dash); }, 3000))
        << window->getName();
}
