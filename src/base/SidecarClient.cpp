#include "base/SidecarClient.h"
#include "base/ExternalProcess.h"
#include "base/BackgroundTask.h"
#include "base/Log.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

// Everything a call in flight needs lives here, shared by the client and its
// worker threads and posted callbacks, so a worker or a posted reply that
// outlives the client still touches only live memory.
struct SidecarClient::State
{
    std::mutex lock;                         // guards the paths, the folder and the children
    juce::String interpreter;
    juce::String script;
    juce::File folder;
    std::vector<ExternalProcess*> children;

    std::atomic<int> counter { 0 };
    std::atomic<bool> alive { true };
    std::atomic<int> pending { 0 };          // async calls whose done callback has not run
    std::atomic<int> running { 0 };          // worker threads still working
    std::atomic<int> timeLimitOverrideMs { 0 };

    ~State()
    {
        // Request files are always deleted, so the folder is empty unless a
        // worker is somehow still writing; deleteFile refuses a non-empty folder.
        if (folder != juce::File())
            folder.deleteFile();
    }

    juce::File ensureFolder()
    {
        std::lock_guard<std::mutex> guard (lock);

        if (folder != juce::File() && folder.isDirectory())
            return folder;

        // A client being destroyed starts nothing, so it needs no new folder.
        if (! alive)
            return {};

        auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory);

        for (int attempt = 0; attempt < 16; ++attempt)
        {
            auto name = "tessik-sidecar-" + juce::String ((int) ::getpid()) + "-"
                        + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64());
            auto candidate = temp.getChildFile (name);

            // mkdir fails when the name exists, so nobody else's folder is adopted.
            if (::mkdir (candidate.getFullPathName().toRawUTF8(), 0700) == 0)
            {
                ::chmod (candidate.getFullPathName().toRawUTF8(), 0700);
                folder = candidate;
                return folder;
            }
        }

        return {};
    }
};

namespace
{
    const char* const failureText = "sidecar call failed";

    // A stopped sidecar gets this long to remove its own files before it is killed.
    constexpr int stopGraceMs = 1500;
    constexpr int streamingExitWaitMs = 2000;

    // var::isObject() is also true for arrays; a reply must be a real object.
    bool isJsonObject (const juce::var& value)
    {
        return value.getDynamicObject() != nullptr;
    }

    // One prepared call: id and envelope are fixed on the calling thread so ids
    // follow the order in which calls were made.
    struct Call
    {
        int id = 0;
        juce::String envelope;
        juce::String interpreter;
        juce::String script;
        int timeLimitMs = 0;
        bool passesApiKey = false;
    };

    Call prepare (SidecarClient::State& state, const juce::String& command, const juce::var& args)
    {
        Call call;
        call.id = ++state.counter;
        call.envelope = SidecarClient::buildEnvelope (call.id, command, args);

        {
            std::lock_guard<std::mutex> guard (state.lock);
            call.interpreter = state.interpreter;
            call.script = state.script;
        }

        auto overrideMs = state.timeLimitOverrideMs.load();
        call.timeLimitMs = overrideMs > 0 ? overrideMs : SidecarClient::defaultTimeLimitMs (command);
        call.passesApiKey = SidecarClient::needsApiKey (command);
        return call;
    }

    void postPartial (const std::shared_ptr<SidecarClient::State>& state,
                      const std::shared_ptr<SidecarClient::PartialCallback>& onPartial,
                      const juce::String& text)
    {
        if (onPartial == nullptr || ! *onPartial)
            return;

        juce::MessageManager::callAsync ([state, onPartial, text]
        {
            if (state->alive)
                (*onPartial) (text);
        });
    }

    // Cuts the byte stream at line feeds, so a line split between reads, or a
    // multi-byte character split between reads, is decoded whole.
    class StreamingReply
    {
    public:
        std::function<void (const juce::String&)> onPartialText;

        void addByte (char byte)
        {
            if (byte == '\n')
            {
                handleLine (takeLine());
                return;
            }

            buffer.push_back (byte);
        }

        void finish()
        {
            auto rest = takeLine().trim();

            if (rest.isEmpty())
                return;

            auto parsed = juce::JSON::parse (rest);

            if (isJsonObject (parsed) && ! parsed.hasProperty ("partial"))
                result = parsed;
        }

        juce::var result;

    private:
        juce::String takeLine()
        {
            auto text = juce::String::fromUTF8 (buffer.data(), (int) buffer.size());
            buffer.clear();
            return text;
        }

        void handleLine (const juce::String& raw)
        {
            auto line = raw.trim();

            if (line.isEmpty())
                return;

            auto parsed = juce::JSON::parse (line);

            if (! isJsonObject (parsed))
                return;

            if (parsed.hasProperty ("partial"))
            {
                if (onPartialText)
                    onPartialText (parsed.getProperty ("partial", {}).toString());
            }
            else
            {
                result = parsed;   // the last result line wins
            }
        }

        std::vector<char> buffer;
    };

    bool writeRequestFile (const juce::File& file, const juce::String& envelope)
    {
        file.deleteFile();
        juce::FileOutputStream out (file);

        if (out.failedToOpen())
            return false;

        auto text = envelope + "\r\n";
        auto ok = out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
        out.flush();
        return ok && out.getStatus().wasOk();
    }

    void forgetChild (SidecarClient::State& state, ExternalProcess* child)
    {
        std::lock_guard<std::mutex> guard (state.lock);
        auto& list = state.children;
        list.erase (std::remove (list.begin(), list.end(), child), list.end());
    }

    // Removes the call's request file and temporary folder however the call ended.
    struct CallFiles
    {
        juce::File request, temporary;

        ~CallFiles()
        {
            request.deleteFile();
            temporary.deleteRecursively();
        }
    };

    // Runs one call to the end on the current thread. With onPartial null the
    // blocking rule applies (last non-blank line), otherwise the streaming rule.
    juce::var runCall (const std::shared_ptr<SidecarClient::State>& state, const Call& call,
                       const std::shared_ptr<SidecarClient::PartialCallback>* onPartial)
    {
        using Clock = std::chrono::steady_clock;

        if (call.interpreter.isEmpty() || call.script.isEmpty())
            return SidecarClient::failureReply();

        auto folder = state->ensureFolder();

        if (folder == juce::File())
            return SidecarClient::failureReply();

        CallFiles files { folder.getChildFile ("qz_req_" + juce::String (call.id) + ".json"),
                          folder.getChildFile ("tmp_" + juce::String (call.id)) };

        if (! writeRequestFile (files.request, call.envelope) || ! files.temporary.createDirectory())
            return SidecarClient::failureReply();

        // The paths travel as separate arguments, never inside the command
        // text, so quotes, spaces, "$" or backticks in them run nothing.
        ExternalProcess::Options options;
        options.arguments = { "/bin/sh", "-c", "exec \"$0\" \"$1\" < \"$2\"",
                              call.interpreter, call.script, files.request.getFullPathName() };
        options.captureOutput = true;

        // Temporary files of the sidecar and of what it starts land in the
        // call's own folder, removed even when the call is killed.
        options.environment.set ("TMPDIR", files.temporary.getFullPathName());

        // The sidecar and every interpreter it starts stand in the call's own
        // folder with Python's safe-path mode, so a module lying in the folder
        // the program was started from ("demucs/", "numpy.py") shadows nothing.
        options.workingDirectory = files.temporary;
        options.environment.set ("PYTHONSAFEPATH", "1");
        options.environment.set (SidecarClient::timeLimitVariable, juce::String (call.timeLimitMs / 1000.0, 3));

        if (! call.passesApiKey)
            options.removedVariables = ExternalProcess::secretVariables();

        auto child = std::make_shared<ExternalProcess>();
        bool started = false;
        const auto deadline = Clock::now() + std::chrono::milliseconds (call.timeLimitMs);

        {
            // Registering under the lock means the destructor either sees this
            // child and kills it, or this call sees the client gone and starts nothing.
            std::lock_guard<std::mutex> guard (state->lock);

            if (state->alive)
            {
                started = child->start (options);

                if (started)
                    state->children.push_back (child.get());
            }
        }

        if (! started)
            return SidecarClient::failureReply();

        const bool streaming = onPartial != nullptr;
        StreamingReply reply;
        juce::MemoryOutputStream output;

        if (streaming)
        {
            auto callback = *onPartial;
            reply.onPartialText = [state, callback] (const juce::String& text) { postPartial (state, callback, text); };
        }

        bool gaveUp = false;
        char chunk[4096];

        // Short slices, so a client being destroyed is noticed promptly. A
        // grandchild that escaped the group may keep the pipe open: the time
        // limit ends the reading then, not the end of the output.
        for (;;)
        {
            const auto now = Clock::now();

            if (! state->alive || now >= deadline)
            {
                gaveUp = true;
                break;
            }

            const auto leftMs = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - now).count();
            const int numRead = child->read (chunk, (int) sizeof (chunk), (int) juce::jlimit<long long> (1, 50, leftMs));

            if (numRead < 0)
                break;

            if (streaming)
                for (int i = 0; i < numRead; ++i)
                    reply.addByte (chunk[i]);
            else if (numRead > 0)
                output.write (chunk, (size_t) numRead);
        }

        if (gaveUp)
        {
            child->stop (stopGraceMs);
        }
        else
        {
            if (streaming)
                reply.finish();

            // A child that closed its output but lingers gets until the deadline
            // (blocking) or two seconds (streaming), then is stopped.
            const auto leftMs = (int) std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();

            if (! child->waitForExit (streaming ? streamingExitWaitMs : juce::jlimit (0, 120000, leftMs)))
                child->stop (stopGraceMs);
        }

        forgetChild (*state, child.get());

        juce::var result;

        if (! gaveUp && state->alive)
            result = streaming ? reply.result : SidecarClient::parseBlockingOutput (output.toUTF8());

        return isJsonObject (result) ? result : SidecarClient::failureReply();
    }

    // Keeps the pending count up while a done callback is still to run; the
    // count drops when the last copy is destroyed, whether the callback ran or
    // the message was dropped.
    struct PendingToken
    {
        explicit PendingToken (std::shared_ptr<SidecarClient::State> s) : state (std::move (s)) { ++state->pending; }
        ~PendingToken() { --state->pending; }
        std::shared_ptr<SidecarClient::State> state;
    };

    void launchCall (const std::shared_ptr<SidecarClient::State>& state, Call call,
                     std::shared_ptr<SidecarClient::PartialCallback> onPartial,
                     SidecarClient::DoneCallback onDone)
    {
        auto token = std::make_shared<PendingToken> (state);
        ++state->running;

        auto task = [state, call, onPartial, onDone, token]() mutable
        {
            auto reply = runCall (state, call, onPartial != nullptr ? &onPartial : nullptr);

            if (onDone)
            {
                juce::MessageManager::callAsync ([state, onDone, reply, token]
                {
                    if (state->alive)
                        onDone (reply);
                });
            }

            token.reset();
            --state->running;
        };

        if (! launchBackgroundTask (std::move (task)))
            --state->running;
    }
}

//==============================================================================
SidecarClient::SidecarClient()
    : state (std::make_shared<State>())
{
    state->interpreter = resolveInterpreterPath();
    juce::String problem;
    state->script = resolveScriptPath (runningExecutable(), &problem);

    if (problem.isNotEmpty())
        Log::get().error (problem);
}

SidecarClient::~SidecarClient()
{
    {
        std::lock_guard<std::mutex> guard (state->lock);
        state->alive = false;

        for (auto* child : state->children)
            child->kill();
    }

    // Workers end as soon as their killed child closes its output. A child
    // that left a grandchild holding the pipe cannot be waited for forever;
    // such a worker keeps only the shared state alive and posts nothing that runs.
    auto until = juce::Time::getMillisecondCounter() + 5000;

    while (state->running > 0 && juce::Time::getMillisecondCounter() < until)
        juce::Thread::sleep (5);

    // Replies still queued on the message thread keep the shared state alive,
    // and may never be dispatched at exit: remove the (empty) folder now.
    std::lock_guard<std::mutex> guard (state->lock);

    if (state->folder != juce::File())
        state->folder.deleteFile();
}

bool SidecarClient::brainExists() const
{
    auto path = getScriptPath();
    return juce::File::isAbsolutePath (path) && juce::File (path).existsAsFile();
}

juce::var SidecarClient::request (const juce::String& command, const juce::var& args)
{
    return runCall (state, prepare (*state, command, args), nullptr);
}

juce::var SidecarClient::requestStreaming (const juce::String& command, const juce::var& args,
                                           PartialCallback onPartial)
{
    auto callback = std::make_shared<PartialCallback> (std::move (onPartial));
    return runCall (state, prepare (*state, command, args), &callback);
}

void SidecarClient::requestAsync (const juce::String& command, const juce::var& args, DoneCallback onDone)
{
    launchCall (state, prepare (*state, command, args), nullptr, std::move (onDone));
}

void SidecarClient::requestAsyncStreaming (const juce::String& command, const juce::var& args,
                                           PartialCallback onPartial, DoneCallback onDone)
{
    launchCall (state, prepare (*state, command, args),
                std::make_shared<PartialCallback> (std::move (onPartial)), std::move (onDone));
}

int SidecarClient::pendingRequests() const   { return state->pending.load(); }
int SidecarClient::requestCount() const      { return state->counter.load(); }

juce::String SidecarClient::getInterpreterPath() const
{
    std::lock_guard<std::mutex> guard (state->lock);
    return state->interpreter;
}

juce::String SidecarClient::getScriptPath() const
{
    std::lock_guard<std::mutex> guard (state->lock);
    return state->script;
}

juce::File SidecarClient::getRequestFolder() const
{
    return state->ensureFolder();
}

void SidecarClient::setInterpreterPath (const juce::String& path)
{
    std::lock_guard<std::mutex> guard (state->lock);
    state->interpreter = path;
}

void SidecarClient::setScriptPath (const juce::String& path)
{
    std::lock_guard<std::mutex> guard (state->lock);
    state->script = path;
}

void SidecarClient::setTimeLimitOverrideMs (int ms)
{
    state->timeLimitOverrideMs = juce::jmax (0, ms);
}

//==============================================================================
juce::var SidecarClient::failureReply()
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("ok", false);
    object->setProperty ("error", failureText);
    return juce::var (object);
}

bool SidecarClient::isSuccess (const juce::var& reply)
{
    if (reply.getDynamicObject() == nullptr)
        return false;
    const auto ok = reply.getProperty ("ok", false);
    return ok.isBool() && (bool) ok;
}

int SidecarClient::defaultTimeLimitMs (const juce::String& command)
{
    constexpr int minute = 60 * 1000;

    // Stem separation of a whole song is by far the slowest job; language-model
    // and transcription calls come next; analysis of one file is quick.
    if (command == "separate")
        return 15 * minute;

    if (command == "plan" || command == "suggest_moves" || command == "transcribe"
        || command == "extract_melody")
        return 5 * minute;

    return 2 * minute;
}

bool SidecarClient::needsApiKey (const juce::String& command)
{
    return command == "plan" || command == "suggest_moves";
}

juce::String SidecarClient::buildEnvelope (int id, const juce::String& command, const juce::var& args)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("id", id);
    object->setProperty ("cmd", command);
    object->setProperty ("args", args);
    return juce::JSON::toString (juce::var (object), true, 15);
}

juce::var SidecarClient::parseBlockingOutput (const juce::String& output)
{
    juce::StringArray lines;
    lines.addLines (output);

    for (int i = lines.size(); --i >= 0;)
    {
        if (lines[i].trim().isEmpty())
            continue;

        auto parsed = juce::JSON::parse (lines[i]);
        return isJsonObject (parsed) ? parsed : failureReply();
    }

    return failureReply();
}

juce::File SidecarClient::runningExecutable()
{
    char buffer[4096];
    const auto length = ::readlink ("/proc/self/exe", buffer, sizeof (buffer) - 1);

    if (length <= 0 || buffer[0] != '/')
        return {};

    return juce::File (juce::String::fromUTF8 (buffer, (int) length));
}

juce::String SidecarClient::resolveScriptPath (const juce::File& executable, juce::String* problem)
{
   #if defined (TESSIK_BUILD_TREE) && defined (TESSIK_SOURCE_TREE)
    return resolveScriptPath (executable, juce::File (TESSIK_BUILD_TREE), juce::File (TESSIK_SOURCE_TREE), problem);
   #else
    return resolveScriptPath (executable, {}, {}, problem);
   #endif
}

juce::String SidecarClient::resolveScriptPath (const juce::File& executable, const juce::File& buildTree,
                                               const juce::File& checkout, juce::String* problem)
{
    auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("PLINTHMOOR_BRAIN", {});

    if (fromEnvironment.isNotEmpty())
    {
        // A relative path would be read against whatever folder the program
        // was started in, which is exactly what must never choose code to run.
        if (juce::File::isAbsolutePath (fromEnvironment))
            return juce::File (fromEnvironment).getFullPathName();

        if (problem != nullptr)
            *problem = "PLINTHMOOR_BRAIN must be an absolute path (got \"" + fromEnvironment + "\"); the sidecar is off";

        return {};
    }

    if (executable == juce::File())
        return {};

    auto prefix = executable.getParentDirectory().getParentDirectory();

    // An installed tree keeps the sidecar in share/ beside bin/.
    auto installed = prefix.getChildFile ("share/tessik/sidecar/brain.py");

    if (installed.existsAsFile())
        return installed.getFullPathName();

    auto bundled = prefix.getChildFile ("Resources/sidecar/brain.py");

    if (bundled.existsAsFile())
        return bundled.getFullPathName();

    // A program still inside the build tree it was configured in runs the
    // checkout's sidecar; a copy anywhere else finds only what was installed.
    if (buildTree != juce::File() && checkout != juce::File() && executable.isAChildOf (buildTree))
    {
        auto fromCheckout = checkout.getChildFile ("sidecar/brain.py");

        if (fromCheckout.existsAsFile())
            return fromCheckout.getFullPathName();
    }

    return {};
}

juce::String SidecarClient::resolveInterpreterPath()
{
    auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("PLINTHMOOR_PYTHON", {});
    return fromEnvironment.isNotEmpty() ? fromEnvironment : juce::String ("python3");
}
