/*
 * These tests run the command-line tool as a child process against the real sidecar, then load the
 * saved project into a ProjectModel to check what was written. runCli starts the tool with its
 * environment set, captures standard output and standard error together, and returns the exit
 * code. Each test chains "new", "import" and "apply" calls on one project file in a unique
 * temporary folder, and writes each batch of apply commands as a JSON file beside it. A test skips
 * itself when the tool, the sidecar script or the interpreter is absent.
 */
#include <gtest/gtest.h>
#include "melody/MelodyTestSupport.h"
#include "common/UniqueTempFolder.h"
#include "common/MissingTool.h"

// The melody and vocal actions through the command-line tool and the real
// sidecar: a project is made, audio imported and placed, and the sidecar-backed
// edits run in "apply", which must wait for their replies before it saves.

using namespace melodytest;

namespace
{
    // Holds one run's outcome. exitCode stays at -1 when the process cannot start or does not
    // finish within the wait, so the ASSERT_EQ against 0 fails and prints whatever output was
    // captured.
    struct CliResult
    {
        int exitCode = -1;
        juce::String output;
    };

    CliResult runCli (const juce::StringArray& args)
    {
        // The command goes through env so that the interpreter path and the sidecar script path
        // are set in the child's environment only. The tool itself comes from the TESSIK_CLI_PATH
        // build setting.
        juce::StringArray command { "/usr/bin/env", "PLINTHMOOR_PYTHON=/usr/bin/python3",
                                    "PLINTHMOOR_BRAIN=" + SidecarEnvironment::brain().getFullPathName(),
                                    TESSIK_CLI_PATH };
        command.addArray (args);

        CliResult result;
        juce::ChildProcess process;
        if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            return result;
        // This call reads until the child closes its output. The wait below is capped at 300000
        // ms, five minutes, so a hung child cannot block the test forever.
        result.output = process.readAllProcessOutput();
        // An exit code is read only from a process that has finished; otherwise result.exitCode
        // keeps -1.
        if (process.waitForProcessToFinish (300000))
            result.exitCode = (int) process.getExitCode();
        return result;
    }
}

TEST (MelodyCli, ExtractAndSynthStackThroughApply)
{
    if (! juce::File (TESSIK_CLI_PATH).existsAsFile() || ! SidecarEnvironment::brain().existsAsFile()
        || ! juce::File ("/usr/bin/python3").existsAsFile())
        TESSIK_SKIP_MISSING ("the command-line tool or the sidecar is missing");

    auto dir = makeUniqueTempFolder ("tessik-melody-cli");
    dir.createDirectory();
    auto project = dir.getChildFile ("song.tessik");
    auto wav = dir.getChildFile ("hook.wav");
    // Each tone lasts half a second, which is one beat at 120 bpm. Pitches 64, 67, 71 and 69
    // should therefore come back as notes starting at beats 0, 1, 2 and 3.
    const int pitches[] = { 64, 67, 71, 69 };
    std::vector<Tone> tones;
    for (int p : pitches)
        tones.push_back ({ midiHz (p), 0.5 });
    ASSERT_TRUE (writeToneWav (wav, tones));

    // With one lane, the source clip sits on track index 0. The lead and bass tracks made later
    // become indices 1 and 2, which is why three tracks are expected further down.
    auto run = runCli ({ "new", project.getFullPathName(), "--lanes", "1" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    run = runCli ({ "import", project.getFullPathName(), wav.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    // The clip is placed and its melody extracted in the same apply. The note starts are checked
    // relative to the clip, while the synthesized clips are expected at the clip's beat 8.
    ASSERT_TRUE (dir.getChildFile ("extract.json").replaceWithText (R"([
        {"cmd": "add_clip", "args": {"track_id": 1, "sample_id": 1, "start_beats": 8}},
        {"cmd": "extract_melody", "args": {"clip_id": 1}} ])"));
    run = runCli ({ "apply", project.getFullPathName(), dir.getChildFile ("extract.json").getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    // This line can only appear if apply waited for the sidecar's reply before printing its
    // summary.
    EXPECT_TRUE (run.output.contains ("Extracted 4 notes")) << run.output;

    ASSERT_TRUE (dir.getChildFile ("synth.json").replaceWithText (R"([
        {"cmd": "synth_stack_from_melody", "args": {"clip_id": 1, "preset": "acid"}} ])"));
    // This is a second, separate process. The synth stack can only find notes if the first apply
    // saved the extracted melody into the project file.
    run = runCli ({ "apply", project.getFullPathName(), dir.getChildFile ("synth.json").getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    // Read the saved project back.
    AudioEngine engine (false);
    ProjectModel model (engine);
    ASSERT_TRUE (model.loadFromFile (project));

    // The source clip is the first clip on track 0. Its id is read from the tree rather than
    // assumed to be 1.
    const auto source = model.tracks().getChild (0).getChildWithName (IDs::CLIPS).getChild (0);
    const int clipId = (int) source[IDs::clipId];
    const auto notes = model.collectMelodyNotes (clipId);
    ASSERT_EQ (notes.size(), 4u);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (notes[(size_t) i].midi, pitches[i]) << i;
        EXPECT_DOUBLE_EQ (notes[(size_t) i].start, (double) i) << i;
    }

    // One original lane plus the lead and bass layers gives three tracks.
    ASSERT_EQ (model.tracks().getNumChildren(), 3);
    EXPECT_EQ (model.tracks().getChild (1)[IDs::name].toString(), "Acid");
    EXPECT_EQ (model.tracks().getChild (2)[IDs::name].toString(), "Acid Bass");
    for (int t = 1; t <= 2; ++t)
    {
        const auto clip = model.tracks().getChild (t).getChildWithName (IDs::CLIPS).getChild (0);
        ASSERT_TRUE (clip.isValid()) << t;
        EXPECT_DOUBLE_EQ (TreeRead::readDouble (clip, IDs::startBeats), 8.0);
        // Each placed clip must point at a library entry whose source is "synth", meaning audio
        // rendered in memory rather than imported from a file.
        EXPECT_EQ (TreeRead::readString (model.findSampleNode (TreeRead::readInt (clip, IDs::sampleId)), IDs::source), "synth");
    }

    dir.deleteRecursively();
}

TEST (MelodyCli, VocalClipsAreTrimmedSplitAndTranscribedThroughApply)
{
    if (! juce::File (TESSIK_CLI_PATH).existsAsFile() || ! SidecarEnvironment::brain().existsAsFile()
        || ! juce::File ("/usr/bin/python3").existsAsFile())
        TESSIK_SKIP_MISSING ("the command-line tool or the sidecar is missing");

    auto dir = makeUniqueTempFolder ("tessik-vocal-cli");
    dir.createDirectory();
    auto project = dir.getChildFile ("song.tessik");
    auto wav = dir.getChildFile ("spoken.wav");
    std::vector<double> starts;
    // writeSpeech fills starts with each phrase's start time in seconds; the checks below compare
    // against it in seconds.
    if (! writeSpeech (dir, wav, { "hello there", "good morning", "thank you" }, starts))
        TESSIK_SKIP_MISSING ("espeak-ng could not make the speech");

    // Three lanes give each of the three vocal edits a separate track, so their results can be
    // checked independently.
    auto run = runCli ({ "new", project.getFullPathName(), "--lanes", "3" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    run = runCli ({ "import", project.getFullPathName(), wav.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    // Each clip covers the whole file (its length by default).
    ASSERT_TRUE (dir.getChildFile ("vocal.json").replaceWithText (R"([
        {"cmd": "add_clip", "args": {"track_id": 1, "sample_id": 1, "start_beats": 0}},
        {"cmd": "add_clip", "args": {"track_id": 2, "sample_id": 1, "start_beats": 0}},
        {"cmd": "add_clip", "args": {"track_id": 3, "sample_id": 1, "start_beats": 0}},
        {"cmd": "trim_to_vocal", "args": {"clip_id": 1}},
        {"cmd": "split_at_vocal", "args": {"clip_id": 2}},
        {"cmd": "transcribe_vocal", "args": {"clip_id": 3}} ])"));
    run = runCli ({ "apply", project.getFullPathName(), dir.getChildFile ("vocal.json").getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    // "applied 6 of 6" shows that all three placements and all three sidecar-backed edits
    // succeeded.
    EXPECT_TRUE (run.output.contains ("applied 6 of 6")) << run.output;

    AudioEngine engine (false);
    ProjectModel model (engine);
    ASSERT_TRUE (model.loadFromFile (project));

    // clipsOf collects the clips of the track at the given index, sorted by start beat. This lets
    // phrase i be matched with starts[i] regardless of the order of the children in the tree.
    auto clipsOf = [&] (int index)
    {
        std::vector<juce::ValueTree> found;
        for (const auto& c : model.tracks().getChild (index).getChildWithName (IDs::CLIPS))
            found.push_back (c);
        std::sort (found.begin(), found.end(), [] (auto& a, auto& b)
                   { return TreeRead::readDouble (a, IDs::startBeats) < TreeRead::readDouble (b, IDs::startBeats); });
        return found;
    };

    // Trimmed: the leading half second of silence is gone, and the trailing pause
    // (at 120 bpm a beat is half a second).
    const double fileBeats = model.sampleLengthBeats (TreeRead::readInt (model.library().getChild (0), IDs::sampleId));
    ASSERT_GT (fileBeats, 8.0);
    const auto trimmed = clipsOf (0);
    ASSERT_EQ (trimmed.size(), 1u) << run.output;
    // srcOffset is in beats; multiplying by 0.5 converts it to seconds at 120 bpm. The trimmed
    // start must fall within 0.3 s of the first phrase.
    EXPECT_NEAR (TreeRead::readDouble (trimmed[0], IDs::srcOffset) * 0.5, starts[0], 0.3);
    // The trimmed length must be at least one beat (half a second) shorter than the whole file.
    EXPECT_LT (TreeRead::readDouble (trimmed[0], IDs::lenBeats), fileBeats - 1.0);

    // Split: one clip per phrase.
    EXPECT_EQ (clipsOf (1).size(), 3u) << run.output;

    // Transcribed: one labelled clip per phrase near where it is spoken.
    const auto lyrics = clipsOf (2);
    ASSERT_EQ (lyrics.size(), 3u) << run.output;
    for (size_t i = 0; i < lyrics.size(); ++i)
    {
        // The tolerance here is 0.35 s, slightly looser than the 0.3 s allowed for the trim.
        EXPECT_NEAR (TreeRead::readDouble (lyrics[i], IDs::startBeats) * 0.5, starts[i], 0.35) << i;
        EXPECT_TRUE (TreeRead::readString (lyrics[i], IDs::clipLabel).trim().isNotEmpty()) << i;
    }

    dir.deleteRecursively();
}
