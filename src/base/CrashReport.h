#pragma once

#include <juce_core/juce_core.h>

// What a fatal signal leaves behind. install() arms handlers for the signals
// that end a program abnormally (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT); when
// one arrives, the handler writes the signal and a backtrace into the report
// file (and to standard error) with async-signal-safe calls only, then lets the
// signal end the process as it would have. The next start reads the report
// (takeReport) and shows its reason.
//
// Threads: install() and takeReport() on the message thread at start-up; the
// handler runs on whichever thread received the signal.
namespace CrashReport
{
    // Arms the handlers; the report goes to `reportFile` (its folder must exist
    // by the time of the crash). Calling it again moves the report elsewhere.
    void install (const juce::File& reportFile);

    // The report a previous run left, removed once read; empty when there is none.
    juce::String takeReport (const juce::File& reportFile);

    // The report's first line ("Tessik stopped by signal 11 (SIGSEGV)").
    juce::String reasonOf (const juce::String& report);

    // "SIGSEGV" for 11, and so on; "signal N" for others.
    juce::String signalName (int signal);
}
