/*
 * Checks how SampleAnalyser queues sample analyses and hands them to the sidecar, using a shell
 * script as the sidecar program so the test can watch the processes from outside. Each test starts
 * many analyses through the fixture's analyser, sidecar and model, then pumps the message loop
 * until the queue drains. The first test holds every process until the slots are full, then checks
 * that the number in flight never exceeds maxConcurrentAnalyses and that every sample gets its
 * answer. The other two tests check that queued work is dropped when its sample is removed or the
 * project is replaced, while running work still finishes.
 */
#include "assistant/ServiceTestSupport.h"
#include "common/TestMessageLoop.h"

using namespace TreeRead;

// Importing many files queues their analyses: a few sidecar processes run at a
// time, and a queued analysis is not a sidecar request yet (whose time limit
// would be running), so the last of a long queue is analysed like the first.
TEST_F (SampleAnalyserTest, AnalysesRunAFewAtATimeAndEveryOneIsAnswered)
{
    // Each script process leaves a marker file named running.<pid> here and appends to counts how
    // many markers it saw, so the test can read concurrency from the files.
    const auto dir = tempDir().getChildFile ("runs");
    ASSERT_TRUE (dir.createDirectory());
    const auto script = tempDir().getChildFile ("brain.sh");
    // A process counts its own marker along with the others alive, so the largest number written
    // to counts is the most processes ever running at once; the process keeps its marker until go
    // exists.
    ASSERT_TRUE (script.replaceWithText (
        "dir=" + dir.getFullPathName().quoted ('\'') + "\n"
        "touch \"$dir/running.$$\"\n"
        "ls \"$dir\" | grep -c '^running\\.' >> \"$dir/counts\"\n"
        "cat > /dev/null\n"
        "while [ ! -f \"$dir/go\" ]; do sleep 0.02; done\n"   // held until the test has seen the slots fill
        "rm -f \"$dir/running.$$\"\n"
        "echo '{\"ok\": true, \"features\": {\"bpm\": 127, \"role\": \"bass\"}}'\n", false, false, "\n"));
    // The script runs under /bin/sh, so this test needs no Python.
    sidecar.setInterpreterPath ("/bin/sh");
    sidecar.setScriptPath (script.getFullPathName());

    int analysed = 0;
    analyser.onSampleAnalysed = [&] { ++analysed; };

    // The check below that only maxConcurrentAnalyses requests go out relies on 16 being more than
    // that cap.
    constexpr int files = 16;
    juce::Array<int> ids;
    for (int i = 0; i < files; ++i)
    {
        ids.add (librarySample (1.0, 0.5f, "loop" + juce::String (i)));
        // Every call names the same path; the script discards its request, so each answer is the
        // same.
        analyser.analyzeSample (ids.getLast(), tempDir().getChildFile ("loop.wav"), 0.0, {}, {});
    }
    // Straight after queuing, only the capped number have become sidecar requests, although all 16
    // count as pending analyses.
    EXPECT_EQ (sidecar.pendingRequests(), SampleAnalyser::maxConcurrentAnalyses);
    EXPECT_EQ (analyser.pendingAnalyses(), files);

    // Every slot takes a process, and they all wait together, each having counted
    // the others it saw; then they may go.
    const auto running = [&] { return dir.getNumberOfChildFiles (juce::File::findFiles, "running.*"); };
    // The slots are full only when the capped number of markers exist and as many processes have
    // written a count line; only then is go created.
    const auto counted = [&] { return juce::StringArray::fromLines (dir.getChildFile ("counts").loadFileAsString().trim()).size(); };
    ASSERT_TRUE (TestMessageLoop::pumpUntil ([&]
    {
        return running() == SampleAnalyser::maxConcurrentAnalyses && counted() == SampleAnalyser::maxConcurrentAnalyses;
    }, 60000, 10));
    EXPECT_EQ (sidecar.pendingRequests(), SampleAnalyser::maxConcurrentAnalyses);
    // The go file releases the waiting processes; later processes find it already there and answer
    // at once.
    ASSERT_TRUE (dir.getChildFile ("go").create());

    int mostRequests = 0;
    ASSERT_TRUE (TestMessageLoop::pumpUntil ([&]
    {
        // Records the peak number of in-flight requests while the queue drains; a peak above the
        // cap means queued analyses were sent too early.
        mostRequests = juce::jmax (mostRequests, sidecar.pendingRequests());
        return analyser.pendingAnalyses() == 0;
    }, 60000, 10));
    EXPECT_LE (mostRequests, SampleAnalyser::maxConcurrentAnalyses) << "queued analyses became requests early";
    EXPECT_EQ (analysed, files);
    // Every sample, including the last one queued, carries the bpm 127 from the script's answer.
    for (const int id : ids)
        EXPECT_DOUBLE_EQ (readDouble (model.findSampleNode (id), IDs::detectedBpm), 127.0) << id;

    int most = 0;
    juce::StringArray counts;
    counts.addLines (dir.getChildFile ("counts").loadFileAsString());
    counts.removeEmptyStrings();
    for (const auto& line : counts)
        most = juce::jmax (most, line.getIntValue());
    // One count line per process means each analysis started exactly one process; the largest
    // count being the cap shows it was reached and never passed.
    EXPECT_EQ (counts.size(), files);
    EXPECT_EQ (most, SampleAnalyser::maxConcurrentAnalyses);
}

// A sample removed while its analysis waits is not analysed at all.
TEST_F (SampleAnalyserTest, QueuedAnalysesOfRemovedSamplesAreDropped)
{
    const auto script = tempDir().getChildFile ("brain.sh");
    const auto log = tempDir().getChildFile ("requests");
    // The script appends each request and a newline to the log, then sleeps so that later analyses
    // are still queued when the sample is removed.
    ASSERT_TRUE (script.replaceWithText ("cat >> " + log.getFullPathName().quoted ('\'') + "\necho >> "
                                         + log.getFullPathName().quoted ('\'') + "\nsleep 0.2\n"
                                         "echo '{\"ok\": true, \"features\": {\"bpm\": 90}}'\n", false, false, "\n"));
    sidecar.setInterpreterPath ("/bin/sh");
    sidecar.setScriptPath (script.getFullPathName());

    juce::Array<int> ids;
    // Two more than the cap, so two analyses wait behind the running ones.
    for (int i = 0; i < SampleAnalyser::maxConcurrentAnalyses + 2; ++i)
    {
        ids.add (librarySample (1.0, 0.5f, "s" + juce::String (i)));
        analyser.analyzeSample (ids.getLast(), tempDir().getChildFile ("s" + juce::String (i) + ".wav"), 0.0, {}, {});
    }
    // The last sample goes while its analysis is still queued.
    model.removeSample (ids.getLast());

    ASSERT_TRUE (TestMessageLoop::pumpUntil ([&] { return analyser.pendingAnalyses() == 0; }, 30000, 10));
    const auto requests = log.loadFileAsString();
    // The second-to-last analysis was also queued, but its sample stays, so its request, which
    // names its file, does reach the sidecar.
    EXPECT_TRUE (requests.contains ("s" + juce::String (ids.size() - 2) + ".wav"));
    EXPECT_FALSE (requests.contains ("s" + juce::String (ids.size() - 1) + ".wav"));
}

// Analyses still waiting when the project is replaced (New, Open) were for
// samples of the old project: they are dropped, and only those already running
// finish.
TEST_F (SampleAnalyserTest, QueuedAnalysesOfAReplacedProjectAreDropped)
{
    const auto script = tempDir().getChildFile ("brain.sh");
    const auto log = tempDir().getChildFile ("requests");
    ASSERT_TRUE (script.replaceWithText ("cat >> " + log.getFullPathName().quoted ('\'') + "\necho >> "
                                         + log.getFullPathName().quoted ('\'') + "\nsleep 0.3\n"
                                         "echo '{\"ok\": true, \"features\": {\"bpm\": 90}}'\n", false, false, "\n"));
    sidecar.setInterpreterPath ("/bin/sh");
    sidecar.setScriptPath (script.getFullPathName());

    // Saving the fresh project gives the open case a file to load in place of the current project.
    const auto saved = tempDir().getChildFile ("empty.tessik");
    ASSERT_TRUE (model.saveToFile (saved));

    struct Case { const char* name; std::function<void()> replace; };
    const Case cases[] = {
        { "new", [&] { model.newProject(); } },
        { "open", [&] { ASSERT_TRUE (model.loadFromFile (saved)); } },
    };

    // Three more than the cap, so three analyses are still queued when the project is replaced.
    constexpr int queued = SampleAnalyser::maxConcurrentAnalyses + 3;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The log is cleared so the second case sees only its own requests.
        log.deleteFile();
        for (int i = 0; i < queued; ++i)
            analyser.analyzeSample (librarySample (1.0, 0.5f, "s" + juce::String (i)),
                                    tempDir().getChildFile ("s" + juce::String (i) + ".wav"), 0.0, {}, {});
        ASSERT_EQ (analyser.pendingAnalyses(), queued);

        c.replace();
        EXPECT_EQ (analyser.pendingAnalyses(), SampleAnalyser::maxConcurrentAnalyses) << "only the running ones";

        ASSERT_TRUE (TestMessageLoop::pumpUntil ([&] { return analyser.pendingAnalyses() == 0; }, 30000, 10));
        // This also waits for sidecar requests, so the running processes have written to the log
        // before it is read.
        ASSERT_TRUE (TestMessageLoop::pumpUntil ([&] { return sidecar.pendingRequests() == 0; }, 30000, 10));
        const auto requests = log.loadFileAsString();
        // Only the files queued first, with indices below the cap, reached the sidecar; the rest
        // were dropped unsent.
        for (int i = 0; i < queued; ++i)
            EXPECT_EQ (requests.contains ("s" + juce::String (i) + ".wav"), i < SampleAnalyser::maxConcurrentAnalyses) << i;
    }
}
