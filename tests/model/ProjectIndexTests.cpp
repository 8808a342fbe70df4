/*
 * Checks that the model's id lookups agree with its tree after every kind of edit, and that
 * repeated ids resolve to the first match in document order. The first test builds two tracks with
 * a clip each, then runs a table of edits in order. Each edit works on the state the previous one
 * left, and after each one indexMismatch() must give an empty string, with the step's description
 * attached to any failure. The second test copies a track so that two tracks share an id, then
 * checks which one findTrack returns and what removeTrack takes away.
 */
#include "ModelTestSupport.h"

using namespace TreeRead;

// Lookups by id answer in constant time, and always as a walk of the tree
// would: also for what a damaged file or a direct tree edit can hold (repeated
// ids, an id rewritten, a second CLIPS in a track, tracks reordered), through
// undo and redo and a reload.
TEST_F (ModelTest, IdLookupsFollowEveryKindOfTreeChange)
{
    const int sample = librarySample (2.0);
    const int a = model.addTrack ("A");
    const int b = model.addTrack ("B");
    const int clipOnA = model.addClip (a, sample, 0.0, 2.0);
    model.addClip (b, sample, 4.0, 2.0);
    ASSERT_EQ (indexMismatch(), juce::String());

    auto& undo = model.getUndoManager();
    // Properties are set with no undo manager while the node is still detached, so only its
    // insertion into the model's tree becomes an undoable action; the empty CLIPS child matches
    // the layout the model gives its own tracks.
    const auto trackNode = [] (int id, const juce::String& name)
    {
        juce::ValueTree t (IDs::TRACK);
        t.setProperty (IDs::trackId, id, nullptr);
        t.setProperty (IDs::name, name, nullptr);
        t.appendChild (juce::ValueTree (IDs::CLIPS), nullptr);
        return t;
    };
    // Sets only the id, the captured sample and a one-beat length; no start position is given.
    const auto clipNode = [sample] (int id)
    {
        juce::ValueTree c (IDs::CLIP);
        c.setProperty (IDs::clipId, id, nullptr);
        c.setProperty (IDs::sampleId, sample, nullptr);
        c.setProperty (IDs::lenBeats, 1.0, nullptr);
        return c;
    };

    // The steps depend on their order: "the first of the repeated tracks removed" removes index 0,
    // which is the "B first" track the step before it inserted there.
    struct Step { const char* what; std::function<void()> edit; };
    const Step steps[] = {
        { "a second track with A's id, at the end", [&] { model.tracks().appendChild (trackNode (a, "A again"), &undo); } },
        { "one with B's id, at the front", [&] { model.tracks().addChild (trackNode (b, "B first"), 0, &undo); } },
        { "the first of the repeated tracks removed", [&] { model.tracks().removeChild (0, &undo); } },
        { "undone", [&] { nextStep(); model.performUndo(); } },
        { "redone", [&] { model.performRedo(); } },
        { "A's clip id repeated on B", [&] { model.findTrack (b).getChildWithName (IDs::CLIPS).appendChild (clipNode (clipOnA), &undo); } },
        { "tracks reordered", [&] { model.tracks().moveChild (0, model.tracks().getNumChildren() - 1, &undo); } },
        { "a clip's id rewritten", [&] { model.findClip (clipOnA).setProperty (IDs::clipId, 500, &undo); } },
        { "a track's id rewritten", [&] { model.findTrack (a).setProperty (IDs::trackId, 600, &undo); } },
        { "a second CLIPS in a track", [&]
            {
                // The clip goes into the CLIPS node before that node is attached, so only the
                // attach is recorded; track B then holds two CLIPS children, and clip 700 is in
                // the second one.
                juce::ValueTree extra (IDs::CLIPS);
                extra.appendChild (clipNode (700), nullptr);
                model.findTrack (b).appendChild (extra, &undo);
            } },
        { "a clip added to the second CLIPS", [&]
            {
                auto track = model.findTrack (b);
                // B's last child is the extra CLIPS added by the previous step, so clip 701 lands
                // there and not in B's own CLIPS.
                track.getChild (track.getNumChildren() - 1).appendChild (clipNode (701), &undo);
            } },
        { "a clip moved to another track", [&] { model.moveClip (500, b, 8.0); } },
        { "a track removed through the model", [&] { model.removeTrack (b); } },
        { "a repeated sample entry", [&]
            {
                // The entry carries only a sampleId, and that id repeats the existing sample's id.
                juce::ValueTree entry (IDs::SAMPLE);
                entry.setProperty (IDs::sampleId, sample, nullptr);
                model.library().appendChild (entry, &undo);
            } },
        { "the library's first entry removed", [&] { model.library().removeChild (0, &undo); } },
        { "everything undone", [&] { nextStep(); while (model.canUndo()) model.performUndo(); } },
        { "everything redone", [&] { while (model.canRedo()) model.performRedo(); } },
        { "saved and loaded", [&]
            {
                // Both the save and the load must succeed before the rebuilt lookups are compared
                // with the reloaded tree.
                const auto file = tempDir().getChildFile ("index.tessik");
                ASSERT_TRUE (model.saveToFile (file));
                ASSERT_TRUE (model.loadFromFile (file));
            } },
        { "a new project", [&] { model.newProject(); } },
    };

    // ASSERT_EQ stops at the first failure, so the message names the first edit after which the
    // lookups and the tree disagree.
    for (const auto& step : steps)
    {
        step.edit();
        ASSERT_EQ (indexMismatch(), juce::String()) << "after " << step.what;
    }
}

TEST_F (ModelTest, RepeatedIdsAnswerWithTheFirstInDocumentOrder)
{
    const int a = model.addTrack ("A");
    // The deep copy keeps A's trackId. It is inserted at index 0 without undo, so it comes before
    // the original in document order.
    auto second = model.findTrack (a).createCopy();
    second.setProperty (IDs::name, "A copy", nullptr);
    model.tracks().addChild (second, 0, nullptr);

    EXPECT_EQ (readString (model.findTrack (a), IDs::name), "A copy");

    // removeTrack is expected to remove both nodes that carry the id, leaving TRACKS empty.
    model.removeTrack (a);
    EXPECT_FALSE (model.findTrack (a).isValid()) << "every track with the id goes";
    EXPECT_EQ (model.tracks().getNumChildren(), 0);
}
