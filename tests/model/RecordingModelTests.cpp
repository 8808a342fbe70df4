/*
 * Covers the recording side of the model: per-track input, arm and monitor settings, how they
 * survive a save and load, and how incoming audio becomes library samples and clips. The fixture
 * feeds synthetic input through the engine's device callback, as an audio device would. Each input
 * channel carries a distinct constant level, so a take shows which inputs it was built from.
 */
#include "model/ModelTestSupport.h"
#include "engine/EngineTestUtils.h"

using namespace TreeRead;

class RecordingModelTest : public ModelTest
{
protected:
    // Scratch directory that holds the saved projects and the recorded take files.
    EngineTestUtils::TempDir temp;

    // Input channel ch is filled with value * (ch + 1); with 0.25 that gives 0.25, 0.5 and 0.75 on
    // channels 0 to 2. The callback runs in blocks of 256, with the last block shortened: 44100
    // frames makes 172 full blocks plus one of 68.
    void feed (int channels, int frames, float value)
    {
        juce::AudioBuffer<float> in (channels, 256), out (2, 256);
        for (int ch = 0; ch < channels; ++ch)
            juce::FloatVectorOperations::fill (in.getWritePointer (ch), value * (float) (ch + 1), 256);
        for (int done = 0; done < frames; done += 256)
            engine.audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), channels, out.getArrayOfWritePointers(),
                                                     2, juce::jmin (256, frames - done), {});
    }
};

// Input, arm and monitor are saved with the track; a file from before them loads
// with no input, and only armed tracks with an input record.
TEST_F (RecordingModelTest, TrackInputsAreSavedAndOnlyArmedTracksWithAnInputRecord)
{
    // Three tracks: one with an input that is armed and monitored, one with an input that is armed
    // only, and one that is armed with no input.
    const int vocal = model.addTrack ("Vocal"), bass = model.addTrack ("Bass"), drums = model.addTrack ("Drums");
    model.setTrackInput (vocal, 0, 1);
    model.setTrackArmed (vocal, true);
    model.setTrackMonitor (vocal, true);
    model.setTrackInput (bass, 2, 2);
    model.setTrackArmed (bass, true);
    model.setTrackArmed (drums, true);   // armed without an input: nothing to record

    ASSERT_TRUE (model.saveToFile (temp.file ("song.tessik")));
    AudioEngine otherEngine { false };
    ProjectModel other { otherEngine };
    ASSERT_TRUE (other.loadFromFile (temp.file ("song.tessik")));
    // One entry per armed track that has an input, in track order, each with its own file under
    // the takes folder.
    const auto inputs = other.armedInputs (temp.file ("takes"));
    ASSERT_EQ (inputs.size(), 2u);
    EXPECT_EQ (inputs[0].trackId, vocal);
    EXPECT_EQ (inputs[0].firstChannel, 0);
    EXPECT_EQ (inputs[0].numChannels, 1);
    EXPECT_EQ (inputs[1].trackId, bass);
    EXPECT_EQ (inputs[1].firstChannel, 2);
    EXPECT_EQ (inputs[1].numChannels, 2);
    EXPECT_TRUE (inputs[0].file.isAChildOf (temp.file ("takes")));
    EXPECT_NE (inputs[0].file, inputs[1].file);
    EXPECT_TRUE (readBool (other.findTrack (vocal), IDs::monitorInput));

    // Only the armed, monitored track plays its input live.
    const auto& plan = published();
    // Plan tracks follow document order, so index 0 is Vocal and index 1 is Bass.
    ASSERT_EQ (plan.tracks.size(), 3u);
    EXPECT_EQ (plan.tracks[0].monitorChannel, 0);
    EXPECT_EQ (plan.tracks[1].monitorChannel, -1) << "armed, not monitored";
    model.setTrackArmed (vocal, false);
    EXPECT_EQ (published().tracks[0].monitorChannel, -1) << "monitored, not armed";

    // A project saved before tracks had inputs.
    auto xml = temp.file ("song.tessik").loadFileAsString()
                   .replace ("inputChannel=\"0\"", "").replace ("inputChannel=\"2\"", "");
    // Removing the inputChannel attributes from the saved XML gives a file in which tracks are
    // armed but no input channel is recorded.
    ASSERT_TRUE (temp.file ("old.tessik").replaceWithText (xml));
    ASSERT_TRUE (other.loadFromFile (temp.file ("old.tessik")));
    // With armed tracks but no inputs there is nothing to record: startRecording fails and the
    // transport stays stopped.
    EXPECT_TRUE (other.armedInputs (temp.file ("takes")).empty());
    juce::String error;
    EXPECT_FALSE (other.startRecording (temp.file ("takes"), error));
    EXPECT_FALSE (other.isRecording());
    EXPECT_FALSE (otherEngine.isPlaying());
}

// A take becomes a "recorded" library sample and a clip at the record start on
// its track; one undo takes the whole take back.
TEST_F (RecordingModelTest, TakesBecomeRecordedSamplesAndClipsInOneUndoStep)
{
    // At 120 bpm and 44100 Hz, a beat is 0.5 s, which is 22050 frames.
    model.setBpm (120.0);   // a beat is 22050 frames
    const int vocal = model.addTrack ("Vocal"), bass = model.addTrack ("Bass");
    // A clip that predates the take; undo must leave it in place.
    const int existing = model.addClip (vocal, librarySample (16.0), 0.0, 16.0);
    model.setTrackInput (vocal, 0, 1);
    model.setTrackInput (bass, 1, 2);
    model.setTrackArmed (vocal, true);
    model.setTrackArmed (bass, true);
    // Opening a transaction here keeps the setup edits out of the step that recording creates.
    model.getUndoManager().beginNewTransaction();
    // With zero latency compensation, the take begins exactly at the record start, so the clip
    // lengths come out exact.
    engine.setRecordLatency (0);
    // Every take clip should start at beat 4.
    model.seekToBeat (4.0);
    const int librarySize = model.library().getNumChildren();

    juce::String error;
    ASSERT_TRUE (model.startRecording (temp.file ("song Samples"), error)) << error;
    EXPECT_TRUE (model.isRecording());
    EXPECT_TRUE (engine.isPlaying());
    // 44100 frames at 22050 per beat is 2 beats. Bass records inputs 1 and 2, which carry 0.5 and
    // 0.75.
    feed (3, 2 * 22050, 0.25f);
    const auto clips = model.stopRecording();
    EXPECT_FALSE (engine.isPlaying());
    EXPECT_FALSE (model.isRecording());

    // One clip per armed track with an input, in track order.
    ASSERT_EQ (clips.size(), 2);
    for (int clip : clips)
    {
        const auto node = model.findClip (clip);
        EXPECT_DOUBLE_EQ (readDouble (node, IDs::startBeats), 4.0);
        EXPECT_NEAR (model.clipLenBeats (clip), 2.0, 1.0e-9);
        const auto sample = model.findSampleNode (readInt (node, IDs::sampleId));
        EXPECT_EQ (readString (sample, IDs::source), "recorded");
        EXPECT_TRUE (juce::File (readString (sample, IDs::filePath)).isAChildOf (temp.file ("song Samples")));
    }
    EXPECT_EQ (model.trackIdForClip (clips[0]), vocal);
    EXPECT_EQ (model.trackIdForClip (clips[1]), bass);
    EXPECT_EQ (model.library().getNumChildren(), librarySize + 2);
    const auto bassSample = model.getSampleStore().get (readInt (model.findClip (clips[1]), IDs::sampleId));
    ASSERT_NE (bassSample, nullptr);
    EXPECT_EQ (bassSample->getNumChannels(), 2);
    // The bass take's channel 1 comes from input 2, which feed filled with 0.25 * 3.
    EXPECT_NEAR (bassSample->buffer.getSample (1, 1000), 0.75f, 1.0e-5f) << "the pair's second input";

    // A single undo removes both take clips and both library entries, because recording formed one
    // step.
    model.performUndo();
    EXPECT_FALSE (model.findClip (clips[0]).isValid());
    EXPECT_FALSE (model.findClip (clips[1]).isValid());
    EXPECT_TRUE (model.findClip (existing).isValid());
    EXPECT_EQ (model.library().getNumChildren(), librarySize);
}
