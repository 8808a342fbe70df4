/*
 * Installs fatal-signal handlers that write a plain-text report with a backtrace, and reads that
 * report back on a later run. install copies the report path and signal names into fixed static
 * buffers, warms up backtrace, sets an alternate stack and registers onFatalSignal. The handler
 * then only reads those buffers and uses write, open and close, so everything it needs must be
 * filled before it can run. takeReport and reasonOf work afterwards on the saved file.
 */
#include "base/CrashReport.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

namespace
{
    constexpr int fatalSignals[] = { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT };
    constexpr int maxFrames = 64;

    // Filled before any crash: the handler may not allocate or format.
    char reportPath[4096] = {};
    // Indexed by signal number; only the fatal signals' entries are filled, each cut to 11
    // characters so the zeroed last byte stays its terminator.
    char signalNames[32][12] = {};

    // An alternate stack, so a stack overflow still gets its report.
    alignas (16) char alternateStack[64 * 1024];

    void writeText (int fd, const char* text)
    {
        auto length = ::strlen (text);
        // Loops because write may accept fewer bytes than asked; a failed or zero-byte write gives
        // up silently.
        while (length > 0)
        {
            const auto written = ::write (fd, text, length);
            if (written <= 0)
                return;
            text += written;
            length -= (size_t) written;
        }
    }

    void writeNumber (int fd, int value)
    {
        char digits[16];
        int n = 0;
        // Negative values print as 0; digits come out least significant first and are reversed, so
        // 140 is collected as "041" and written as "140".
        unsigned int v = value < 0 ? 0u : (unsigned int) value;
        do { digits[n++] = (char) ('0' + v % 10); v /= 10; } while (v > 0 && n < 15);
        char text[16];
        for (int i = 0; i < n; ++i)
            text[i] = digits[n - 1 - i];
        text[n] = 0;
        writeText (fd, text);
    }

    void writeReport (int fd, int signal, void* const* frames, int numFrames)
    {
        writeText (fd, "Tessik stopped by signal ");
        writeNumber (fd, signal);
        writeText (fd, " (");
        // The name comes from the table filled by install; a number outside 1 to 31 or an empty
        // slot prints "unknown".
        writeText (fd, signal > 0 && signal < 32 && signalNames[signal][0] != 0 ? signalNames[signal] : "unknown");
        writeText (fd, ")\nBacktrace:\n");
        ::backtrace_symbols_fd (frames, numFrames, fd);
    }

    void onFatalSignal (int signal)
    {
        void* frames[maxFrames];
        const int numFrames = ::backtrace (frames, maxFrames);

        if (reportPath[0] != 0)
        {
            // O_TRUNC keeps only the latest crash; an empty path or a failed open still leaves the
            // standard-error copy.
            const int fd = ::open (reportPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd >= 0)
            {
                writeReport (fd, signal, frames, numFrames);
                ::close (fd);
            }
        }
        writeReport (2, signal, frames, numFrames);

        // The handler was reset on entry (SA_RESETHAND): the signal now ends
        // the process the way it would have, core dump included.
        ::raise (signal);
    }
}

namespace CrashReport
{
    juce::String signalName (int signal)
    {
        switch (signal)
        {
            case SIGSEGV: return "SIGSEGV";
            case SIGBUS:  return "SIGBUS";
            case SIGILL:  return "SIGILL";
            case SIGFPE:  return "SIGFPE";
            case SIGABRT: return "SIGABRT";
            default:      return "signal " + juce::String (signal);
        }
    }

    void install (const juce::File& reportFile)
    {
        const auto path = reportFile.getFullPathName().toStdString();
        // A path too long for the buffer makes install return before arming anything, and any
        // earlier path stays in place.
        if (path.size() >= sizeof (reportPath))
            return;
        ::memcpy (reportPath, path.c_str(), path.size() + 1);

        for (const int s : fatalSignals)
            ::strncpy (signalNames[s], signalName (s).toRawUTF8(), sizeof (signalNames[s]) - 1);

        // backtrace() loads its unwinder on first use, which may allocate: do it now.
        void* warmUp[2];
        ::backtrace (warmUp, 2);

        stack_t stack {};
        stack.ss_sp = alternateStack;
        stack.ss_size = sizeof (alternateStack);
        ::sigaltstack (&stack, nullptr);

        struct sigaction action {};
        action.sa_handler = onFatalSignal;
        action.sa_flags = SA_RESETHAND | SA_ONSTACK;
        sigemptyset (&action.sa_mask);
        for (const int s : fatalSignals)
            ::sigaction (s, &action, nullptr);
    }

    juce::String takeReport (const juce::File& reportFile)
    {
        if (! reportFile.existsAsFile())
            return {};
        const auto text = reportFile.loadFileAsString();
        reportFile.deleteFile();
        return text;
    }

    juce::String reasonOf (const juce::String& report)
    {
        // Only the first line, without its newline and surrounding whitespace; an empty report
        // gives empty text.
        return report.upToFirstOccurrenceOf ("\n", false, false).trim();
    }
}
