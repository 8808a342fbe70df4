#include "engine/EngineTestUtils.h"
#include "model/ModelTestSupport.h"
#include "base/ExternalProcess.h"
#include <signal.h>

using namespace TreeRead;

namespace
{
    // exitCode stays -1 when the process could not start or did not finish within 120 s.
    struct CliRun
    {
        int exitCode = -1;
        juce::String output;
    };

    // Runs the built tool. The sidecar is pointed at `brain` (by default a missing
    // script, so imports start no analysis); stderr is merged into the output
    // unless only standard output is wanted.
    CliRun runCli (const juce::StringArray& args, bool withStderr = true,
                   const juce::String& brain = "/nonexistent/brain.py")
    {
        juce::StringArray command { "/usr/bin/env", "PLINTHMOOR_PYTHON=/usr/bin/python3", "PLINTHMOOR_BRAIN=" + brain,
                                    TESSIK_CLI_PATH };
        command.addArray (args);

        CliRun run;
        juce::ChildProcess process;
        // Standard error is captured only when withStderr is true, so false leaves standard output
        // alone for exact line and JSON checks.
        if (! process.start (command, juce::ChildProcess::wantStdOut | (withStderr ? juce::ChildProcess::wantStdErr : 0)))
            return run;
        run.output = process.readAllProcessOutput();
        if (process.waitForProcessToFinish (120000))
            run.exitCode = (int) process.getExitCode();
        return run;
    }

    juce::StringArray lines (const juce::String& text)
    {
        juce::StringArray result;
        result.addLines (text.trimEnd());
        return result;
    }
}

class CliTest : public ModelTest
{
protected:
    // Every file a test creates lives under this folder; path() returns absolute paths into it.
    EngineTestUtils::TempDir temp;

    juce::String path (const juce::String& name) { return temp.file (name).getFullPathName(); }

    // A failed ASSERT in this void helper returns from the helper only, not from the calling test.
    void writeTone (const juce::String& name, double seconds, double sampleRate, int channels)
    {
        // Writes a 220 Hz sine of seconds × sampleRate frames at 16 bits.
        ASSERT_TRUE (EngineTestUtils::writeWav (temp.file (name),
                                                EngineTestUtils::sine (channels, (int) (seconds * sampleRate), 220.0, sampleRate),
                                                sampleRate, 16));
    }
};

TEST_F (CliTest, NewImportApplyContextRenderEndToEnd)
{
    // new
    auto run = runCli ({ "new", path ("song.tessik"), "--bpm", "125", "--lanes", "2" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    ASSERT_TRUE (model.loadFromFile (temp.file ("song.tessik")));
    EXPECT_DOUBLE_EQ (model.getBpm(), 125.0);
    // Lanes get default names in order, so the second is "Lane 2".
    ASSERT_EQ (model.tracks().getNumChildren(), 2);
    EXPECT_EQ (readString (model.tracks().getChild (1), IDs::name), "Lane 2");

    // import: one line per file, the bad one as its error line, saved in place
    writeTone ("Kick_125bpm.wav", 1.92, 44100.0, 2);   // 4 beats at 125 bpm
    writeTone ("Pad.wav", 1.0, 48000.0, 1);
    ASSERT_TRUE (temp.file ("broken.wav").replaceWithText ("not audio"));
    // The failure line is read with standard error left out, so it appears on standard output in
    // order with the id lines. The exit code is 1, yet the two good files are still saved.
    run = runCli ({ "import", path ("song.tessik"), path ("Kick_125bpm.wav"), path ("broken.wav"), path ("Pad.wav") }, false);
    EXPECT_EQ (run.exitCode, 1) << "one file failed";
    // Ids 1 and 2 go to the two successful imports; the broken file takes no id.
    EXPECT_EQ (lines (run.output), juce::StringArray ({ "1\tKick_125bpm", "Could not decode broken.wav", "2\tPad" }));
    ASSERT_TRUE (model.loadFromFile (temp.file ("song.tessik")));
    EXPECT_EQ (model.library().getNumChildren(), 2);

    // apply: review lines, the count, saved to -o
    ASSERT_TRUE (temp.file ("plan.json").replaceWithText (R"({"actions": [
        {"cmd": "add_clip", "args": {"track_id": 1, "sample_id": 1, "len_beats": 8}},
        {"cmd": "add_clip", "args": {"track_id": 2, "sample_id": 5}},
        {"cmd": "set_track_pan", "args": {"track_id": 2, "pan": -1}},
        {"cmd": "add_fx", "args": {"track_id": 2, "type": "delay"}}
    ]})"));
    // -o leaves song.tessik untouched; context and render read applied.tessik.
    run = runCli ({ "apply", path ("song.tessik"), path ("plan.json"), "-o", path ("applied.tessik") }, false);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    // Every action gets a review line, four here, and the final line counts applied actions
    // against those given.
    EXPECT_EQ (lines (run.output), juce::StringArray ({ "Add clip on Lane 1 @ beat 0.0", "Add clip on Lane 2 @ beat 0.0",
                                                        "Lane 2 pan -1.00", "Add delay to Lane 2", "applied 3 of 4" }));

    // context: JSON on standard output
    run = runCli ({ "context", path ("applied.tessik") }, false);
    ASSERT_EQ (run.exitCode, 0);
    // Parsing the whole output as JSON shows that nothing else is written to standard output.
    const auto context = juce::JSON::parse (run.output);
    ASSERT_TRUE (context.isObject()) << run.output;
    EXPECT_DOUBLE_EQ ((double) context["bpm"], 125.0);
    ASSERT_EQ (context["tracks"][0]["clips"].size(), 1);
    EXPECT_EQ (context["tracks"][0]["clips"][0]["sample"].toString(), "Kick_125bpm");
    EXPECT_EQ (context["tracks"][1]["fx"][0]["type"].toString(), "delay");
    EXPECT_EQ (context["library"].size(), 2);

    // render: mixdown and stems, 8 beats at 125 bpm plus the second of tail
    const int frames = (int) std::llround (8 * 2646000.0 / 125.0) + 44100;
    run = runCli ({ "render", path ("applied.tessik"), "--mixdown", path ("mix.wav") }, false);
    ASSERT_EQ (run.exitCode, 0);
    EXPECT_EQ (run.output.trim(), "Exported mixdown " + path ("mix.wav"));

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (temp.file ("mix.wav")));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, frames);
    // The mixdown is written at 24 bits.
    EXPECT_EQ (reader->bitsPerSample, 24u);
    juce::AudioBuffer<float> mix (2, frames);
    reader->read (&mix, 0, frames, 0, true, true);
    // Checks channel 0 over the second second (frames 44100 to 88199) of the mix.
    EXPECT_GT (mix.getRMSLevel (0, 44100, 44100), 0.05f) << "the kick clip is heard";

    run = runCli ({ "render", path ("applied.tessik"), "--stems", path ("stems") }, false);
    ASSERT_EQ (run.exitCode, 0);
    // Stem names are the two-digit track position and the track name with spaces replaced by
    // underscores, so "Lane 1" becomes 01_Lane_1.wav.
    juce::StringArray written { path ("stems/01_Lane_1.wav"), path ("stems/02_Lane_2.wav") };
    written.add ("Exported 2 stems to " + path ("stems"));
    EXPECT_EQ (lines (run.output), written);
}

TEST_F (CliTest, ApplyWaitsForSidecarRepliesBeforeSaving)
{
    // A stand-in sidecar that takes a moment to find one note.
    const auto brain = temp.file ("brain.py");
    // Reads one JSON request from stdin and answers extract_melody after a one-second delay with
    // one note; any other command gets ok false.
    ASSERT_TRUE (brain.replaceWithText (
        "import json, sys, time\n"
        "req = json.load(sys.stdin)\n"
        "if req['cmd'] == 'extract_melody':\n"
        "    time.sleep(1.0)\n"
        "    print(json.dumps({'ok': True, 'notes': [{'start': 0.0, 'end': 0.5, 'midi': 57}], 'key': 'A', 'mode': 'minor'}))\n"
        "else:\n"
        "    print(json.dumps({'ok': False, 'error': 'not here'}))\n"));

    writeTone ("Lead.wav", 2.0, 44100.0, 1);
    ASSERT_EQ (runCli ({ "new", path ("p.tessik") }).exitCode, 0);
    ASSERT_EQ (runCli ({ "import", path ("p.tessik"), path ("Lead.wav") }, true, brain.getFullPathName()).exitCode, 0);
    // A bare array is accepted as a plan as well as an object with an actions list.
    ASSERT_TRUE (temp.file ("plan.json").replaceWithText (R"([
        {"cmd": "add_clip", "args": {"track_id": 1, "sample_id": 1}},
        {"cmd": "extract_melody", "args": {"clip_id": 1}}
    ])"));

    // Without -o the plan is saved back into p.tessik, and the saved file must already include the
    // delayed reply.
    const auto run = runCli ({ "apply", path ("p.tessik"), path ("plan.json") }, true, brain.getFullPathName());
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("applied 2 of 2")) << run.output;

    ASSERT_TRUE (model.loadFromFile (temp.file ("p.tessik")));
    const auto melody = model.findClip (1).getChildWithName (IDs::MELODY);
    ASSERT_TRUE (melody.isValid()) << "saved before the reply arrived";
    EXPECT_EQ (melody.getNumChildren(), 1);
}

TEST_F (CliTest, ErrorsAreUsageOrOneClearLine)
{
    ASSERT_EQ (runCli ({ "new", path ("ok.tessik") }).exitCode, 0);
    // Truncated XML, so opening it must fail.
    ASSERT_TRUE (temp.file ("damaged.tessik").replaceWithText ("<PROJECT bpm=\"120\"><TRACKS><TRACK"));
    ASSERT_TRUE (temp.file ("garbage.json").replaceWithText ("{\"actions\": [ {\"cmd\": "));
    // Valid JSON but a single action object rather than a plan.
    ASSERT_TRUE (temp.file ("object.json").replaceWithText ("{\"cmd\": \"add_track\"}"));
    // Unclosed nesting 100000 deep must also end as "Not a plan" with exit code 1.
    ASSERT_TRUE (temp.file ("deep.json").replaceWithText (juce::String::repeatedString ("[", 100000)));

    struct Case { juce::StringArray args; int code; juce::String says; };
    // Bad arguments exit with 2 and "usage:". garbage.json with a negative timeout gives usage
    // rather than "Not a plan", so arguments are checked before the plan is read. Missing or
    // damaged inputs, bad plans and unwritable targets exit with 1 and one line.
    const Case cases[] = {
        { {}, 2, "usage:" },
        { { "dance" }, 2, "usage:" },
        { { "new" }, 2, "usage:" },
        { { "new", path ("x.tessik"), "--bpm", "fast" }, 2, "usage:" },
        { { "new", path ("x.tessik"), "--lanes" }, 2, "usage:" },
        { { "import", path ("ok.tessik") }, 2, "usage:" },
        { { "apply", path ("ok.tessik"), path ("garbage.json"), "--timeout", "-3" }, 2, "usage:" },
        { { "render", path ("ok.tessik") }, 2, "usage:" },
        { { "render", path ("ok.tessik"), "--mixdown", path ("a.wav"), "--stems", path ("s") }, 2, "usage:" },
        { { "context", path ("ok.tessik"), "--verbose", "1" }, 2, "usage:" },
        { { "context", path ("missing.tessik") }, 1, "Open failed: " + path ("missing.tessik") },
        { { "context", path ("damaged.tessik") }, 1, "Open failed: " + path ("damaged.tessik") },
        { { "import", path ("missing.tessik"), path ("a.wav") }, 1, "Open failed: " + path ("missing.tessik") },
        { { "apply", path ("ok.tessik"), path ("missing.json") }, 1, "Open failed: " + path ("missing.json") },
        { { "apply", path ("ok.tessik"), path ("garbage.json") }, 1, "Not a plan" },
        { { "apply", path ("ok.tessik"), path ("object.json") }, 1, "Not a plan" },
        { { "apply", path ("ok.tessik"), path ("deep.json") }, 1, "Not a plan" },
        { { "render", path ("ok.tessik"), "--mixdown", path ("no/such/dir/mix.wav") }, 1, "Mixdown export failed" },
        { { "new", path ("no/such/dir/x.tessik") }, 1, "Save failed: " },
    };

    for (const auto& c : cases)
    {
        // Standard error is merged here, since error lines may go there.
        const auto run = runCli (c.args);
        EXPECT_EQ (run.exitCode, c.code) << c.args.joinIntoString (" ") << "\n" << run.output;
        EXPECT_TRUE (run.output.contains (c.says)) << c.args.joinIntoString (" ") << "\n" << run.output;
    }

    // A failed apply leaves the project as it was.
    ASSERT_TRUE (model.loadFromFile (temp.file ("ok.tessik")));
    // Four is the track count that new gives without --lanes; no failed apply added a track.
    EXPECT_EQ (model.tracks().getNumChildren(), 4);
}

//==============================================================================
namespace
{
    // Reads a whole audio file into a buffer sized from the reader, or returns an empty buffer
    // when no format can read it.
    juce::AudioBuffer<float> readAudio (const juce::File& file)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        juce::AudioBuffer<float> audio;
        if (reader == nullptr)
            return audio;
        audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
        return audio;
    }
}

// A loop split in one process and rendered in another sounds as it did before
// the split: both parts keep looping where they were.
TEST_F (CliTest, ASplitLoopRendersAsBeforeTheSplit)
{
    // A two-beat tone (at 120 bpm) looped over eight beats.
    writeTone ("Loop.wav", 1.0, 44100.0, 2);
    ASSERT_EQ (runCli ({ "new", path ("loop.tessik"), "--lanes", "1" }).exitCode, 0);
    ASSERT_EQ (runCli ({ "import", path ("loop.tessik"), path ("Loop.wav") }).exitCode, 0);
    ASSERT_TRUE (temp.file ("add.json").replaceWithText (
        R"([{"cmd": "add_clip", "args": {"track_id": 1, "sample_id": 1, "start_beats": 0, "len_beats": 8}}])"));
    // An 8-beat clip of a 2-beat sample plays the sample four times over.
    ASSERT_EQ (runCli ({ "apply", path ("loop.tessik"), path ("add.json") }).exitCode, 0);
    ASSERT_EQ (runCli ({ "render", path ("loop.tessik"), "--mixdown", path ("before.wav") }).exitCode, 0);

    ASSERT_TRUE (temp.file ("split.json").replaceWithText (
        R"([{"cmd": "split_clip", "args": {"clip_id": 1, "beat": 3.3}}])"));
    auto run = runCli ({ "apply", path ("loop.tessik"), path ("split.json") });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    ASSERT_EQ (runCli ({ "render", path ("loop.tessik"), "--mixdown", path ("after.wav") }).exitCode, 0);

    ASSERT_TRUE (model.loadFromFile (temp.file ("loop.tessik")));
    ASSERT_EQ (model.tracks().getChild (0).getChildWithName (IDs::CLIPS).getNumChildren(), 2) << "the clip was split";

    const auto before = readAudio (temp.file ("before.wav"));
    const auto after = readAudio (temp.file ("after.wav"));
    // At 120 bpm and 44100 Hz a beat is 22050 frames: 8 beats is 176400 frames, plus 44100 of
    // tail.
    ASSERT_EQ (before.getNumSamples(), 8 * 22050 + 44100);
    ASSERT_EQ (after.getNumSamples(), before.getNumSamples());
    // round(3.3 × 22050) = 72765; frames within one of the cut may differ at the join.
    const int cut = (int) std::lround (3.3 * 22050);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < before.getNumSamples(); ++i)
            if (std::abs (i - cut) > 1)
                ASSERT_EQ (before.getSample (ch, i), after.getSample (ch, i)) << "frame " << i << " (beat " << i / 22050.0 << ")";
    // Beats 6 to 7 (frames 132300 onward) still sound, so the right part kept looping after the
    // split.
    EXPECT_GT (after.getRMSLevel (0, 6 * 22050, 22050), 0.05f) << "still looping at the end";
}

// A synth render exists only in memory until the project is saved; saved, it
// reopens in a new process and exports with its sound.
TEST_F (CliTest, ASynthRenderSavedReopensAndExportsInANewProcess)
{
    writeTone ("Lead.wav", 2.0, 44100.0, 1);
    ASSERT_EQ (runCli ({ "new", path ("synth.tessik"), "--lanes", "1" }).exitCode, 0);
    ASSERT_EQ (runCli ({ "import", path ("synth.tessik"), path ("Lead.wav") }).exitCode, 0);

    // A clip with a melody on it (what extraction would have written).
    ASSERT_TRUE (model.loadFromFile (temp.file ("synth.tessik")));
    // A 4-beat clip at beat 0 on track 1, using the imported sample.
    const int clip = model.addClip (1, readInt (model.library().getChild (0), IDs::sampleId), 0.0, 4.0);
    model.addNote (clip, 57, 0.0, 1.0);
    model.addNote (clip, 60, 1.0, 1.0);
    // Lane 1 is muted before saving; the stem checked later is the second track's.
    model.setTrackMute (1, true);
    ASSERT_TRUE (model.saveToFile (temp.file ("synth.tessik")));

    ASSERT_TRUE (temp.file ("synth.json").replaceWithText (
        "[{\"cmd\": \"synth_from_melody\", \"args\": {\"clip_id\": " + juce::String (clip) + "}}]"));
    auto run = runCli ({ "apply", path ("synth.tessik"), path ("synth.json") });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    // The synth render is written into a "synth Samples" folder named after the project file,
    // beside it.
    EXPECT_EQ (temp.file ("synth Samples").getNumberOfChildFiles (juce::File::findFiles), 1);

    run = runCli ({ "render", path ("synth.tessik"), "--stems", path ("stems") });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    // The second stem file's name shows that the apply added a track named Acid.
    const auto stem = readAudio (temp.file ("stems").getChildFile ("02_Acid.wav"));
    ASSERT_GT (stem.getNumSamples(), 44100);
    // The first 2 × 22050 frames are the first second of the stem.
    EXPECT_GT (stem.getRMSLevel (0, 0, 2 * 22050), 0.01f) << "the synth track is heard";
}

// A source offset past the end of the audio plays nothing, rather than the
// last frame held for the length of the clip.
TEST_F (CliTest, AnOffsetPastTheEndRendersSilence)
{
    writeTone ("Short.wav", 0.5, 44100.0, 1);
    ASSERT_EQ (runCli ({ "new", path ("past.tessik"), "--lanes", "1" }).exitCode, 0);
    ASSERT_EQ (runCli ({ "import", path ("past.tessik"), path ("Short.wav") }).exitCode, 0);

    ASSERT_TRUE (model.loadFromFile (temp.file ("past.tessik")));
    const int clip = model.addClip (1, readInt (model.library().getChild (0), IDs::sampleId), 0.0, 4.0);
    // The 0.5 s tone is one beat at the default 120 bpm, so an offset of 3 beats starts past its
    // end.
    model.setClipSourceOffset (clip, 3.0);   // the sample is one beat long
    ASSERT_TRUE (model.saveToFile (temp.file ("past.tessik")));

    ASSERT_EQ (runCli ({ "render", path ("past.tessik"), "--mixdown", path ("past.wav") }).exitCode, 0);
    const auto mix = readAudio (temp.file ("past.wav"));
    // 4 beats of 22050 frames plus 44100 frames of tail.
    ASSERT_EQ (mix.getNumSamples(), 4 * 22050 + 44100);
    // The peak over the whole mix is exactly zero, so no held frame leaks through.
    EXPECT_EQ (mix.getMagnitude (0, 0, mix.getNumSamples()), 0.0f);
}

// Stopping a long render (Ctrl+C, or a stop request from a session manager)
// leaves no multi-gigabyte temporary file in the output folder, and the exit
// status says it was stopped.
TEST_F (CliTest, AStoppedRenderLeavesNoTemporaryFile)
{
    writeTone ("kick.wav", 1.0, 44100.0, 2);
    ASSERT_EQ (runCli ({ "new", path ("long.tessik"), "--bpm", "120", "--lanes", "1" }).exitCode, 0);
    ASSERT_EQ (runCli ({ "import", path ("long.tessik"), path ("kick.wav") }).exitCode, 0);
    // One plan action moves the clip about fourteen hours out.
    ASSERT_TRUE (temp.file ("plan.json").replaceWithText (
        R"([{"cmd": "add_clip", "args": {"track_id": 1, "sample_id": 1, "start_beats": 0}},
            {"cmd": "move_clip", "args": {"clip_id": 1, "start_beats": 99990}}])"));
    ASSERT_EQ (runCli ({ "apply", path ("long.tessik"), path ("plan.json") }).exitCode, 0);

    struct Case { const char* what; juce::StringArray target; int signal; };
    const Case cases[] = {
        { "mixdown, SIGTERM", { "--mixdown", path ("out/mix.wav") }, SIGTERM },
        { "stems, SIGINT", { "--stems", path ("out") }, SIGINT },
    };

    const auto out = temp.file ("out");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The output folder is recreated for each case and removed at its end, so file counts
        // cover only this run.
        ASSERT_TRUE (out.createDirectory());

        ExternalProcess::Options options;
        options.arguments = { TESSIK_CLI_PATH, "render", path ("long.tessik") };
        options.arguments.addArray (c.target);
        options.environment.set ("PLINTHMOOR_BRAIN", "/nonexistent/brain.py");
        options.captureOutput = false;
        ExternalProcess render;
        // The process id reported by getProcessId is the one signalled below.
        ASSERT_TRUE (render.start (options));

        // Wait until the render is writing its temporary file.
        auto files = [&]
        {
            juce::Array<juce::File> found;
            out.findChildFiles (found, juce::File::findFiles, true, "*");
            return found;
        };
        const auto until = juce::Time::getMillisecondCounter() + 60000;
        // Polls every 50 ms until a file appears, 60 s pass, or the render exits on its own.
        while (files().isEmpty() && juce::Time::getMillisecondCounter() < until && ! render.waitForExit (50)) {}
        // Exactly one file is expected: the single lane gives one stem, and mixdown writes one
        // file.
        ASSERT_EQ (files().size(), 1) << "the render never started writing";

        ::kill (render.getProcessId(), c.signal);
        ASSERT_TRUE (render.waitForExit (30000));
        // Exit status 128 plus the signal number: 143 for SIGTERM and 130 for SIGINT.
        EXPECT_EQ (render.getExitCode(), 128 + c.signal);
        // gtest evaluates the message only on failure, so files()[0] is read only when a file
        // remains.
        EXPECT_TRUE (files().isEmpty()) << files()[0].getFullPathName();
        out.deleteRecursively();
    }
}

// A melody out as a MIDI file and into another project, which prints the new
// clip's id; a bad clip id is one clear line.
TEST_F (CliTest, ExportsAndImportsMelodiesAsMidiFiles)
{
    ASSERT_EQ (runCli ({ "new", path ("a.tessik"), "--lanes", "1", "--bpm", "126" }).exitCode, 0);
    writeTone ("Lead.wav", 2.0, 44100.0, 1);
    ASSERT_EQ (runCli ({ "import", path ("a.tessik"), path ("Lead.wav") }).exitCode, 0);
    ASSERT_TRUE (model.loadFromFile (temp.file ("a.tessik")));
    const int clip = model.addClip (1, readInt (model.library().getChild (0), IDs::sampleId), 0.0, 4.0);
    // Notes of 57 (beat 0, 0.75 beats long) and 64 (beat 2.5, 1.5 beats long), checked exactly
    // after the round trip.
    model.addNote (clip, 57, 0.0, 0.75);
    model.addNote (clip, 64, 2.5, 1.5);
    ASSERT_TRUE (model.saveToFile (temp.file ("a.tessik")));

    auto run = runCli ({ "export-midi", path ("a.tessik"), "--clip", juce::String (clip), "-o", path ("a.mid") });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    // A project with no tracks, so the import must create the track it places the clip on.
    ASSERT_EQ (runCli ({ "new", path ("b.tessik"), "--lanes", "0" }).exitCode, 0);
    run = runCli ({ "import-midi", path ("b.tessik"), path ("a.mid") }, false);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    // The tool prints only the new clip's id; the next line confirms the output is digits alone.
    const int imported = run.output.trim().getIntValue();
    ASSERT_TRUE (run.output.trim().containsOnly ("0123456789")) << run.output;

    AudioEngine otherEngine { false };
    // A second engine and model, so the fixture's model keeps a.tessik loaded.
    ProjectModel other { otherEngine };
    ASSERT_TRUE (other.loadFromFile (temp.file ("b.tessik")));
    // b.tessik was created without --bpm, and reading 126 shows the MIDI import carried the tempo
    // into it.
    EXPECT_EQ (other.getBpm(), 126.0);
    const auto notes = other.collectMelodyNotes (imported);
    ASSERT_EQ (notes.size(), 2u);
    EXPECT_EQ (notes[0].midi, 57);
    EXPECT_EQ (notes[0].length, 0.75);
    EXPECT_EQ (notes[1].midi, 64);
    EXPECT_EQ (notes[1].start, 2.5);
    EXPECT_EQ (notes[1].length, 1.5);
    EXPECT_EQ (temp.file ("b Samples").getNumberOfChildFiles (juce::File::findFiles), 1) << "the render is saved with it";

    // On an existing track by id, after what it holds.
    run = runCli ({ "import-midi", path ("b.tessik"), path ("a.mid"), "--track", juce::String (other.trackIdForClip (imported)) }, false);
    ASSERT_EQ (run.exitCode, 0) << run.output;

    struct Case { juce::StringArray args; int code; const char* says; };
    // A missing clip or track, or a non-MIDI input, exits with 1; leaving out --clip is a usage
    // error whose message names the option.
    const Case cases[] {
        { { "export-midi", path ("a.tessik"), "--clip", "999", "-o", path ("x.mid") }, 1, "No clip 999" },
        { { "export-midi", path ("a.tessik"), "-o", path ("x.mid") }, 2, "--clip" },
        { { "import-midi", path ("b.tessik"), path ("a.tessik") }, 1, "Not a MIDI file" },
        { { "import-midi", path ("b.tessik"), path ("a.mid"), "--track", "77" }, 1, "No track 77" },
    };
    for (const auto& c : cases)
    {
        run = runCli (c.args);
        EXPECT_EQ (run.exitCode, c.code) << c.args.joinIntoString (" ") << "\n" << run.output;
        EXPECT_TRUE (run.output.contains (c.says)) << run.output;
    }
    // The failed export must not leave x.mid behind.
    EXPECT_FALSE (temp.file ("x.mid").exists());
}
