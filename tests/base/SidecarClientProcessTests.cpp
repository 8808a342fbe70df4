/*
 * Drives ExternalProcess through /bin/sh scripts and checks what a caller sees of a child. It
 * covers exit code versus terminating signal, and that stopping a child or letting it end also
 * ends the grandchildren in its group. It also checks that no stray descriptor leaks into a child,
 * and that removed variables, added variables and the working folder apply to the child only. The
 * helpers poll output with a 100 ms read timeout until read returns a negative count or a deadline
 * passes. The last test sends the sample loader's ffmpeg call through a PATH wrapper that records
 * its environment.
 */
#include <gtest/gtest.h>
#include "common/ProcessWatch.h"

#include "base/ExternalProcess.h"
#include "engine/SampleStore.h"
#include "common/UniqueTempFolder.h"

#include <fcntl.h>
#include <unistd.h>
#include <cstdlib>
#include <string>
#include "common/MissingTool.h"

// The child-process layer under the sidecar client, the downloader and the
// ffmpeg decoder: exit status, process groups, descriptors and environment.

namespace
{
    struct Scratch
    {
        juce::File dir = makeUniqueTempFolder ("tessik-process");
        ~Scratch() { dir.deleteRecursively(); }
    };

    ExternalProcess::Options shell (const juce::String& script)
    {
        ExternalProcess::Options options;
        options.arguments = { "/bin/sh", "-c", script };
        return options;
    }

    // Collects output until read returns a negative count, which means end of output, or until
    // maxMs elapses. A timed-out read that returns zero just loops again.
    juce::String readAll (ExternalProcess& process, int maxMs = 20000)
    {
        juce::MemoryOutputStream out;
        char chunk[256];
        const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) maxMs;
        while (juce::Time::getMillisecondCounter() < until)
        {
            const int n = process.read (chunk, (int) sizeof (chunk), 100);
            if (n < 0)
                break;
            out.write (chunk, (size_t) n);
        }
        return out.toString();
    }

    // Reads one byte at a time so nothing past the line feed is consumed. Resetting c to 0 means a
    // read that timed out without a byte adds nothing to the line.
    juce::String readLine (ExternalProcess& process, int maxMs = 20000)
    {
        juce::String line;
        char c = 0;
        const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) maxMs;
        while (juce::Time::getMillisecondCounter() < until && process.read (&c, 1, 100) >= 0)
        {
            if (c == '\n')
                break;
            if (c != 0)
                line += juce::String::charToString ((juce::juce_wchar) (unsigned char) c);
            c = 0;
        }
        return line;
    }


    // Lists the entries of /proc/<pid>/fd, which is Linux only. Natural sorting puts 10 after 2,
    // and the result is the child's open descriptor numbers as strings.
    juce::StringArray openDescriptors (int pid)
    {
        juce::StringArray fds;
        for (auto& f : juce::File ("/proc/" + juce::String (pid) + "/fd").findChildFiles (juce::File::findFilesAndDirectories, false))
            fds.add (f.getFileName());
        fds.sortNatural();
        return fds;
    }
}

TEST (ExternalProcess, ExitStatusAndSignalsAreToldApart)
{
    struct Case { const char* script; bool normal; int code; int signal; bool succeeded; };
    const Case cases[] = {
        { "exit 0", true, 0, 0, true },
        { "exit 3", true, 3, 0, false },
        { "kill -TERM $$", false, -1, SIGTERM, false },
        { "kill -KILL $$", false, -1, SIGKILL, false },
    };

    for (auto& c : cases)
    {
        ExternalProcess process;
        ASSERT_TRUE (process.start (shell (c.script))) << c.script;
        // None of the scripts prints anything, so reading to the end yields an empty string and
        // also waits for the pipe to close.
        EXPECT_EQ (readAll (process), juce::String());
        ASSERT_TRUE (process.waitForExit (20000)) << c.script;
        EXPECT_EQ (process.exitedNormally(), c.normal) << c.script;
        EXPECT_EQ (process.succeeded(), c.succeeded) << c.script;
        // In the kill cases the shell signals itself, so only getSignal is compared and the code
        // field is not used.
        if (c.normal)
            EXPECT_EQ (process.getExitCode(), c.code) << c.script;
        else
            EXPECT_EQ (process.getSignal(), c.signal) << c.script;
    }

    ExternalProcess missing;
    // A program that cannot be run makes start return false rather than giving a process that
    // exits.
    EXPECT_FALSE (missing.start ({ { "/nonexistent/program" } }));
}

TEST (ExternalProcess, StoppingEndsTheWholeGroupAndLetsItCleanUp)
{
    Scratch scratch;
    const auto cleaned = scratch.dir.getChildFile ("cleaned");

    // The program starts a grandchild, then waits; on SIGTERM it cleans up.
    ExternalProcess process;
    // The script prints its own pid and the background sleep's pid on one line, then blocks in
    // wait, so stop has to end both. The trap touches the marker only if SIGTERM arrives.
    ASSERT_TRUE (process.start (shell ("trap 'touch " + cleaned.getFullPathName().quoted ('\'') + "; exit 1' TERM\n"
                                       "sleep 30 &\n"
                                       "echo $$ $!\n"
                                       "wait\n")));
    juce::StringArray ids;
    ids.addTokens (readLine (process), " ", {});
    ASSERT_EQ (ids.size(), 2);

    process.stop (5000);

    EXPECT_TRUE (cleaned.existsAsFile()) << "SIGTERM came before the kill";
    for (auto& id : ids)
        EXPECT_TRUE (processGone (id.getIntValue())) << id;
    EXPECT_FALSE (process.exitedNormally() && process.succeeded());
}

TEST (ExternalProcess, AProgramThatEndsTakesWhatItLeftRunningAlong)
{
    ExternalProcess process;
    // The background sleep writes to /dev/null so it does not hold the output pipe. The shell
    // exits right after echoing the pid.
    ASSERT_TRUE (process.start (shell ("sleep 30 > /dev/null &\necho $!\n")));
    const int grandchild = readLine (process).getIntValue();
    ASSERT_GT (grandchild, 0);
    ASSERT_TRUE (process.waitForExit (20000));
    EXPECT_TRUE (process.succeeded());
    EXPECT_TRUE (processGone (grandchild));
}

// Another child started while this one runs must not hold its pipe, and no
// descriptor opened elsewhere in the program (even without close-on-exec)
// reaches a child.
TEST (ExternalProcess, ChildrenInheritNoDescriptors)
{
    // Opened without O_CLOEXEC, so exec alone would not close it in a child. It must be at least 3
    // to differ from the standard streams.
    const int stray = ::open ("/dev/null", O_RDONLY);   // no close-on-exec
    ASSERT_GE (stray, 3);

    ExternalProcess first;
    ASSERT_TRUE (first.start (shell ("echo ready; exec sleep 30")));
    EXPECT_EQ (readLine (first), "ready");

    ExternalProcess second;
    ASSERT_TRUE (second.start (shell ("exec sleep 30")));
    juce::Thread::sleep (200);   // let the shell turn into sleep

    // Only stdin, stdout and stderr may be open in the second child, not the stray descriptor and
    // not the first child's pipe.
    EXPECT_EQ (openDescriptors (second.getProcessId()), juce::StringArray ({ "0", "1", "2" }));

    // The first child's output ends when it does, whatever the second holds.
    first.kill();
    // If the second child held the first child's pipe open, this read would run to its 5 s
    // deadline instead of seeing end of output at once.
    EXPECT_EQ (readAll (first, 5000), juce::String());
    EXPECT_TRUE (first.waitForExit (5000));

    second.kill();
    EXPECT_TRUE (second.waitForExit (5000));
    ::close (stray);
}

TEST (ExternalProcess, EnvironmentAndWorkingFolderAreTheChildsOwn)
{
    Scratch scratch;
    ::setenv ("TESSIK_TEST_SECRET", "hidden", 1);
    ::setenv ("TESSIK_TEST_KEPT", "kept", 1);

    auto options = shell ("printf '%s|%s|%s|%s' \"$TESSIK_TEST_SECRET\" \"$TESSIK_TEST_KEPT\" \"$TESSIK_TEST_SET\" \"$PWD\"");
    options.removedVariables = { "TESSIK_TEST_SECRET" };
    options.environment.set ("TESSIK_TEST_SET", "given");
    options.workingDirectory = scratch.dir;

    ExternalProcess process;
    ASSERT_TRUE (process.start (options));
    EXPECT_EQ (readAll (process), "|kept|given|" + scratch.dir.getFullPathName());
    EXPECT_TRUE (process.waitForExit (20000));

    ::unsetenv ("TESSIK_TEST_SECRET");
    ::unsetenv ("TESSIK_TEST_KEPT");
    // The class lists the API key among its secret variables.
    EXPECT_TRUE (ExternalProcess::secretVariables().contains ("OPENAI_API_KEY"));
}

// The M4A decoder is an external ffmpeg: it runs without the assistant's key.
TEST (ExternalProcess, TheFfmpegDecoderNeverSeesTheApiKey)
{
    Scratch scratch;
    const auto realFfmpeg = juce::File ("/usr/bin/ffmpeg");
    if (! realFfmpeg.existsAsFile())
        TESSIK_SKIP_MISSING ("ffmpeg is not installed");

    // A real M4A, then a stand-in ffmpeg first on PATH that notes its environment.
    const auto m4a = scratch.dir.getChildFile ("tone.m4a");
    {
        ExternalProcess make;
        ASSERT_TRUE (make.start ({ { realFfmpeg.getFullPathName(), "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                     "sine=frequency=440:duration=1", m4a.getFullPathName() } }));
        ASSERT_TRUE (make.waitForExit (60000) && make.succeeded());
    }

    const auto bin = scratch.dir.getChildFile ("bin");
    bin.createDirectory();
    const auto noted = scratch.dir.getChildFile ("env.txt");
    const auto fake = bin.getChildFile ("ffmpeg");
    fake.replaceWithText ("#!/bin/sh\nenv > " + noted.getFullPathName().quoted ('\'') + "\nexec "
                          + realFfmpeg.getFullPathName() + " \"$@\"\n", false, false, "\n");
    fake.setExecutePermission (true);

    // PATH is saved and restored around the load so only this load sees the wrapper. The key is
    // set so that its absence in the recorded environment means something.
    const std::string oldPath = std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "";
    ::setenv ("PATH", (bin.getFullPathName().toStdString() + ":" + oldPath).c_str(), 1);
    ::setenv ("OPENAI_API_KEY", "sk-test-not-for-decoders", 1);

    SampleStore store;
    const auto sample = store.load (m4a, 44100.0);

    ::setenv ("PATH", oldPath.c_str(), 1);
    ::unsetenv ("OPENAI_API_KEY");

    ASSERT_NE (sample, nullptr);
    EXPECT_NEAR (sample->getLengthSeconds(), 1.0, 0.1);
    const auto environment = noted.loadFileAsString();
    // Without PATH in env.txt the wrapper never ran, and the missing key would prove nothing.
    ASSERT_TRUE (environment.contains ("PATH=")) << "the stand-in did not run";
    EXPECT_FALSE (environment.contains ("OPENAI_API_KEY"));
}
