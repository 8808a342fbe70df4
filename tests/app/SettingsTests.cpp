/*
 * Tests Settings and SettingsDialog against a scratch home folder. Each test builds a
 * SettingsFixture: HOME points into a temporary folder and the assistant variables are cleared, so
 * the default settings file can only land inside that folder. The tests then read back what
 * Settings publishes into the process environment through ScopedEnvironment. They also check what
 * lands in the file, its permission bits, and how the dialog's fields, buttons and window hand
 * values to Settings. Steps that finish through posted messages are awaited with UiTest::pumpFor
 * or TestMessageLoop::pumpUntil.
 */
#include <gtest/gtest.h>

#include "app/Settings.h"
#include "app/SettingsDialog.h"
#include "look/TessikLNF.h"
#include "assistant/ui/AssistantTestSupport.h"
#include "common/UiTestSupport.h"

#include <algorithm>
#include <sys/stat.h>

using assistanttest::ScopedEnvironment;

namespace
{
    // The fixture clears all three of these variables, so values from the developer's shell cannot
    // leak into the expectations.
    constexpr const char* keyVar = "OPENAI_API_KEY";
    constexpr const char* modelVar = "OPENAI_MODEL";
    constexpr const char* effortVar = "OPENAI_REASONING_EFFORT";

    // Returns only the permission bits from POSIX stat, masked with 0777 so the file-type bits
    // drop out, or -1 when stat fails. For example, a regular file with st_mode 0100600 gives
    // 0600.
    int modeOf (const juce::File& f)
    {
        struct stat st {};
        if (::stat (f.getFullPathName().toRawUTF8(), &st) != 0)
            return -1;
        return (int) (st.st_mode & 0777);
    }

    // The chmod result is not checked. The tests use this to loosen modes before asserting that
    // Settings tightens them again.
    void setMode (const juce::File& f, int mode) { ::chmod (f.getFullPathName().toRawUTF8(), (mode_t) mode); }

    // A scratch home with the assistant variables cleared for the test.
    struct SettingsFixture
    {
        // Members initialise in declaration order, so home exists before env takes its path and
        // before file is derived from it. With XDG_CONFIG_HOME cleared, the expected file sits
        // under HOME/.config.
        juce::File home = makeUniqueTempFolder ("tessik-settings");
        ScopedEnvironment env { { keyVar, {} }, { modelVar, {} }, { effortVar, {} },
                                { "XDG_CONFIG_HOME", {} }, { "HOME", home.getFullPathName() } };
        juce::File file = home.getChildFile (".config/Tessik/Tessik.settings");

        // Runs before the members are destroyed, so env is still alive while the folder is
        // removed.
        ~SettingsFixture() { home.deleteRecursively(); }
    };

    // Scans direct children only, collecting label texts and button captions, which is the visible
    // text the dialog test searches.
    juce::StringArray labelTexts (juce::Component& c)
    {
        juce::StringArray texts;
        for (auto* child : c.getChildren())
        {
            if (auto* label = dynamic_cast<juce::Label*> (child))
                texts.add (label->getText());
            if (auto* button = dynamic_cast<juce::Button*> (child))
                texts.add (button->getButtonText());
        }
        return texts;
    }
}

TEST (Settings, DefaultFileFollowsXdgConfigHome)
{
    SettingsFixture f;
    struct Case { const char* xdg; juce::File expected; };
    // Empty and relative values fall back to HOME/.config, and only an absolute value is used. For
    // example, "/srv/cfg" gives /srv/cfg/Tessik/Tessik.settings.
    const Case cases[] {
        { "", f.home.getChildFile (".config/Tessik/Tessik.settings") },
        { "relative/config", f.home.getChildFile (".config/Tessik/Tessik.settings") },
        { "/srv/cfg", juce::File ("/srv/cfg/Tessik/Tessik.settings") },
    };

    for (auto& c : cases)
    {
        f.env.set ("XDG_CONFIG_HOME", c.xdg);
        // The streamed value names the failing case in the report.
        EXPECT_EQ (Settings::defaultFile(), c.expected) << c.xdg;
    }
}

TEST (Settings, WithoutAFileTheDefaultsArePublishedAndNoKey)
{
    SettingsFixture f;
    Settings settings (Settings::defaultFile());

    // Constructing the instance makes it the one Settings::get returns.
    EXPECT_EQ (Settings::get(), &settings);
    EXPECT_FALSE (settings.hasKey());
    EXPECT_EQ (settings.model(), "gpt-5.4-mini");
    EXPECT_EQ (settings.effort(), "low");
    // The defaults are published into the environment even with no file, and construction alone
    // writes no file.
    EXPECT_EQ (ScopedEnvironment::get (modelVar), "gpt-5.4-mini");
    EXPECT_EQ (ScopedEnvironment::get (effortVar), "low");
    EXPECT_FALSE (ScopedEnvironment::isSet (keyVar));
    EXPECT_FALSE (f.file.exists());

    // A key the user set in the shell is theirs: no stored key leaves it alone.
    f.env.set (keyVar, "sk-from-the-shell");
    Settings again (f.file);
    EXPECT_EQ (ScopedEnvironment::get (keyVar), "sk-from-the-shell");
    // With no stored key, an empty key leaves the shell's variable untouched.
    again.setApiKey ("");
    EXPECT_EQ (ScopedEnvironment::get (keyVar), "sk-from-the-shell");
}

TEST (Settings, StoredValuesAreTrimmedAndReachTheEnvironment)
{
    struct Case
    {
        const char* key; const char* model; const char* effort;
        const char* storedKey; bool hasKey; const char* envModel; const char* envEffort;
    };
    // Each row gives the inputs, then the stored key, whether a key counts, and the published
    // model and effort. A blank key means no key, and an empty or whitespace model falls back to
    // the default model.
    const Case cases[] {
        { "  sk-abc123  ", " my-model ", "high", "sk-abc123", true, "my-model", "high" },
        { "   ", "", "medium", "", false, "gpt-5.4-mini", "medium" },
        { "sk-x", "   ", " low ", "sk-x", true, "gpt-5.4-mini", "low" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.key);
        // A fresh fixture per case, so each row starts without a file.
        SettingsFixture f;
        {
            Settings settings (f.file);
            settings.setApiKey (c.key);
            settings.setModel (c.model);
            settings.setEffort (c.effort);

            EXPECT_EQ (settings.apiKey(), c.storedKey);
            EXPECT_EQ (settings.hasKey(), c.hasKey);
            EXPECT_EQ (ScopedEnvironment::get (modelVar), c.envModel);
            EXPECT_EQ (ScopedEnvironment::get (effortVar), c.envEffort);
            EXPECT_EQ (ScopedEnvironment::isSet (keyVar), c.hasKey);
            if (c.hasKey)
                EXPECT_EQ (ScopedEnvironment::get (keyVar), c.storedKey);
        }

        // Read back from the file by a new instance, which publishes them again.
        f.env.set (modelVar, {});
        f.env.set (keyVar, {});
        Settings reloaded (f.file);
        EXPECT_EQ (reloaded.apiKey(), c.storedKey);
        EXPECT_EQ (reloaded.model(), c.envModel);
        EXPECT_EQ (ScopedEnvironment::get (modelVar), c.envModel);
        EXPECT_EQ (ScopedEnvironment::isSet (keyVar), c.hasKey);
    }
}

TEST (Settings, ClearingTheKeyRemovesItFromTheEnvironmentAtOnce)
{
    SettingsFixture f;
    Settings settings (f.file);
    settings.setApiKey ("sk-abc123");
    ASSERT_EQ (ScopedEnvironment::get (keyVar), "sk-abc123");

    // A whitespace-only key counts as clearing: the variable is unset and the old key is gone from
    // the file.
    settings.setApiKey ("  ");
    EXPECT_FALSE (settings.hasKey());
    EXPECT_FALSE (ScopedEnvironment::isSet (keyVar));
    EXPECT_FALSE (f.file.loadFileAsString().contains ("sk-abc123"));
}

// The key is a secret: the folder and the file are the owner's alone, after
// every save, even when they were created (or loosened) by someone else.
TEST (Settings, FileIsPrivateAfterEverySave)
{
    SettingsFixture f;
    auto folder = f.file.getParentDirectory();
    ASSERT_TRUE (folder.createDirectory());
    // Writes a properties file by hand so that loading runs on a file Settings did not create.
    ASSERT_TRUE (f.file.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                                         "  <VALUE name=\"openai_api_key\" val=\"sk-old\"/>\n</PROPERTIES>\n"));
    setMode (folder, 0755);
    setMode (f.file, 0644);

    // Construction alone already tightens the folder to 0700 and the file to 0600, before any
    // save.
    Settings settings (f.file);
    EXPECT_EQ (settings.apiKey(), "sk-old");
    EXPECT_EQ (modeOf (folder), 0700);
    EXPECT_EQ (modeOf (f.file), 0600);

    // Loosened again, so the next check proves that a save reapplies the modes.
    setMode (folder, 0755);
    setMode (f.file, 0644);
    settings.setApiKey ("sk-new");
    EXPECT_EQ (modeOf (folder), 0700);
    EXPECT_EQ (modeOf (f.file), 0600);
    EXPECT_TRUE (f.file.loadFileAsString().contains ("sk-new"));

    // A first save into a folder that does not exist yet.
    SettingsFixture fresh;
    // The parent folder does not exist yet, so the first save must create it as 0700.
    Settings created (fresh.file);
    created.setApiKey ("sk-first");
    EXPECT_TRUE (fresh.file.existsAsFile());
    EXPECT_EQ (modeOf (fresh.file.getParentDirectory()), 0700);
    EXPECT_EQ (modeOf (fresh.file), 0600);
}

//==============================================================================
TEST (SettingsDialog, MasksTheKeyAndSaysComputer)
{
    SettingsFixture f;
    Settings settings (f.file);
    settings.setApiKey ("sk-secret-value");
    settings.setEffort ("medium");

    SettingsDialog dialog (settings);
    EXPECT_EQ (dialog.getWidth(), 440);
    EXPECT_EQ (dialog.getHeight(), 320);
    EXPECT_EQ (dialog.getKeyField().getText(), "sk-secret-value");
    // U+2022 masks the key, and a password character of 0 shows it in clear.
    EXPECT_EQ (dialog.getKeyField().getPasswordCharacter(), (juce::juce_wchar) 0x2022);
    // The effort "medium" maps to item id 2, and later id 3 reads back as "high".
    EXPECT_EQ (dialog.getEffortBox().getSelectedId(), 2);
    EXPECT_EQ (dialog.getModelField().getText(), "gpt-5.4-mini");

    // Joining the texts lets one contains check cover every label and button.
    const auto texts = labelTexts (dialog).joinIntoString ("\n");
    EXPECT_FALSE (texts.contains ("Mac")) << texts;
    EXPECT_TRUE (texts.contains ("stored only on this computer"));
    EXPECT_FALSE (texts.contains ("sk-secret-value"));

    // lnf is declared after dialog and so is destroyed first, which is why the look and feel is
    // reset to nullptr at the end.
    TessikLNF lnf;
    dialog.setLookAndFeel (&lnf);
    auto masked = UiTest::paint (dialog);
    UiTest::saveScreenshot (masked, "settings-dialog");

    // sendNotificationSync runs the toggle's handler before the next line checks the mask.
    dialog.getShowToggle().setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (dialog.getKeyField().getPasswordCharacter(), (juce::juce_wchar) 0);
    dialog.getShowToggle().setToggleState (false, juce::sendNotificationSync);
    EXPECT_EQ (dialog.getKeyField().getPasswordCharacter(), (juce::juce_wchar) 0x2022);
    dialog.setLookAndFeel (nullptr);
}

TEST (SettingsDialog, SaveStoresTheFieldsAndNotNowStoresOnlyThatItWasDeclined)
{
    SettingsFixture f;
    Settings settings (f.file);

    {
        SettingsDialog dialog (settings);
        dialog.getKeyField().setText ("  sk-typed  ");
        dialog.getModelField().setText ("  ");
        // dontSendNotification changes only the selection, so the effort is stored only by the
        // later save.
        dialog.getEffortBox().setSelectedId (3, juce::dontSendNotification);
        EXPECT_FALSE (settings.setupDeclined());
        // Not now stores only the declined flag, and the typed key stays out of the file.
        dialog.getDismissButton().triggerClick();
        UiTest::pumpFor (30);
        EXPECT_FALSE (settings.hasKey());
        EXPECT_TRUE (settings.setupDeclined()) << "Not now is remembered";
        EXPECT_FALSE (f.file.loadFileAsString().contains ("sk-typed")) << "and nothing typed is stored";
        EXPECT_TRUE (Settings (f.file).setupDeclined()) << "across starts";

        // Return in the key field saves.
        dialog.getKeyField().keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        UiTest::pumpFor (30);
        EXPECT_EQ (settings.apiKey(), "sk-typed");
        EXPECT_EQ (settings.model(), "gpt-5.4-mini");
        EXPECT_TRUE (f.file.loadFileAsString().contains ("gpt-5.4-mini"));
        EXPECT_EQ (settings.effort(), "high");
        EXPECT_EQ (ScopedEnvironment::get (keyVar), "sk-typed");
        EXPECT_EQ (ScopedEnvironment::get (effortVar), "high");
    }

    // A dialog still open when its settings go (the application quits) stores nothing.
    auto other = std::make_unique<Settings> (f.home.getChildFile ("other.settings"));
    SettingsDialog orphan (*other);
    // Destroying the settings first leaves the dialog without a target, so apply must store
    // nothing.
    other.reset();
    orphan.apply ("sk-late", "m", "low");
    EXPECT_FALSE (f.home.getChildFile ("other.settings").exists());
}

// Through its own window: Not now and Save both close the window, which then deletes itself.
TEST (SettingsDialog, WindowClosesOnSaveAndOnNotNow)
{
    assistanttest::tolerateXErrors();
    SettingsFixture f;
    Settings settings (f.file);

    // Not now runs first, so the save pass starts without a key.
    for (bool saving : { false, true })
    {
        SCOPED_TRACE (saving ? "save" : "not now");
        // The SafePointer becomes null once the window deletes itself, which is what pumpUntil
        // waits for.
        juce::Component::SafePointer<juce::DialogWindow> window (SettingsDialog::show (settings));
        ASSERT_NE (window.getComponent(), nullptr);
        EXPECT_EQ (window->getName(), "Tessik Settings");
        EXPECT_TRUE (window->isCurrentlyModal());

        auto* dialog = dynamic_cast<SettingsDialog*> (window->getContentComponent());
        ASSERT_NE (dialog, nullptr);
        dialog->getKeyField().setText ("sk-through-the-window");
        (saving ? dialog->getSaveButton() : dialog->getDismissButton()).triggerClick();

        ASSERT_TRUE (TestMessageLoop::pumpUntil ([&] { return window == nullptr; }, 5000));
        EXPECT_EQ (settings.hasKey(), saving);
    }
}

// The last ten projects, newest first; one opened again moves to the top, and
// files that are gone drop out.
TEST (Settings, RecentProjectsNewestFirstAtMostTenAndOnlyFilesThatExist)
{
    SettingsFixture f;
    Settings settings (f.file);
    EXPECT_TRUE (settings.recentProjects().isEmpty());

    juce::Array<juce::File> files;
    // Twelve files are added oldest first, so with ten kept, songs 0 and 1 drop out: recent[0] is
    // song 11 and recent[9] is song 2.
    for (int i = 0; i < 12; ++i)
    {
        files.add (f.home.getChildFile ("song" + juce::String (i) + ".tessik"));
        ASSERT_TRUE (files.getLast().replaceWithText ("<PROJECT/>"));
        settings.addRecentProject (files.getLast());
    }
    auto recent = settings.recentProjects();
    ASSERT_EQ (recent.size(), Settings::maxRecent);
    EXPECT_EQ (recent[0], files[11]);
    EXPECT_EQ (recent[9], files[2]);

    // Re-adding song 5 moves it to the top without a duplicate and without changing the size.
    settings.addRecentProject (files[5]);
    recent = Settings (f.file).recentProjects();   // read back from the file
    EXPECT_EQ (recent[0], files[5]);
    EXPECT_EQ (recent.size(), Settings::maxRecent);
    EXPECT_EQ (std::count (recent.begin(), recent.end(), files[5]), 1) << "listed once";

    // Deleting the file is enough for the next listing to drop it.
    files[11].deleteFile();
    EXPECT_FALSE (settings.recentProjects().contains (files[11]));
}

TEST (SettingsDialog, EscapeFromAnyFieldClosesWithoutStoring)
{
    assistanttest::tolerateXErrors();
    SettingsFixture f;
    Settings settings (f.file);

    // Field 0 is the key field and field 1 is the model field.
    for (int field = 0; field < 2; ++field)
    {
        SCOPED_TRACE (field == 0 ? "key field" : "model field");
        juce::Component::SafePointer<juce::DialogWindow> window (SettingsDialog::show (settings));
        ASSERT_NE (window.getComponent(), nullptr);
        auto* dialog = dynamic_cast<SettingsDialog*> (window->getContentComponent());
        ASSERT_NE (dialog, nullptr);
        auto& editor = field == 0 ? dialog->getKeyField() : dialog->getModelField();
        editor.setText ("typed but not saved");
        // The editor itself consumes Escape and reports true.
        EXPECT_TRUE (editor.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));

        ASSERT_TRUE (TestMessageLoop::pumpUntil ([&] { return window == nullptr; }, 5000));
        EXPECT_FALSE (settings.hasKey());
        EXPECT_EQ (settings.model(), Settings::defaultModel);
    }
}
