/*
 * Runs the built command-line tool as a child process and checks its reference command end to end:
 * a local audio file imported whole or split into stem tracks, a link fetched from a local HTTP
 * server into the rips folder, and failures that print one line and leave the project unchanged.
 * Each test gets a fixture with a temporary folder, a home folder inside it and the sidecar script
 * path. runOnce puts environment assignments before the tool, so the tool sees the test's HOME and
 * sidecar. Output is compared line by line, then the saved project is reloaded into the fixture's
 * model to count library samples and tracks.
 */
#include "melody/MelodyTestSupport.h"
#include "model/ModelTestSupport.h"
#include "reference/Downloader.h"
#include "common/MissingTool.h"

// tessik-cli reference end to end: the built tool, the repository's sidecar,
// the real yt-dlp against a local http server, and a home folder of the
// test's own (the rips folder is on its desktop).

using namespace melodytest;

namespace
{
    // Result of one tool run; exitCode stays -1 when the process could not start or did not finish
    // within the time limit.
    struct CliRun
    {
        int exitCode = -1;
        juce::String out;       // standard output alone
        // Only one of out and all is filled on a run, chosen by the merged flag.
        juce::String all;       // standard output and error, when merged
    };

    class CliReference : public ModelTest
    {
    protected:
        // Members are initialised in declaration order, so dir exists before home and brain are
        // derived; the destructor deletes dir and with it the home folder and any rips.
        juce::File dir = makeUniqueTempFolder ("tessik-cli-reference");
        juce::File home = dir.getChildFile ("home");
        juce::File brain = SidecarEnvironment::brain();

        // The home folder exists before the first run; its Desktop subfolder is not created here.
        CliReference() { home.createDirectory(); }
        ~CliReference() override { dir.deleteRecursively(); }

        juce::String path (const juce::String& name) const { return dir.getChildFile (name).getFullPathName(); }
        juce::File rips() const { return home.getChildFile ("Desktop/Tessik_rips"); }

        // Runs the built tool with the test's home folder and the repository's sidecar.
        CliRun runOnce (const juce::StringArray& args, bool merged, const juce::StringArray& extraEnvironment = {})
        {
            // env applies its assignments in order, so an entry in extraEnvironment (appended
            // later) overrides a default of the same name, as PLINTHMOOR_BRAIN does in the link
            // and failure tests.
            juce::StringArray command { "/usr/bin/env", "HOME=" + home.getFullPathName(),
                                        "PLINTHMOOR_PYTHON=/usr/bin/python3",
                                        "PLINTHMOOR_BRAIN=" + brain.getFullPathName(),
                                        "TESSIK_SEPARATOR=dsp" };
            command.addArray (extraEnvironment);
            command.add (TESSIK_CLI_PATH);
            command.addArray (args);

            CliRun result;
            juce::ChildProcess process;
            // Standard error is captured only when merged; otherwise out holds standard output
            // alone, so exact line comparisons see no log text.
            if (! process.start (command, juce::ChildProcess::wantStdOut | (merged ? juce::ChildProcess::wantStdErr : 0)))
                return result;
            (merged ? result.all : result.out) = process.readAllProcessOutput();
            // The limit is 300000 ms (five minutes); a run that is still going keeps exitCode at
            // -1.
            result.exitCode = process.waitForProcessToFinish (300000) ? (int) process.getExitCode() : -1;
            return result;
        }

        bool newProject (const juce::String& name)
        {
            // Every project here is 120 bpm with one lane, which is why 3 s of audio is expected
            // as 6 beats.
            return runOnce ({ "new", path (name), "--bpm", "120", "--lanes", "1" }, true).exitCode == 0;
        }

        static juce::StringArray lines (const juce::String& text)
        {
            juce::StringArray result;
            // Dropping trailing whitespace first keeps the final newline from adding an empty last
            // element.
            result.addLines (text.trimEnd());
            return result;
        }

        bool sidecarUsable() const
        {
            // Tests that need separation skip when either the interpreter or the brain script is
            // absent.
            return juce::File ("/usr/bin/python3").existsAsFile() && brain.existsAsFile();
        }
    };
}

TEST_F (CliReference, AFileWholeAndSplitIntoStemTracks)
{
    if (! sidecarUsable())
        TESSIK_SKIP_MISSING ("the sidecar or its interpreter is missing");

    ASSERT_TRUE (newProject ("song.tessik"));
    const auto groove = dir.getChildFile ("groove.wav");
    // Three tones of one second each make a 3 s file, 6 beats at the project's 120 bpm.
    ASSERT_TRUE (writeToneWav (groove, { { 55.0, 1.0, true }, { 440.0, 1.0 }, { 110.0, 1.0, true } }));

    // Whole: one library sample, no track.
    auto result = runOnce ({ "reference", path ("song.tessik"), groove.getFullPathName() }, false);
    ASSERT_EQ (result.exitCode, 0) << result.out;
    // The whole import adds library sample 1, named after the file without its extension, and
    // prints a summary line; the project keeps only the lane that new created.
    const juce::StringArray whole { "sample 1\tgroove\t" + groove.getFullPathName(), "Imported groove.wav" };
    EXPECT_EQ (lines (result.out), whole);
    ASSERT_TRUE (model.loadFromFile (dir.getChildFile ("song.tessik")));
    EXPECT_EQ (model.library().getNumChildren(), 1);
    EXPECT_EQ (model.tracks().getNumChildren(), 1);

    // Split, saved elsewhere: four stem tracks from beat 0, stems beside the file.
    result = runOnce ({ "reference", path ("song.tessik"), groove.getFullPathName(), "--separate", "-o", path ("split.tessik") },
                      false);
    ASSERT_EQ (result.exitCode, 0) << result.out;
    const auto stemFolder = dir.getChildFile ("groove_stems");
    const auto out = lines (result.out);
    // Nine lines: four sample lines, four track lines, then the summary.
    ASSERT_EQ (out.size(), 9) << result.out;
    EXPECT_EQ (out[8], "Imported 4 stem track(s)");
    const char* stems[] = { "drums", "bass", "vocals", "other" };
    for (int i = 0; i < 4; ++i)
    {
        // Sample and track ids start at 2 because sample 1 and track 1 already exist; each stem
        // WAV sits in groove_stems beside the source file.
        EXPECT_EQ (out[i], "sample " + juce::String (i + 2) + "\t" + stems[i] + "\t"
                               + stemFolder.getChildFile (juce::String (stems[i]) + ".wav").getFullPathName());
        EXPECT_EQ (out[4 + i], "track " + juce::String (i + 2) + "\t" + stems[i]);
    }

    ASSERT_TRUE (model.loadFromFile (dir.getChildFile ("split.tessik")));
    // One original lane plus four stem tracks; the loop below starts at index 1 to skip the lane.
    ASSERT_EQ (model.tracks().getNumChildren(), 5);
    for (int i = 1; i < 5; ++i)
    {
        const auto clips = model.tracks().getChild (i).getChildWithName (IDs::CLIPS);
        ASSERT_EQ (clips.getNumChildren(), 1);
        EXPECT_DOUBLE_EQ ((double) clips.getChild (0)[IDs::startBeats], 0.0);
        EXPECT_NEAR ((double) clips.getChild (0)[IDs::lenBeats], 6.0, 0.05);   // 3 s at 120 bpm
    }

    // The source project is as it was after the whole import.
    ASSERT_TRUE (model.loadFromFile (dir.getChildFile ("song.tessik")));
    EXPECT_EQ (model.tracks().getNumChildren(), 1);
}

TEST_F (CliReference, ALinkIsDownloadedIntoTheRipsFolderFirst)
{
    if (Downloader::findYtDlp().isEmpty() || Downloader::findFfmpegDir().isEmpty())
        TESSIK_SKIP_MISSING ("yt-dlp or ffmpeg is not installed");

    auto served = dir.getChildFile ("served");
    served.createDirectory();
    ASSERT_TRUE (writeToneWav (served.getChildFile ("reference.wav"), { { 330.0, 2.0 } }));
    // Serves the files in the served folder over local HTTP, so yt-dlp downloads without network
    // access.
    LocalHttpServer server (served);
    ASSERT_TRUE (server.isReady());

    ASSERT_TRUE (newProject ("song.tessik"));
    const auto url = server.urlFor ("reference.wav");
    // The sidecar path points nowhere, which shows that a plain link import does not need the
    // sidecar.
    const auto result = runOnce ({ "reference", path ("song.tessik"), url, "--timeout", "300" }, false,
                                 { "PLINTHMOOR_BRAIN=/nonexistent/brain.py" });
    ASSERT_EQ (result.exitCode, 0) << result.out;

    // The download lands in the rips folder under the test's HOME and keeps the served file's
    // name.
    const auto rip = rips().getChildFile ("reference.wav");
    const juce::StringArray expected { "sample 1\treference\t" + rip.getFullPathName(), "Imported reference.wav" };
    EXPECT_EQ (lines (result.out), expected);
    EXPECT_TRUE (rip.existsAsFile());
    ASSERT_TRUE (model.loadFromFile (dir.getChildFile ("song.tessik")));
    ASSERT_EQ (model.library().getNumChildren(), 1);
    // The 2 s tone is 4 beats at 120 bpm.
    EXPECT_NEAR (model.sampleLengthBeats ((int) model.library().getChild (0)[IDs::sampleId]), 4.0, 0.1);
}

TEST_F (CliReference, FailuresAreOneClearLineAndSaveNothing)
{
    ASSERT_TRUE (newProject ("song.tessik"));
    // Project text before any failing run; each case must leave the file identical to this.
    const auto before = dir.getChildFile ("song.tessik").loadFileAsString();
    ASSERT_TRUE (writeToneWav (dir.getChildFile ("a.wav"), { { 220.0, 0.5 } }));
    ASSERT_TRUE (dir.getChildFile ("junk.wav").replaceWithText ("not audio"));

    // A stand-in sidecar that never answers: the time limit ends the command.
    const auto stalled = dir.getChildFile ("stalled.py");
    // JSON::toString yields a double-quoted string literal that Python also reads. The script
    // records its pid and then sleeps 120 s, well past the 3 s timeout it is given.
    ASSERT_TRUE (stalled.replaceWithText ("import os, time\n"
                                          "open(" + juce::JSON::toString (path ("stalled.pid")) + ", 'w').write(str(os.getpid()))\n"
                                          "time.sleep(120)\n"));

    // Exit code 2 marks usage errors and 1 marks failures at run time; says is matched as a
    // substring of the merged output.
    struct Case { juce::StringArray args; juce::StringArray environment; int code; juce::String says; };
    const Case cases[] = {
        { { "reference", path ("song.tessik") }, {}, 2, "usage:" },
        { { "reference", path ("song.tessik"), path ("a.wav"), "--separate", "--separate" }, {}, 2, "given twice" },
        { { "reference", path ("song.tessik"), path ("a.wav"), "--timeout", "soon" }, {}, 2, "usage:" },
        { { "reference", path ("song.tessik"), path ("a.wav"), "--bpm", "120" }, {}, 2, "unknown option --bpm" },
        { { "reference", path ("missing.tessik"), path ("a.wav") }, {}, 1, "Open failed: " + path ("missing.tessik") },
        { { "reference", path ("song.tessik"), path ("missing.wav") }, {}, 1, "Open failed: " + path ("missing.wav") },
        { { "reference", path ("song.tessik"), path ("junk.wav") }, {}, 1, "Could not import junk.wav" },
        { { "reference", path ("song.tessik"), "file:///etc/hostname" }, {}, 1, "Open failed: " },
        { { "reference", path ("song.tessik"), "https://" }, {}, 1, "Download failed (see Log)" },
        { { "reference", path ("song.tessik"), path ("a.wav"), "--separate" },
          { "PLINTHMOOR_BRAIN=/nonexistent/brain.py" }, 1, "Sidecar missing" },
        { { "reference", path ("song.tessik"), path ("a.wav"), "--separate", "--timeout", "3" },
          { "PLINTHMOOR_BRAIN=" + stalled.getFullPathName() }, 1, "Reference import still running after 3 s; nothing saved" },
    };

    for (const auto& c : cases)
    {
        // Output is merged because error lines may go to standard error.
        const auto result = runOnce (c.args, true, c.environment);
        EXPECT_EQ (result.exitCode, c.code) << c.args.joinIntoString (" ") << "\n" << result.all;
        EXPECT_TRUE (result.all.contains (c.says)) << c.args.joinIntoString (" ") << "\n" << result.all;
        // Compared byte for byte: no case may save the project, not even partly.
        EXPECT_EQ (dir.getChildFile ("song.tessik").loadFileAsString(), before) << c.args.joinIntoString (" ");
    }

    // Leaving stopped the stalled sidecar.
    const int pid = dir.getChildFile ("stalled.pid").loadFileAsString().getIntValue();
    ASSERT_GT (pid, 0);
    // The tool is given up to 5 s after exiting for the stalled sidecar to die.
    const auto until = juce::Time::getMillisecondCounter() + 5000;
    auto alive = [pid]
    {
        // A missing stat file reads as empty, meaning gone. The state letter comes after the last
        // ')' because the command name in parentheses may itself contain ')'. A zombie ('Z') has
        // exited and counts as stopped.
        const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
        return stat.isNotEmpty() && ! stat.fromLastOccurrenceOf (")", false, false).trim().startsWithChar ('Z');
    };
    while (alive() && juce::Time::getMillisecondCounter() < until)
        juce::Thread::sleep (20);
    EXPECT_FALSE (alive());
}
