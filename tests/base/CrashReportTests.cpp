#include <gtest/gtest.h>

#include "base/CrashReport.h"
#include "common/UniqueTempFolder.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>

// A fatal signal leaves its reason and a backtrace in the report file, and the
// process still ends by that signal. Each case crashes a forked child.
TEST (CrashReport, AFatalSignalLeavesItsReasonAndABacktraceAndStillEndsTheProcess)
{
    const auto folder = makeUniqueTempFolder ("tessik-crash");
    const auto report = folder.getChildFile ("crash-report.txt");

    struct Case { const char* what; int signal; void (*crash)(); };
    const Case cases[] = {
        { "a bad memory access", SIGSEGV, [] { volatile int* volatile nowhere = nullptr; *nowhere = 1; } },
        { "an abort", SIGABRT, [] { std::abort(); } },
        { "a raised bus error", SIGBUS, [] { ::raise (SIGBUS); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        report.deleteFile();

        const pid_t child = ::fork();
        ASSERT_GE (child, 0);
        if (child == 0)
        {
            // Only what is safe after fork in a threaded program: no test macros.
            ::close (2);   // keep the child's copy of the report out of the test output
            CrashReport::install (report);
            c.crash();
            ::_exit (0);
        }

        int status = 0;
        ASSERT_EQ (::waitpid (child, &status, 0), child);
        ASSERT_TRUE (WIFSIGNALED (status)) << "the signal still ends the process; status " << status;
        EXPECT_EQ (WTERMSIG (status), c.signal);

        const auto text = CrashReport::takeReport (report);
        const auto expected = "Tessik stopped by signal " + juce::String (c.signal) + " (" + CrashReport::signalName (c.signal) + ")";
        EXPECT_EQ (CrashReport::reasonOf (text), expected) << text;
        EXPECT_TRUE (text.contains ("Backtrace:\n"));
        juce::StringArray lines;
        lines.addLines (text.fromFirstOccurrenceOf ("Backtrace:\n", false, false));
        lines.removeEmptyStrings();
        EXPECT_GE (lines.size(), 3) << text;   // the handler, the crash and its callers
        EXPECT_FALSE (report.exists()) << "read once, then gone";
    }

    EXPECT_TRUE (CrashReport::takeReport (report).isEmpty());
    folder.deleteRecursively();
}
