/*
 * Tests clip editing in the project model: creating a clip and deciding whether it loops,
 * splitting, trimming and resizing against the clip's source window (srcOffset, srcLen, srcPhase),
 * the clamping sound setters, warp modes, normalising, the clipboard, moves, merging by joining or
 * bouncing, and group operations on a selection. The ClipTest fixture adds one track and an 8-beat
 * library sample, and tests call nextStep before an edit whose undo description or undo they
 * check. Two tests render a track through the mixer's path with renderTrack and compare the audio
 * before and after an edit frame by frame with firstDifference. At the fixture's tempo and rate,
 * one beat is 22050 frames.
 */
#include "ModelTestSupport.h"
#include "common/ChangeCounter.h"
#include <set>

using namespace TreeRead;

namespace
{
    // Shorthand for the double property reads used throughout.
    double prop (const juce::ValueTree& clip, const juce::Identifier& id) { return readDouble (clip, id); }
}

class ClipTest : public ModelTest
{
protected:
    int track = 0;
    // Its length in beats follows the tempo: ClipQueries shows it becoming 4 beats at 60 bpm.
    int loop8 = 0;   // an 8-beat sample at 120 bpm

    void SetUp() override
    {
        track = model.addTrack ("Lane 1");
        loop8 = librarySample (8.0);
        nextStep();
    }
};

TEST_F (ClipTest, AddClipLoopsOnlyBeyondTheSampleLengthPlusTolerance)
{
    // A clip loops only when its length exceeds the sample's by more than a tolerance: 8.005 beats
    // stays a one-shot, 8.02 loops, so the tolerance lies between 0.005 and 0.02 beats.
    struct Case { int sample; double length; bool loops; };
    // No library entry has this id, so the model treats its length as 4 beats.
    const int unknown = 4242;
    const Case cases[] = {
        { loop8, 16.0, true },
        { loop8, 8.005, false },
        { loop8, 8.02, true },
        { loop8, 4.0, false },
        { unknown, 4.005, false },   // unknown samples count as 4 beats
        { unknown, 4.02, true },
    };

    for (const auto& c : cases)
    {
        const int id = model.addClip (track, c.sample, 0.0, c.length);
        ASSERT_GT (id, 0);
        EXPECT_EQ (readBool (model.findClip (id), IDs::loop), c.loops) << c.length;
    }

    // Track 99 does not exist, so no clip is created and -1 comes back.
    EXPECT_EQ (model.addClip (99, loop8, 0.0, 4.0), -1);

    // A new clip has gain 1, srcLen 0 (an open window over the whole sample) and no reverse or
    // warpMode property at all.
    const auto clip = model.findClip (1);
    EXPECT_DOUBLE_EQ (prop (clip, IDs::gain), 1.0);
    EXPECT_DOUBLE_EQ (prop (clip, IDs::srcLen), 0.0);
    EXPECT_FALSE (clip.hasProperty (IDs::reverse));
    EXPECT_FALSE (clip.hasProperty (IDs::warpMode));
}

TEST_F (ClipTest, SplitRefusesTheEdgesAndCutsTheWindowOfAOneShot)
{
    // A 16-beat sample in a 16-beat clip is within the tolerance, so this clip is a one-shot
    // spanning beats 10 to 26.
    const int c = model.addClip (track, librarySample (16.0), 10.0, 16.0);
    ASSERT_FALSE (readBool (model.findClip (c), IDs::loop));
    model.setClipFades (c, 1.0, 2.0);

    // Splits at either edge, within 0.0005 beats of an edge, or outside 10..26 are refused, as is
    // a split of a clip id that does not exist.
    for (double at : { 10.0, 10.0005, 26.0 - 0.0005, 26.0, 3.0, 40.0 })
        EXPECT_EQ (model.splitClip (c, at), -1) << at;
    EXPECT_EQ (model.splitClip (999, 12.0), -1);

    const int right = model.splitClip (c, 14.0);
    ASSERT_GT (right, c);

    const auto l = model.findClip (c), r = model.findClip (right);
    // The left part keeps beats 10..14 and gets an explicit 4-beat window; the fade-in stays on it
    // while its fade-out becomes 0.
    EXPECT_DOUBLE_EQ (prop (l, IDs::lenBeats), 4.0);
    EXPECT_DOUBLE_EQ (prop (l, IDs::srcLen), 4.0);
    EXPECT_DOUBLE_EQ (prop (l, IDs::fadeIn), 1.0);
    EXPECT_DOUBLE_EQ (prop (l, IDs::fadeOut), 0.0);
    EXPECT_FALSE (readBool (l, IDs::loop));

    // The right part starts 4 beats into the source with a 12-beat window, carries the original
    // fade-out, and needs no phase because a one-shot's position is fully given by its offset.
    EXPECT_DOUBLE_EQ (prop (r, IDs::startBeats), 14.0);
    EXPECT_DOUBLE_EQ (prop (r, IDs::lenBeats), 12.0);
    EXPECT_DOUBLE_EQ (prop (r, IDs::srcOffset), 4.0);
    EXPECT_DOUBLE_EQ (prop (r, IDs::srcLen), 12.0);
    EXPECT_DOUBLE_EQ (prop (r, IDs::fadeIn), 0.0);
    EXPECT_DOUBLE_EQ (prop (r, IDs::fadeOut), 2.0);
    EXPECT_FALSE (readBool (r, IDs::loop));
    EXPECT_FALSE (r.hasProperty (IDs::srcPhase));
}

TEST_F (ClipTest, SplittingALoopKeepsBothPartsLoopingAtTheirPhase)
{
    // 16 beats of an 8-beat sample exceeds the tolerance, so the clip loops.
    const int c = model.addClip (track, loop8, 10.0, 16.0);   // the 8-beat window twice
    ASSERT_TRUE (readBool (model.findClip (c), IDs::loop));

    const int right = model.splitClip (c, 21.0);   // three beats into the second pass
    const auto l = model.findClip (c), r = model.findClip (right);
    // The left part covers beats 10..21, 11 beats, and keeps its open window, so it still loops
    // from the sample start.
    EXPECT_DOUBLE_EQ (prop (l, IDs::lenBeats), 11.0);
    EXPECT_TRUE (readBool (l, IDs::loop));
    EXPECT_DOUBLE_EQ (prop (l, IDs::srcLen), 0.0);
    EXPECT_FALSE (l.hasProperty (IDs::srcPhase));

    // The right part keeps offset 0 but records srcPhase 11, the beats already played since beat
    // 10; 11 wrapped against 8 beats is 3, so it resumes three beats into the sample.
    EXPECT_DOUBLE_EQ (prop (r, IDs::startBeats), 21.0);
    EXPECT_DOUBLE_EQ (prop (r, IDs::lenBeats), 5.0);
    EXPECT_TRUE (readBool (r, IDs::loop));
    EXPECT_DOUBLE_EQ (prop (r, IDs::srcOffset), 0.0);
    EXPECT_DOUBLE_EQ (prop (r, IDs::srcPhase), 11.0);   // the engine wraps it against the 8-beat sample

    // With an explicit window the phase is kept within it.
    model.resizeClipRight (right, 5.0);                  // cuts the window to what the part plays: beats 3..8
    EXPECT_FALSE (readBool (model.findClip (right), IDs::loop));
    EXPECT_DOUBLE_EQ (prop (model.findClip (right), IDs::srcOffset), 3.0);
    EXPECT_FALSE (model.findClip (right).hasProperty (IDs::srcPhase));

    // Here the window is beats 1..4 of the sample, looped four times over beats 40..52.
    const int d = model.addClip (track, loop8, 40.0, 12.0);
    model.setClipSourceOffset (d, 1.0);
    model.resizeClipRight (d, 3.0);                      // window of 3 beats from beat 1
    model.resizeClipRight (d, 12.0);                     // looping it four times
    const int e = model.splitClip (d, 47.5);
    // The split at 47.5 is 7.5 beats in; 7.5 wrapped against the 3-beat window leaves phase 1.5,
    // while window and offset carry over unchanged.
    EXPECT_DOUBLE_EQ (prop (model.findClip (e), IDs::srcPhase), 1.5);
    EXPECT_DOUBLE_EQ (prop (model.findClip (e), IDs::srcLen), 3.0);
    EXPECT_DOUBLE_EQ (prop (model.findClip (e), IDs::srcOffset), 1.0);

    // Resetting the trim starts the clip at its sample's start again.
    model.resetClipTrim (e);
    EXPECT_FALSE (model.findClip (e).hasProperty (IDs::srcPhase));
}

TEST_F (ClipTest, TrimLeftKeepsTheRightEdgeWithinLimits)
{
    // A positive delta moves the left edge right and raises the offset by the same amount; a
    // negative one moves it left and lowers the offset.
    struct Case { double start, length, offset, delta; double newStart, newLength, newOffset; };
    // Case one: 4+10 would pass the right edge at 10, so the start stops at 10-0.05=9.95 and the
    // offset grows by 5.95. Case two: start 1 minus 3 stops at 0, the length grows to 5 and the
    // offset cannot drop below 0.
    const Case cases[] = {
        { 4.0, 6.0, 0.0, 10.0,   9.95, 0.05, 5.95 },   // cannot shrink below 0.05 beat
        { 1.0, 4.0, 0.0, -3.0,   0.0,  5.0,  0.0 },    // stops at beat 0, offset stays at 0
        { 8.0, 4.0, 2.0, -1.0,   7.0,  5.0,  1.0 },
        { 8.0, 4.0, 2.0, 1.5,    9.5,  2.5,  3.5 },
    };

    for (const auto& c : cases)
    {
        const int id = model.addClip (track, loop8, c.start, c.length);
        model.setClipSourceOffset (id, c.offset);
        model.trimClipLeft (id, c.delta);

        const auto clip = model.findClip (id);
        EXPECT_NEAR (prop (clip, IDs::startBeats), c.newStart, 1e-9) << c.delta;
        EXPECT_NEAR (prop (clip, IDs::lenBeats), c.newLength, 1e-9) << c.delta;
        EXPECT_NEAR (prop (clip, IDs::srcOffset), c.newOffset, 1e-9) << c.delta;
        // Across these cases the right edge ends where it started.
        EXPECT_NEAR (prop (clip, IDs::startBeats) + prop (clip, IDs::lenBeats),
                     juce::jmax (c.start + c.length, c.newStart + c.newLength), 1e-9);
    }
}

TEST_F (ClipTest, ResizeCutsTheWindowAndLoopsItWhenStretchedAgain)
{
    // An 8-beat clip of the 8-beat sample is a one-shot with an open window.
    const int c = model.addClip (track, loop8, 0.0, 8.0);
    ASSERT_FALSE (readBool (model.findClip (c), IDs::loop));

    // Shrinking to 4 beats turns the open window into an explicit one of 4 beats.
    model.resizeClipRight (c, 4.0);
    EXPECT_DOUBLE_EQ (prop (model.findClip (c), IDs::srcLen), 4.0);
    EXPECT_FALSE (readBool (model.findClip (c), IDs::loop));

    // Stretching back to 8 keeps that 4-beat window and loops it rather than reopening the window.
    model.resizeClipRight (c, 8.0);
    EXPECT_TRUE (readBool (model.findClip (c), IDs::loop));
    EXPECT_DOUBLE_EQ (prop (model.findClip (c), IDs::srcLen), 4.0);

    // The plan repeats the first 4 beats: a window of 4 beats in a clip of 8.
    const auto& sc = published().tracks[0].clips[0];
    // 4 beats of window is 88200 frames and 8 beats of clip is 176400, at 22050 frames per beat.
    EXPECT_EQ (sc.srcLen, 88200);
    EXPECT_EQ (sc.length, 176400);
    EXPECT_TRUE (sc.loop);

    // Resetting the trim clears the window back to 0 (the whole sample) and leaves the clip 8
    // beats long.
    model.resetClipTrim (c);
    EXPECT_DOUBLE_EQ (prop (model.findClip (c), IDs::srcLen), 0.0);
    EXPECT_DOUBLE_EQ (prop (model.findClip (c), IDs::lenBeats), 8.0);

    // A length of 0 is raised to the 0.05-beat minimum that also limits left trims.
    model.resizeClipRight (c, 0.0);
    EXPECT_DOUBLE_EQ (prop (model.findClip (c), IDs::lenBeats), 0.05);
}

TEST_F (ClipTest, SoundSettersClamp)
{
    const int c = model.addClip (track, loop8, 0.0, 4.0);

    // The fade-in of 9 is clamped to the 4-beat clip length and the fade-out of -1 to 0.
    model.setClipFades (c, 9.0, -1.0);
    EXPECT_DOUBLE_EQ (prop (model.findClip (c), IDs::fadeIn), 4.0);
    EXPECT_DOUBLE_EQ (prop (model.findClip (c), IDs::fadeOut), 0.0);

    // Gain tops out at 2, transpose at ±24 semitones, and the source offset at a floor of 0.
    model.setClipGain (c, 3.0);
    EXPECT_DOUBLE_EQ (prop (model.findClip (c), IDs::gain), 2.0);

    model.setClipTranspose (c, -30);
    EXPECT_EQ (readInt (model.findClip (c), IDs::transpose), -24);

    model.setClipSourceOffset (c, -2.0);
    EXPECT_DOUBLE_EQ (prop (model.findClip (c), IDs::srcOffset), 0.0);
}

TEST_F (ClipTest, WarpModesAreExactAndFollowTempoWritesStretch)
{
    const int c = model.addClip (track, loop8, 0.0, 4.0);
    const int d = model.addClip (track, loop8, 4.0, 4.0);

    struct Case { juce::String mode; double bpm; juce::String stored; double clipBpm; };
    const Case cases[] = {
        { "repitch", 124.0, "repitch", 124.0 },
        { "Stretch", 0.0,   "off",     124.0 },   // capital S is not a mode; bpm 0 keeps the old one
        { "stretch", -5.0,  "stretch", 124.0 },
        { "",        130.0, "off",     130.0 },
    };

    for (const auto& k : cases)
    {
        model.setClipWarp (c, k.mode, k.bpm);
        EXPECT_EQ (readString (model.findClip (c), IDs::warpMode), k.stored) << k.mode;
        EXPECT_DOUBLE_EQ (prop (model.findClip (c), IDs::clipBpm), k.clipBpm);
    }

    // Turning tempo following on for one clip stores it as the "stretch" mode.
    model.setClipFollowTempo (c, true);
    EXPECT_EQ (readString (model.findClip (c), IDs::warpMode), "stretch");

    nextStep();
    // The track-level call rewrites every clip on the track, d included, as one named step;
    // turning it off sets c back to "off".
    model.setTrackFollowTempo (track, true);
    EXPECT_EQ (readString (model.findClip (d), IDs::warpMode), "stretch");
    EXPECT_EQ (model.getUndoManager().getUndoDescription(), "Follow tempo (row)");
    model.setTrackFollowTempo (track, false);
    EXPECT_EQ (readString (model.findClip (c), IDs::warpMode), "off");
    EXPECT_EQ (model.getUndoManager().getUndoDescription(), "Free tempo (row)");
}

TEST_F (ClipTest, NormalizeBringsThePeakToMinusPointThreeDb)
{
    struct Case { float peak; double gain; };
    // The target peak is -0.3 dB, about 0.9661, so gain is 0.9661 divided by the peak: 0.8 gives
    // 1.2076 and 1.0 gives 0.9661. For 0.25 the quotient of about 3.86 is capped at the gain limit
    // of 2, and a silent sample keeps gain 1.
    const Case cases[] = { { 0.0f, 1.0 }, { 0.8f, 1.2076 }, { 0.25f, 2.0 }, { 1.0f, 0.9661 } };

    for (const auto& k : cases)
    {
        const int s = storeSample (1.0, k.peak);
        const int c = model.addClip (track, s, 0.0, 1.0);
        model.normalizeClip (c);
        EXPECT_NEAR (prop (model.findClip (c), IDs::gain), k.gain, 1e-4) << k.peak;
    }

    // No audio for the sample: nothing changes.
    const int c = model.addClip (track, 5555, 0.0, 1.0);
    model.setClipGain (c, 0.5);
    model.normalizeClip (c);
    EXPECT_DOUBLE_EQ (prop (model.findClip (c), IDs::gain), 0.5);
}

TEST_F (ClipTest, DuplicateCopyPasteCutAndMove)
{
    const int other = model.addTrack ("Lane 2");
    const int c = model.addClip (track, loop8, 2.0, 3.0);

    // The duplicate is placed right after the original: start 2 plus length 3 gives 5. An unknown
    // id gives -1.
    const int dup = model.duplicateClip (c);
    EXPECT_DOUBLE_EQ (prop (model.findClip (dup), IDs::startBeats), 5.0);
    EXPECT_EQ (model.duplicateClip (999), -1);

    EXPECT_FALSE (model.hasClipboard());
    EXPECT_EQ (model.pasteClipTo (track, 0.0), -1);

    model.copyClip (c);
    // Pasting at a negative beat is clamped to 0, and each paste makes a new clip with its own id.
    const int p1 = model.pasteClipTo (other, -4.0);
    const int p2 = model.pasteClipTo (other, 8.0);
    EXPECT_NE (p1, p2);
    EXPECT_DOUBLE_EQ (prop (model.findClip (p1), IDs::startBeats), 0.0);
    EXPECT_EQ (model.trackIdForClip (p2), other);
    EXPECT_EQ (model.pasteClipTo (99, 0.0), -1);

    // Cutting removes the clip and replaces the clipboard with it, so the next paste has dup's
    // 3-beat length.
    model.cutClip (dup);
    EXPECT_FALSE (model.findClip (dup).isValid());
    const int p3 = model.pasteClipTo (track, 1.0);
    EXPECT_DOUBLE_EQ (prop (model.findClip (p3), IDs::lenBeats), 3.0);

    // Moving to another track keeps the id and appends the clip there.
    model.moveClip (c, other, -2.0);
    EXPECT_EQ (model.trackIdForClip (c), other);
    EXPECT_DOUBLE_EQ (prop (model.findClip (c), IDs::startBeats), 0.0);
    EXPECT_EQ (model.findTrack (other).getChildWithName (IDs::CLIPS).getChild (2), model.findClip (c));

    // Moving to track 99 is refused and leaves the whole state unchanged.
    const auto before = model.getState().toXmlString();
    model.moveClip (c, 99, 4.0);
    EXPECT_EQ (model.getState().toXmlString(), before);

    model.moveClip (c, other, 6.0);
    EXPECT_DOUBLE_EQ (prop (model.findClip (c), IDs::startBeats), 6.0);
}

TEST_F (ClipTest, RemoveClipsIsOneNamedStepAndSkipsUnknownIds)
{
    const int a = model.addClip (track, loop8, 0.0, 4.0);
    const int b = model.addClip (track, loop8, 4.0, 4.0);
    nextStep();

    // Id 999 is skipped and the two real clips go as a single undo step, which one performUndo
    // reverses.
    model.removeClips ({ a, 999, b });
    EXPECT_FALSE (model.findClip (a).isValid());
    EXPECT_FALSE (model.findClip (b).isValid());
    EXPECT_EQ (model.getUndoManager().getUndoDescription(), "Delete clips");

    model.performUndo();
    EXPECT_TRUE (model.findClip (a).isValid());
    EXPECT_TRUE (model.findClip (b).isValid());
}

TEST_F (ClipTest, MergingTheHalvesOfASplitJoinsThemBack)
{
    const int c = model.addClip (track, loop8, 4.0, 8.0);
    // Resizing to its own length gives the clip an explicit 8-beat window, which makes its split
    // halves joinable.
    model.resizeClipRight (c, 8.0);   // explicit window of 8 beats
    const int right = model.splitClip (c, 7.0);
    nextStep();

    // The ids are given out of order; the halves are still joined back into the left clip, c.
    model.mergeClips ({ right, c });

    EXPECT_FALSE (model.findClip (right).isValid());
    const auto joined = model.findClip (c);
    EXPECT_DOUBLE_EQ (prop (joined, IDs::startBeats), 4.0);
    EXPECT_DOUBLE_EQ (prop (joined, IDs::lenBeats), 8.0);
    // The joined clip again covers beats 4..12 with offset 0 and the 8-beat window, does not loop,
    // and no new library entry was bounced.
    EXPECT_DOUBLE_EQ (prop (joined, IDs::srcOffset), 0.0);
    EXPECT_DOUBLE_EQ (prop (joined, IDs::srcLen), 8.0);
    EXPECT_FALSE (readBool (joined, IDs::loop));
    EXPECT_EQ (model.getUndoManager().getUndoDescription(), "Join clips");
    EXPECT_EQ (model.library().getNumChildren(), 1);

    // Fewer than two existing clips: nothing happens.
    const auto xml = model.getState().toXmlString();
    model.mergeClips ({ c, 999 });
    EXPECT_EQ (model.getState().toXmlString(), xml);
}

TEST_F (ClipTest, MergingAcrossTracksBouncesOntoTheEarliestClipsTrack)
{
    const int other = model.addTrack ("Lane 2");
    // The fixture's sample is library child 0, so this quarter-level sample is child 1 and gets
    // the role the bounce should inherit.
    const int quarter = librarySample (8.0, 0.25f);
    model.library().getChild (1).setProperty (IDs::role, "bass", nullptr);

    // a sits on the other track at beats 2..4 and b on the fixture track at 4..6; clips on
    // different tracks cannot be joined and are bounced.
    const int a = model.addClip (other, quarter, 2.0, 2.0);
    const int b = model.addClip (track, quarter, 4.0, 2.0);
    // Pending changes are committed before ChangeCounter starts, so its count covers only the
    // merge.
    model.commitChanges();
    ChangeCounter changes (model);
    const int& structureChanges = changes.count;
    nextStep();

    model.mergeClips ({ b, a });

    EXPECT_FALSE (model.findClip (a).isValid());
    EXPECT_FALSE (model.findClip (b).isValid());
    // The whole merge raises exactly one structure change as counted.
    EXPECT_EQ (structureChanges, 1);
    EXPECT_EQ (model.getUndoManager().getUndoDescription(), "Merge clips");

    const auto entry = model.library().getChild (model.library().getNumChildren() - 1);
    // The bounced entry is named after the clip count, marked as merged, takes the source sample's
    // role, is already analysed at the project tempo of 120, and has no file on disk.
    EXPECT_EQ (readString (entry, IDs::name), "Merged 2 clips");
    EXPECT_EQ (readString (entry, IDs::source), "merged");
    EXPECT_EQ (readString (entry, IDs::role), "bass");
    EXPECT_TRUE (readBool (entry, IDs::analyzed));
    EXPECT_DOUBLE_EQ (prop (entry, IDs::detectedBpm), 120.0);
    EXPECT_FALSE (entry.hasProperty (IDs::filePath));

    const auto clips = model.findTrack (other).getChildWithName (IDs::CLIPS);
    ASSERT_EQ (clips.getNumChildren(), 1);
    const auto merged = clips.getChild (0);
    // The merged clip lands on the earliest clip's track at its start, beat 2, and spans both
    // clips, 4 beats.
    EXPECT_DOUBLE_EQ (prop (merged, IDs::startBeats), 2.0);
    EXPECT_DOUBLE_EQ (prop (merged, IDs::lenBeats), 4.0);

    const auto audio = model.getSampleStore().get (readInt (entry, IDs::sampleId));
    ASSERT_NE (audio, nullptr);
    // 4 beats at 22050 frames each; frame 100 falls in a and frame 3*22050 (beat 5) in b, both at
    // level 0.25 in both channels.
    EXPECT_EQ (audio->getNumSamples(), 4 * 22050);
    EXPECT_EQ (audio->getNumChannels(), 2);
    EXPECT_FLOAT_EQ (audio->buffer.getSample (0, 100), 0.25f);
    EXPECT_FLOAT_EQ (audio->buffer.getSample (1, 3 * 22050), 0.25f);

    // One undo takes the whole merge back.
    model.performUndo();
    EXPECT_TRUE (model.findClip (a).isValid());
    EXPECT_TRUE (model.findClip (b).isValid());
    EXPECT_EQ (model.library().getNumChildren(), 2);
}

TEST_F (ClipTest, BounceRendersFadesReverseAndLimitsThePeak)
{
    // Two overlapping loud clips: the sum exceeds the ceiling and is scaled to 0.99.
    const int loud = storeSample (8.0, 0.6f);
    // a covers beats 0..2 and b 1..3, so beat 1..2 sums 0.6+0.6=1.2 and the bounce is 3 beats
    // long.
    const int a = model.addClip (track, loud, 0.0, 2.0);
    const int b = model.addClip (track, loud, 1.0, 2.0);
    model.setClipReverse (b, true);
    model.mergeClips ({ a, b });

    const auto entry = model.library().getChild (model.library().getNumChildren() - 1);
    const auto audio = model.getSampleStore().get (readInt (entry, IDs::sampleId));
    ASSERT_NE (audio, nullptr);
    EXPECT_EQ (audio->getNumSamples(), 3 * 22050);
    // The peak of 1.2 is scaled down to 0.99, so a lone clip's 0.6 becomes 0.6*0.99/1.2=0.495, as
    // at frame 100 where only a plays.
    EXPECT_NEAR (audio->buffer.getMagnitude (0, 0, audio->getNumSamples()), 0.99f, 1e-6);
    EXPECT_NEAR (audio->buffer.getSample (0, 100), 0.6f * 0.99f / 1.2f, 1e-6);

    // A fade-in on a bounced clip shows up as a ramp.
    const int c = model.addClip (track, storeSample (8.0, 0.5f), 10.0, 1.0);
    const int d = model.addClip (track, storeSample (8.0, 0.5f), 11.0, 1.0);
    model.setClipFades (c, 1.0, 0.0);
    model.setClipReverse (d, true);
    model.mergeClips ({ c, d });

    const auto faded = model.getSampleStore().get (readInt (model.library().getChild (model.library().getNumChildren() - 1), IDs::sampleId));
    ASSERT_NE (faded, nullptr);
    // Frame 11025 is half a beat into c's 1-beat fade-in, so the ramp is halfway at 0.25; 10
    // frames into d the reversed constant plays at its full 0.5.
    EXPECT_NEAR (faded->buffer.getSample (0, 11025), 0.25f, 1e-4);
    EXPECT_NEAR (faded->buffer.getSample (0, 22050 + 10), 0.5f, 1e-6);
}

TEST_F (ClipTest, MergingAReversedClipBouncesEvenWhenAdjacent)
{
    const int c = model.addClip (track, loop8, 0.0, 8.0);
    model.resizeClipRight (c, 8.0);
    const int right = model.splitClip (c, 4.0);
    model.setClipReverse (right, true);

    // The halves come from one window and touch, yet reversing one forces a bounce: both clips go
    // and the library grows to 2 entries.
    model.mergeClips ({ c, right });
    EXPECT_FALSE (model.findClip (c).isValid());
    EXPECT_FALSE (model.findClip (right).isValid());
    EXPECT_EQ (model.library().getNumChildren(), 2);
}

TEST_F (ClipTest, ClipQueries)
{
    const int c = model.addClip (track, loop8, 0.0, 6.0);
    model.library().getChild (0).setProperty (IDs::detectedBpm, 126.0, nullptr);

    // Queries on an unknown clip return 0.0; an unknown sample counts as 4 beats.
    EXPECT_DOUBLE_EQ (model.clipLenBeats (c), 6.0);
    EXPECT_DOUBLE_EQ (model.clipLenBeats (999), 0.0);
    EXPECT_DOUBLE_EQ (model.clipDetectedBpm (c), 126.0);
    EXPECT_DOUBLE_EQ (model.clipDetectedBpm (999), 0.0);
    EXPECT_NEAR (model.sampleLengthBeats (loop8), 8.0, 1e-9);
    EXPECT_DOUBLE_EQ (model.sampleLengthBeats (31337), 4.0);

    // Halving the tempo halves the sample's length in beats, from 8 to 4.
    model.setBpm (60.0);
    EXPECT_NEAR (model.sampleLengthBeats (loop8), 4.0, 1e-9);
}

//==============================================================================
namespace
{
    // What a track plays, through the mixer's own path, over the first `frames` frames.
    juce::AudioBuffer<float> renderTrack (ProjectModel& model, int frames)
    {
        // The plan is built at 44100 Hz and each clip of the plan's first track is mixed over
        // frames 0..frames; callers move the track under test to row 0 so that it is that first
        // track.
        juce::AudioBuffer<float> out (2, frames);
        out.clear();
        const auto plan = model.buildSnapshot (44100.0);
        for (const auto& clip : plan->tracks.at (0).clips)
            AudioEngine::mixClipInto (clip, out, 0, frames);
        return out;
    }

    // First frame outside [skipFrom, skipTo) where the two differ, or -1.
    int firstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int skipFrom, int skipTo)
    {
        // Both channels are compared; b must hold at least as many frames as a.
        for (int i = 0; i < a.getNumSamples(); ++i)
            if ((i < skipFrom || i >= skipTo) && (a.getSample (0, i) != b.getSample (0, i) || a.getSample (1, i) != b.getSample (1, i)))
                return i;
        return -1;
    }
}

// Splitting or trimming the left edge changes nothing that is heard away from
// the cut, for loops (open or explicit windows, reversed, split again) and
// one-shots (ending inside their window or with silence after it).
TEST_F (ClipTest, SplitAndLeftTrimChangeNothingAudibleAwayFromTheCut)
{
    // Every frame of the sample is different, so a wrong position shows.
    juce::AudioBuffer<float> ramp (2, 8 * 22050);
    // Values grow by 1e-6 per frame and the right channel is negated, so a shift in position or a
    // swapped channel changes the output.
    for (int i = 0; i < ramp.getNumSamples(); ++i)
    {
        ramp.setSample (0, i, (float) (i + 1) * 1.0e-6f);
        ramp.setSample (1, i, -(float) (i + 1) * 1.0e-6f);
    }
    const int rampId = model.getSampleStore().addSynth ("ramp", std::move (ramp), rate)->id;

    // window is srcLen, where 0 is an open window; beats throughout, converted at 22050 frames per
    // beat.
    struct Clip { double start, length, offset, window; bool loop, reverse; double fadeIn, fadeOut; };
    enum Kind { split, trim, shorten };
    struct Edit { Kind kind; double beat; };   // split at a beat, trim the left edge by, or shorten the clip to, beats
    struct Case { const char* what; Clip clip; std::vector<Edit> edits; };
    // Each case is a clip setup plus one or more edits applied in order, each to the clip the
    // previous edit produced.
    const Case cases[] = {
        { "loop, open window, split in the first pass", { 2, 20, 0, 0, true, false, 0.5, 1 }, { { split, 7.5 } } },
        { "loop, open window, split in the second pass", { 2, 20, 0, 0, true, false, 0, 0 }, { { split, 13.2 } } },
        { "loop, split twice", { 2, 20, 0, 0, true, false, 0, 0 }, { { split, 7 }, { split, 17 } } },
        { "loop, explicit window", { 1, 13, 1, 3, true, false, 0.2, 0.4 }, { { split, 5.2 } } },
        { "reversed loop", { 1, 13, 1, 3, true, true, 0, 0 }, { { split, 8.8 } } },
        { "loop, trimmed inside a pass", { 2, 20, 0, 0, true, false, 0, 0 }, { { trim, 3 } } },
        { "loop, trimmed past a pass", { 2, 20, 0, 0, true, false, 0, 0 }, { { trim, 9.5 } } },
        { "reversed loop, trimmed", { 1, 13, 1, 3, true, true, 0, 0 }, { { trim, 4.5 } } },
        { "loop, split then its right part trimmed", { 1, 13, 1, 3, true, false, 0, 0 }, { { split, 5 }, { trim, 1.2 } } },
        { "one-shot", { 2, 6, 0, 0, false, false, 0, 0 }, { { split, 4 } } },
        { "one-shot, trimmed", { 2, 6, 1, 0, false, false, 0, 0 }, { { trim, 1 } } },
        { "one-shot with silence after its window, split inside", { 1, 8, 1, 3, false, false, 0, 0 }, { { split, 3 } } },
        { "one-shot with silence after its window, split in the silence", { 1, 8, 1, 3, false, false, 0, 0 }, { { split, 6 } } },
        { "one-shot with silence after its window, trimmed", { 1, 8, 1, 3, false, false, 0, 0 }, { { trim, 1 } } },
        { "one-shot with silence after its window, trimmed into the silence", { 1, 8, 1, 3, false, false, 0, 0 }, { { trim, 5 } } },
        { "one-shot split in the silence, then trimmed", { 1, 8, 1, 3, false, false, 0, 0 }, { { split, 6 }, { trim, 0.5 } } },
        { "loop split, its right part shortened", { 2, 20, 0, 0, true, false, 0, 0 }, { { split, 7 }, { shorten, 3 } } },
        { "reversed loop split, its right part shortened", { 1, 13, 1, 3, true, true, 0, 0 }, { { split, 5.2 }, { shorten, 1 } } },
    };

    // Cuts fall on whole frames (a tenth of a beat is 2205 of them): a cut between
    // two frames rounds each part's edge on its own.
    constexpr int frames = 24 * 22050;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // One clip on a fresh track, written as a stored document would hold it.
        const int t = model.addTrack ("Case");
        // The new track is moved to row 0 so renderTrack's first plan track is this one.
        model.tracks().moveChild (model.tracks().getNumChildren() - 1, 0, nullptr);
        const int id = model.addClip (t, rampId, c.clip.start, c.clip.length);
        auto node = model.findClip (id);
        // Properties are written straight onto the node with no undo manager, bypassing the
        // setters' clamping and loop logic, and the snapshot cache is invalidated after them
        // before the first render.
        node.setProperty (IDs::srcOffset, c.clip.offset, nullptr);
        node.setProperty (IDs::srcLen, c.clip.window, nullptr);
        node.setProperty (IDs::loop, c.clip.loop, nullptr);
        node.setProperty (IDs::reverse, c.clip.reverse, nullptr);
        node.setProperty (IDs::fadeIn, c.clip.fadeIn, nullptr);
        node.setProperty (IDs::fadeOut, c.clip.fadeOut, nullptr);
        model.invalidateSnapshotCache();

        const auto before = renderTrack (model, frames);
        // Guards against a case whose clip is silent, which would let any edit pass.
        ASSERT_GT (before.getMagnitude (0, 0, frames), 0.0f);

        int edited = id;
        int skipFrom = 0, skipTo = 0;
        for (const auto& e : c.edits)
        {
            // The edges are read before the edit because trim and shorten measure their silent
            // span from them.
            const auto node = model.findClip (edited);
            const double start = prop (node, IDs::startBeats), end = start + prop (node, IDs::lenBeats);
            if (e.kind == split)
            {
                // A split carries on with its right part, so a second edit in the list applies to
                // that part.
                edited = model.splitClip (edited, e.beat);
                ASSERT_GT (edited, 0);
            }
            else if (e.kind == trim)
            {
                model.trimClipLeft (edited, e.beat);
                // The trimmed-off part is meant to go quiet.
                skipFrom = (int) std::lround (start * 22050);
                skipTo = (int) std::lround (prop (model.findClip (edited), IDs::startBeats) * 22050);
            }
            else
            {
                model.resizeClipRight (edited, e.beat);
                // Shortening to e.beat beats leaves start+e.beat..end silent; that span is
                // excluded likewise.
                skipFrom = (int) std::lround ((start + e.beat) * 22050);
                skipTo = (int) std::lround (end * 22050);
            }
        }

        const auto after = renderTrack (model, frames);
        const int at = firstDifference (before, after, skipFrom, skipTo);
        EXPECT_EQ (at, -1) << "first difference at beat " << at / 22050.0;
        // The span cut away must render as pure silence, not merely differ.
        if (skipTo > skipFrom)
            EXPECT_EQ (after.getMagnitude (0, skipFrom, skipTo - skipFrom), 0.0f);

        // Removing the case track returns row 0 to the state before the case.
        model.removeTrack (t);
    }
}

// Joining keeps one window played once, so it must not swallow a loop's repeats
// or a part that starts inside its window: those clips are bounced, and the
// bounce sounds like the clips did.
TEST_F (ClipTest, MergeJoinsOnlyWhatItCanJoinWithoutChangingTheSound)
{
    juce::AudioBuffer<float> ramp (1, 8 * 22050);
    for (int i = 0; i < ramp.getNumSamples(); ++i)
        ramp.setSample (0, i, (float) (i + 1) * 1.0e-6f);
    const int rampId = model.getSampleStore().addSynth ("ramp", std::move (ramp), rate)->id;

    // make builds the clips on the given track and returns the ids to merge; joins says whether
    // mergeClips should join them in place or bounce them.
    struct Case { const char* what; bool joins; std::function<juce::Array<int> (int)> make; };
    const Case cases[] = {
        { "two pieces of one window", true, [&] (int t)
            {
                const int a = model.addClip (t, rampId, 0.0, 8.0);
                model.resizeClipRight (a, 8.0);
                return juce::Array<int> { a, model.splitClip (a, 3.0) };
            } },
        { "a looping piece before the next", false, [&] (int t)
            {
                const int a = model.addClip (t, rampId, 0.0, 2.0);
                model.resizeClipRight (a, 2.0);
                model.resizeClipRight (a, 4.0);     // its 2-beat window twice
                const int b = model.addClip (t, rampId, 4.0, 2.0);
                model.setClipSourceOffset (b, 2.0);
                model.resizeClipRight (b, 2.0);
                return juce::Array<int> { a, b };
            } },
        { "the halves of a split loop", false, [&] (int t)
            {
                const int a = model.addClip (t, rampId, 0.0, 4.0);
                model.resizeClipRight (a, 4.0);
                model.resizeClipRight (a, 12.0);
                return juce::Array<int> { a, model.splitClip (a, 6.0) };
            } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const int t = model.addTrack ("Case");
        model.tracks().moveChild (model.tracks().getNumChildren() - 1, 0, nullptr);
        const auto ids = c.make (t);
        // 14 beats covers every case's clips; the library size is kept to check whether a bounce
        // added an entry.
        const auto before = renderTrack (model, 14 * 22050);
        const int entries = model.library().getNumChildren();

        nextStep();
        model.mergeClips (ids);

        // Whether joined or bounced, one clip is left on the track and it renders identically,
        // with no frames excluded.
        EXPECT_EQ (model.getUndoManager().getUndoDescription(), c.joins ? "Join clips" : "Merge clips");
        EXPECT_EQ (model.library().getNumChildren(), entries + (c.joins ? 0 : 1));
        EXPECT_EQ (model.findTrack (t).getChildWithName (IDs::CLIPS).getNumChildren(), 1);
        EXPECT_EQ (firstDifference (before, renderTrack (model, 14 * 22050), 0, 0), -1);
        model.removeTrack (t);
    }
}

//==============================================================================
// Groups of clips (the arrangement's selection): each operation keeps the
// group's layout and is one undo step.
TEST_F (ClipTest, GroupsMoveRepeatCopyAndPasteKeepingTheirLayout)
{
    const int sample = librarySample (4.0);
    const int t0 = model.addTrack ("Perc"), t1 = model.addTrack ("Hats"), t2 = model.addTrack ("Bass");
    const int a = model.addClip (t0, sample, 1.0, 0.5);
    const int b = model.addClip (t0, sample, 3.0, 0.5);
    const int c = model.addClip (t1, sample, 2.0, 1.0);
    nextStep();

    // Rows counted from the first of these three tracks.
    auto where = [&] (int id) { return std::make_pair (model.rowOfTrack (model.trackIdForClip (id)) - model.rowOfTrack (t0),
                                                       TreeRead::readDouble (model.findClip (id), IDs::startBeats)); };
    using P = std::pair<int, double>;

    double start = 0.0, end = 0.0;
    // The extent runs from the earliest start, a at 1, to the latest end, b at 3+0.5; a list with
    // no existing clip returns false.
    ASSERT_TRUE (model.clipsExtent ({ a, b, c }, start, end));
    EXPECT_DOUBLE_EQ (start, 1.0);
    EXPECT_DOUBLE_EQ (end, 3.5);
    EXPECT_FALSE (model.clipsExtent ({ 999 }, start, end));

    // A move by a row and four beats, then one undo puts both back.
    model.moveClips ({ a, c }, 1, 4.0);
    EXPECT_EQ (where (a), P (1, 5.0));
    EXPECT_EQ (where (c), P (2, 6.0));
    EXPECT_EQ (where (b), P (0, 3.0)) << "clips outside the group stay";
    model.performUndo();
    EXPECT_EQ (where (a), P (0, 1.0));
    EXPECT_EQ (where (c), P (1, 2.0));

    // Too far: cut short at the last track and at beat 0, the layout kept.
    model.moveClips ({ a, c }, 5, -10.0);
    EXPECT_EQ (where (a), P (1, 0.0));
    EXPECT_EQ (where (c), P (2, 1.0));
    model.performUndo();

    // Beats 2 and 4 of 32 bars: the one-bar pattern repeated 31 times.
    const auto copies = model.repeatClips ({ a, b }, 4.0, 31);
    ASSERT_EQ (copies.size(), 62);
    std::set<double> starts;
    for (const auto& clip : model.findTrack (t0).getChildWithName (IDs::CLIPS))
        starts.insert (TreeRead::readDouble (clip, IDs::startBeats));
    ASSERT_EQ (starts.size(), 64u);
    for (int bar = 0; bar < 32; ++bar)
        EXPECT_TRUE (starts.count (bar * 4.0 + 1.0) && starts.count (bar * 4.0 + 3.0)) << "bar " << bar + 1;
    model.performUndo();
    EXPECT_EQ (model.findTrack (t0).getChildWithName (IDs::CLIPS).getNumChildren(), 2) << "one undo takes back every copy";
    // A period of 0 or a count of 0 makes no copies.
    EXPECT_TRUE (model.repeatClips ({ a }, 0.0, 3).isEmpty());
    EXPECT_TRUE (model.repeatClips ({ a }, 4.0, 0).isEmpty());

    // Copy and paste keep rows and offsets; the top row lands on the chosen track.
    model.copyClips ({ a, c });
    EXPECT_EQ (model.clipboardSize(), 2);
    // The top clipboard row, a's, lands on t1 at beat 16; c keeps its one-row and one-beat offset
    // below it.
    const auto pasted = model.pasteClipsAt (t1, 16.0);
    ASSERT_EQ (pasted.size(), 2);
    EXPECT_EQ (where (pasted[0]), P (1, 16.0));
    EXPECT_EQ (where (pasted[1]), P (2, 17.0));
    EXPECT_FALSE (model.findClip (pasted[0]).hasProperty ("clipboardRow")) << "nothing of the clipboard is saved";
    // Pasting from t2, the last track, would put c a row beyond it, so it lands on t2 as well.
    const auto low = model.pasteClipsAt (t2, 32.0);
    ASSERT_EQ (low.size(), 2);
    EXPECT_EQ (where (low[1]).first, 2) << "rows past the last track land on it";
    model.performUndo();
    EXPECT_EQ (model.findClip (low[0]).isValid(), false);
    EXPECT_TRUE (model.findClip (pasted[0]).isValid()) << "each paste is its own step";

    // Cut takes the group away in one step; the single-clip calls share the clipboard.
    model.cutClips ({ a, c });
    EXPECT_FALSE (model.findClip (a).isValid() || model.findClip (c).isValid());
    model.performUndo();
    EXPECT_TRUE (model.findClip (a).isValid() && model.findClip (c).isValid());
    // copyClip replaces the group on the shared clipboard with just b, so pasteClipTo places only
    // b.
    model.copyClip (b);
    EXPECT_EQ (model.clipboardSize(), 1);
    const int single = model.pasteClipTo (t2, 8.0);
    EXPECT_EQ (where (single), P (2, 8.0));
}
