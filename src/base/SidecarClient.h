#pragma once

#include <juce_core/juce_core.h>
#include <functional>
#include <memory>

// The only bridge to the sidecar: an external script that a system interpreter
// runs as a short-lived child process, one process per request. Each call writes
// a JSON envelope to a request file, runs the script with that file on standard
// input and reads JSON lines from its standard output. Replies are handed back
// uninterpreted.
//
// Threads: the blocking forms run on the calling (worker) thread; the
// asynchronous forms are called on the message thread, run the request on a
// thread of their own and post every callback back to the message thread.
// After destruction no posted callback runs, so a reply arriving while the
// application quits never reaches a destroyed model.
//
// Paths reach the child as separate arguments, never as command text. Request
// files live in a private folder (mode 0700) and are deleted after every call,
// with the call's own temporary folder (the sidecar's TMPDIR and working folder,
// with Python's safe-path mode so nothing there is imported). The sidecar runs
// in a process group of its own: past its command's time limit the whole group
// (the interpreter and whatever it started) is stopped and the call ends in the
// failure object. The limit reaches the sidecar in TESSIK_TIME_LIMIT_SEC so it
// can answer before it. The assistant's API key is passed only to the commands
// that call the language model.
class SidecarClient
{
public:
    using PartialCallback = std::function<void (const juce::String&)>;
    using DoneCallback    = std::function<void (const juce::var&)>;

    // Resolves the interpreter and the script from the environment and the
    // executable's location; touches no file beyond testing existence.
    SidecarClient();
    ~SidecarClient();

    bool brainExists() const;

    // Blocking: the reply object, or the failure object.
    juce::var request (const juce::String& command, const juce::var& args);

    // Blocking: posts every partial text to the message thread as it arrives,
    // returns the final reply object, or the failure object.
    juce::var requestStreaming (const juce::String& command, const juce::var& args,
                                PartialCallback onPartial);

    // Return at once; callbacks run later on the message thread.
    void requestAsync (const juce::String& command, const juce::var& args, DoneCallback onDone);
    void requestAsyncStreaming (const juce::String& command, const juce::var& args,
                                PartialCallback onPartial, DoneCallback onDone);

    // Asynchronous calls whose done callback has not yet run (or been dropped).
    // Lets a command-line tool pump the message loop until all replies are in.
    int pendingRequests() const;

    // Requests made in this run; the next request uses this value plus one.
    int requestCount() const;

    juce::String getInterpreterPath() const;
    juce::String getScriptPath() const;

    // The private folder holding request files (created on first use).
    juce::File getRequestFolder() const;

    // Overrides for tests and tools; take effect for calls started afterwards.
    void setInterpreterPath (const juce::String& path);
    void setScriptPath (const juce::String& path);

    // A positive value replaces the per-command time limits; 0 restores them.
    void setTimeLimitOverrideMs (int ms);

    //==============================================================================
    // Pure rules, public so they can be tested in isolation.

    // {"ok": false, "error": "sidecar call failed"}
    static juce::var failureReply();

    // True only for a reply object whose "ok" is the boolean true.
    static bool isSuccess (const juce::var& reply);

    // How long a command may run before its child process is killed.
    static int defaultTimeLimitMs (const juce::String& command);

    // Only the language-model commands see the API key.
    static bool needsApiKey (const juce::String& command);

    // The environment variable that tells the sidecar its time limit (seconds).
    static constexpr const char* timeLimitVariable = "TESSIK_TIME_LIMIT_SEC";

    // The envelope text of one request: {"id", "cmd", "args"} on one line.
    static juce::String buildEnvelope (int id, const juce::String& command, const juce::var& args);

    // Blocking rule: only the last non-blank line is parsed; it must be an object.
    static juce::var parseBlockingOutput (const juce::String& output);

    // The running program's real path, from /proc/self/exe: never derived
    // from argv[0] or the working folder. Empty when it cannot be read.
    static juce::File runningExecutable();

    // Where the script is looked for, relative to a real executable path:
    // PLINTHMOOR_BRAIN (an absolute path, else refused), the installed
    // share/tessik/sidecar beside bin/, a bundle's Resources/sidecar, and, for a
    // program inside the build tree it was configured in, that checkout's
    // sidecar/. Never the working folder. Returns empty when nothing applies;
    // a refused PLINTHMOOR_BRAIN leaves its reason in problem.
    static juce::String resolveScriptPath (const juce::File& executable, juce::String* problem = nullptr);
    static juce::String resolveScriptPath (const juce::File& executable, const juce::File& buildTree,
                                           const juce::File& checkout, juce::String* problem = nullptr);
    static juce::String resolveInterpreterPath();

    // Shared with worker threads and posted callbacks (defined in the .cpp).
    struct State;

private:
    std::shared_ptr<State> state;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SidecarClient)
};
