// The document on its own, without a window: its flows, what it tells the
// window and in which order, and requests nobody answers.
#include <gtest/gtest.h>
#include "app/Document.h"
#include "common/LogWatch.h"
#include "common/TestMessageLoop.h"
#include "common/UniqueTempFolder.h"

namespace
{
struct DocumentFixture
{
    juce::File temp = makeUniqueTempFolder ("tessik-document");
    std::unique_ptr<Document> doc;
    std::vector<Interaction::ChooserRequest> choosers;
    std::vector<Interaction::QuestionRequest> questions;
    juce::StringArray events;    // what the window heard, with the track count at that moment

    explicit DocumentFixture (bool answered = true)
    {
        Document::Options o;
        o.openAudioDevice = false;
        doc = std::make_unique<Document> (o);
        if (answered)
        {
            Interaction i;
            i.chooser = [this] (const auto& r) { choosers.push_back (r); };
            i.question = [this] (const auto& r) { questions.push_back (r); };
            doc->setInteraction (i);
        }
        doc->onOpeningChanged = [this] (bool opening) { events.add (opening ? "opening" : "opened"); };
        doc->onProjectReplacing = [this] { events.add ("replacing " + juce::String (tracks())); };
        doc->onProjectReplaced = [this] { events.add ("replaced " + juce::String (tracks())); };
    }

    ~DocumentFixture()
    {
        doc.reset();
        temp.deleteRecursively();
    }

    ProjectModel& model() { return doc->getModel(); }
    int tracks() { return model().tracks().getNumChildren(); }
};
} // namespace

TEST (DocumentWithoutAWindow, SaveNewAndOpenTellTheWindowInOrder)
{
    DocumentFixture f;
    EXPECT_EQ (f.tracks(), 4) << "a document starts with four lanes";
    EXPECT_FALSE (f.model().hasUnsavedChanges());
    EXPECT_FALSE (f.model().canUndo());

    // Save: never saved, so the chooser asks where.
    f.model().addTrack ("Bass");
    f.doc->saveProject();
    ASSERT_EQ (f.choosers.size(), 1u);
    EXPECT_EQ (f.choosers[0].title, "Save project");
    f.choosers[0].chosen ({ f.temp.getChildFile ("song") });
    const auto song = f.temp.getChildFile ("song.tessik");
    ASSERT_TRUE (song.existsAsFile());
    EXPECT_EQ (f.doc->getCurrentFile(), song);
    EXPECT_FALSE (f.model().hasUnsavedChanges());

    // New: nothing unsaved, so no question; the window hears before and after.
    f.doc->newProject();
    EXPECT_TRUE (f.questions.empty());
    EXPECT_EQ (f.events, juce::StringArray ({ "replacing 5", "replaced 4" }));
    EXPECT_EQ (f.doc->getCurrentFile(), juce::File());

    // Open with unsaved work: the question, then the chooser, then the project
    // is decoded off the message thread while the window takes no edits.
    f.events.clear();
    f.model().addTrack ("Scratch");
    f.doc->openProject();
    ASSERT_EQ (f.questions.size(), 1u);
    EXPECT_EQ (f.questions[0].message, "Save changes to Untitled?");
    f.questions[0].answer (2);
    ASSERT_EQ (f.choosers.size(), 2u);
    f.choosers[1].chosen ({ song });
    EXPECT_TRUE (f.doc->isOpening());
    EXPECT_TRUE (f.doc->isBusy());
    ASSERT_TRUE (TestMessageLoop::pumpUntil ([&] { return ! f.doc->isBusy(); }, 30000));
    EXPECT_EQ (f.events, juce::StringArray ({ "opening", "opened", "replacing 5", "replaced 5" }));
    EXPECT_EQ (f.model().tracks().getChild (4)[IDs::name].toString(), "Bass");
    EXPECT_EQ (f.doc->getCurrentFile(), song);
    EXPECT_FALSE (f.model().hasUnsavedChanges());
}

// With nobody to ask, every request is cancelled: nothing is written, replaced or quit.
TEST (DocumentWithoutAWindow, UnansweredRequestsAreCancelled)
{
    DocumentFixture f (false);
    LogWatch log;
    f.model().addTrack ("Unsaved");

    f.doc->saveProject();
    EXPECT_EQ (f.doc->getCurrentFile(), juce::File());
    EXPECT_TRUE (f.model().hasUnsavedChanges());

    f.doc->newProject();
    f.doc->openFileFromCommandLine (f.temp.getChildFile ("any.tessik"));
    EXPECT_EQ (f.tracks(), 5) << "the unsaved work stays";
    EXPECT_TRUE (f.events.isEmpty());

    bool decided = false;
    f.doc->requestQuit ([&] (bool) { decided = true; });
    EXPECT_FALSE (decided);
    EXPECT_TRUE (log.entries().empty()) << log.dump();
    EXPECT_EQ (f.temp.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

// A dialog answered after the document is gone changes nothing.
TEST (DocumentWithoutAWindow, AnswersAfterItIsGoneDoNothing)
{
    DocumentFixture f;
    f.model().addTrack ("Bass");
    f.doc->saveProjectAs();
    f.doc->requestQuit ([] (bool) {});
    ASSERT_EQ (f.choosers.size(), 1u);
    ASSERT_EQ (f.questions.size(), 1u);

    f.doc.reset();
    LogWatch log;
    f.choosers[0].chosen ({ f.temp.getChildFile ("late") });
    f.questions[0].answer (1);
    EXPECT_FALSE (f.temp.getChildFile ("late.tessik").exists());
    EXPECT_TRUE (log.entries().empty()) << log.dump();
}
