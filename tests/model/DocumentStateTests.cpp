// Unsaved changes and replacing the whole project.
#include "model/ModelTestSupport.h"
#include "assistant/SampleAnalyser.h"

namespace
{
juce::var analysisReply()
{
    auto* features = new juce::DynamicObject();
    features->setProperty ("bpm", 126.0);
    features->setProperty ("key", "A");
    features->setProperty ("mode", "minor");
    features->setProperty ("role", "bass");
    auto* reply = new juce::DynamicObject();
    reply->setProperty ("ok", true);
    reply->setProperty ("features", juce::var (features));
    return juce::var (reply);
}
} // namespace

using DocumentState = ModelTest;

TEST_F (DocumentState, EditsUndoAndRedoCountButDerivedWritesDoNot)
{
    EXPECT_FALSE (model.hasUnsavedChanges()) << "a fresh project has nothing to save";

    const int track = model.addTrack ("Bass");
    EXPECT_TRUE (model.hasUnsavedChanges()) << "seen at once, not only after the message loop ran";

    model.markSaved();
    EXPECT_FALSE (model.hasUnsavedChanges());

    nextStep();
    model.performUndo();
    EXPECT_TRUE (model.hasUnsavedChanges()) << "undo changes the document";
    model.markSaved();
    model.performRedo();
    EXPECT_TRUE (model.hasUnsavedChanges()) << "so does redo";
    model.markSaved();

    // Analysis results and a chain created on demand are facts the model
    // derives, written without undo: they are not the user's changes.
    const int sample = librarySample (2.0);
    model.markSaved();
    ASSERT_TRUE (SampleAnalyser::applySampleAnalysis (model, sample, analysisReply(), 0.0, {}, {}));
    model.findTrack (track).removeChild (model.findTrack (track).getChildWithName (IDs::FXCHAIN), nullptr);
    model.getFxChain (track);
    EXPECT_FALSE (model.hasUnsavedChanges());

    model.setTrackVol (track, 0.5);
    EXPECT_TRUE (model.hasUnsavedChanges());
}

TEST_F (DocumentState, LoadingAndNewProjectStartClean)
{
    model.addTrack ("Drums");
    const auto file = tempDir().getChildFile ("a.tessik");
    ASSERT_TRUE (model.saveToFile (file));
    model.setSelectedClip (12);
    const int generation = model.getProjectGeneration();
    ASSERT_TRUE (model.hasUnsavedChanges());

    // Loading rewrites ids without undo and clears the history: nothing unsaved.
    ASSERT_TRUE (model.loadFromFile (file));
    EXPECT_FALSE (model.hasUnsavedChanges());
    EXPECT_EQ (model.getSelectedClip(), -1);
    EXPECT_GT (model.getProjectGeneration(), generation);

    // A failed load changes nothing, the generation included.
    const int loaded = model.getProjectGeneration();
    model.addTrack ("Unsaved");
    EXPECT_FALSE (model.loadFromFile (tempDir().getChildFile ("missing.tessik")));
    EXPECT_TRUE (model.hasUnsavedChanges());
    EXPECT_EQ (model.getProjectGeneration(), loaded);

    model.seekToBeat (8.0);
    model.setBpm (140.0);
    model.newProject();
    EXPECT_FALSE (model.hasUnsavedChanges());
    EXPECT_FALSE (model.canUndo());
    EXPECT_EQ (model.tracks().getNumChildren(), 0);
    EXPECT_EQ (model.library().getNumChildren(), 0);
    EXPECT_DOUBLE_EQ (model.getBpm(), 120.0);
    EXPECT_DOUBLE_EQ (engine.getBpm(), 120.0);
    EXPECT_GT (model.getProjectGeneration(), loaded);
    EXPECT_TRUE (published().tracks.empty()) << "the engine plays the empty project";

    // Ids keep counting: a track of the new project never reuses an old id.
    EXPECT_GT (model.addTrack ("Lane 1"), 2);
}
