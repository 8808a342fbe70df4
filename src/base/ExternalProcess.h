#pragma once

#include <juce_core/juce_core.h>
#include <mutex>

// One external program (the sidecar, the downloader, a decoder), started in a
// process group of its own so that stopping it also stops whatever it started.
//
// Children never share descriptors: every pipe made here is close-on-exec and
// the child closes every descriptor above 2 before the program runs, so a child
// started at the same moment on another thread cannot hold this one's output
// open (which would keep its reader waiting long after it ended).
//
// The group is always ended before the program is reaped, so nothing it left
// running outlives it and its id is never reused while a signal is on its way.
//
// Threads: one thread runs the process (start, read, waitForExit, stop);
// kill() may be called from any other thread at any time.
class ExternalProcess
{
public:
    struct Options
    {
        juce::StringArray arguments;          // program first; a bare name is looked up on PATH
        juce::File workingDirectory;          // none: the current one
        juce::File standardInput;             // none: /dev/null
        bool captureOutput = true;            // standard output readable with read(), else /dev/null
        bool mergeErrors = false;             // standard error into the same pipe, else /dev/null
        juce::StringPairArray environment;    // variables set or replaced for the child
        juce::StringArray removedVariables;   // variables the child must not see
    };

    ExternalProcess() = default;
    ~ExternalProcess();                       // kills and reaps a program still running

    bool start (const Options& options);

    // Waits up to timeoutMs for output: the number of bytes read, 0 when none
    // came in time, -1 at the end of the output (or without a pipe).
    int read (void* buffer, int maxBytes, int timeoutMs);

    // True once the program has ended (it is then reaped); false when it still
    // runs after timeoutMs.
    bool waitForExit (int timeoutMs);

    // Asks the whole group to end (SIGTERM), so it can clean up, gives it
    // graceMs, then kills what is left (SIGKILL) and reaps the program.
    void stop (int graceMs);

    // Kills the whole group at once (SIGKILL).
    void kill();

    bool hasStarted() const noexcept     { return pid > 0; }
    int getProcessId() const noexcept    { return pid; }

    // Valid after waitForExit returned true.
    bool exitedNormally() const noexcept { return ended && signalled == 0; }
    int getExitCode() const noexcept     { return exitStatus; }
    int getSignal() const noexcept       { return signalled; }

    // True only for a program that ended by itself with status 0.
    bool succeeded() const noexcept      { return exitedNormally() && exitStatus == 0; }

    // Variables that carry secrets: only a process that needs one is given it.
    static juce::StringArray secretVariables();

private:
    bool reapIfEnded();
    void closePipe();

    std::mutex lock;          // guards pid, ended and the signals sent to the group
    int pid = -1;
    int outFd = -1;
    bool ended = false;
    int exitStatus = -1;
    int signalled = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ExternalProcess)
};
