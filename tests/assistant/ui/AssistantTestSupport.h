#pragma once

// The real sidecar against the sidecar tests' fake language-model server on
// 127.0.0.1: the server runs in a child process the fixture owns, answers with
// the replies a test sets and records every request it gets.

#include "common/TestMessageLoop.h"
#include "common/LogWatch.h"
#include "common/UniqueTempFolder.h"
#include "base/Log.h"
#include "base/SidecarClient.h"
#include <juce_core/juce_core.h>
#include <cstdlib>
#include <dlfcn.h>
#include <map>
#include <string>
#include <vector>

namespace assistanttest
{
    inline juce::File sidecarScript() { return juce::File (TESSIK_SOURCE_DIR).getChildFile ("sidecar/brain.py"); }
    inline juce::File systemPython() { return juce::File ("/usr/bin/python3"); }

    inline void useRealSidecar (SidecarClient& sidecar)
    {
        sidecar.setInterpreterPath (systemPython().getFullPathName());
        sidecar.setScriptPath (sidecarScript().getFullPathName());
    }

    // Sets (or, with an empty value, removes) environment variables and puts
    // the old values back when it goes.
    class ScopedEnvironment
    {
    public:
        ScopedEnvironment() = default;
        ScopedEnvironment (std::initializer_list<std::pair<const char*, juce::String>> values)
        {
            for (auto& [name, value] : values)
                set (name, value);
        }

        ~ScopedEnvironment()
        {
            for (auto& [name, old] : saved)
            {
                if (old.first)
                    ::setenv (name.c_str(), old.second.c_str(), 1);
                else
                    ::unsetenv (name.c_str());
            }
        }

        void set (const char* name, const juce::String& value)
        {
            if (saved.find (name) == saved.end())
            {
                const char* old = std::getenv (name);
                saved[name] = { old != nullptr, old != nullptr ? std::string (old) : std::string() };
            }

            if (value.isEmpty())
                ::unsetenv (name);
            else
                ::setenv (name, value.toRawUTF8(), 1);
        }

        static juce::String get (const char* name)
        {
            const char* v = std::getenv (name);
            return v != nullptr ? juce::String::fromUTF8 (v) : juce::String();
        }

        static bool isSet (const char* name) { return std::getenv (name) != nullptr; }

    private:
        std::map<std::string, std::pair<bool, std::string>> saved;
    };

    // tests/assistant/ui/fake_llm_server.py in a child process.
    class FakeLanguageModel
    {
    public:
        FakeLanguageModel()
        {
            setReplies ({ juce::String() });
            const auto script = juce::File (TESSIK_TESTS_DIR).getChildFile ("assistant/ui/fake_llm_server.py");
            if (! systemPython().existsAsFile()
                || ! process.start (juce::StringArray { systemPython().getFullPathName(), script.getFullPathName(),
                                                        repliesFile().getFullPathName(), logFile().getFullPathName() },
                                    juce::ChildProcess::wantStdOut))
                return;

            // The first line is the base URL; reading ends early if the server dies.
            juce::String line;
            char c = 0;
            while (process.readProcessOutput (&c, 1) == 1 && c != '\n')
                line += juce::String::charToString ((juce::juce_wchar) (unsigned char) c);
            url = line.trim();
        }

        ~FakeLanguageModel()
        {
            process.kill();
            process.waitForProcessToFinish (5000);
            folder.deleteRecursively();
        }

        bool isReady() const { return url.startsWith ("http://127.0.0.1:"); }
        const juce::String& getUrl() const noexcept { return url; }

        // What the model answers, one entry per request (the last repeats): reply
        // texts, or JSON objects as text for the server's error and delay entries.
        void setReplies (const juce::StringArray& texts)
        {
            juce::Array<juce::var> list;
            for (auto& t : texts)
                list.add (t);
            repliesFile().replaceWithText (juce::JSON::toString (juce::var (list)));
        }

        void setRepliesJson (const juce::String& jsonList) { repliesFile().replaceWithText (jsonList); }

        // The request bodies the server received, oldest first.
        std::vector<juce::var> requests() const
        {
            std::vector<juce::var> found;
            juce::StringArray lines;
            lines.addLines (logFile().loadFileAsString());
            for (auto& l : lines)
                if (l.trim().isNotEmpty())
                    found.push_back (juce::JSON::parse (l));
            return found;
        }

        // The text of the last message of request i (the user's turn).
        juce::String lastUserText (size_t i) const
        {
            auto all = requests();
            if (i >= all.size())
                return {};
            auto* msgs = all[i].getProperty ("messages", {}).getArray();
            return msgs != nullptr && ! msgs->isEmpty() ? msgs->getLast().getProperty ("content", {}).toString()
                                                        : juce::String();
        }

    private:
        juce::File repliesFile() const { return folder.getChildFile ("replies.json"); }
        juce::File logFile() const { return folder.getChildFile ("requests.jsonl"); }

        juce::File folder = makeUniqueTempFolder ("tessik-fake-llm");
        juce::ChildProcess process;
        juce::String url;
    };

    // The environment the sidecar reads its assistant settings from, pointing at
    // the fake server.
    struct FakeServiceEnvironment : ScopedEnvironment
    {
        static constexpr const char* key = "sk-test-not-a-real-key";

        explicit FakeServiceEnvironment (const FakeLanguageModel& llm)
            : ScopedEnvironment ({ { "OPENAI_API_KEY", key }, { "OPENAI_BASE_URL", llm.getUrl() },
                                   { "OPENAI_MODEL", "test-model" }, { "OPENAI_REASONING_EFFORT", "low" } })
        {
        }
    };


    // A plan reply as the model writes it: {"reasoning", "actions", "suggestions"}.
    inline juce::String planText (const juce::String& reasoning, const juce::String& actionsJson,
                                  const juce::String& suggestionsJson = "[]")
    {
        return "{\"reasoning\": " + juce::JSON::toString (reasoning) + ", \"actions\": " + actionsJson
             + ", \"suggestions\": " + suggestionsJson + "}";
    }

    // A test process has no application object, so JUCE leaves Xlib's default
    // error handler in place, and that one ends the process on the harmless
    // errors a desktop window without a window manager raises (BadAtom for
    // window-manager atoms nobody created). The application ignores them; so
    // do tests that put windows on the desktop.
    inline void tolerateXErrors()
    {
        using Handler = int (*) (void*, void*);
        using SetHandler = Handler (*) (Handler);

        if (auto* lib = ::dlopen ("libX11.so.6", RTLD_LAZY))
            if (auto set = reinterpret_cast<SetHandler> (::dlsym (lib, "XSetErrorHandler")))
                set ([] (void*, void*) { return 0; });
    }

    // A stand-in sidecar: reads its request, then prints each line after its
    // pause (seconds), flushing as it goes, so a request can stay in flight.
    class ScriptedSidecar
    {
    public:
        ScriptedSidecar (std::initializer_list<std::pair<double, juce::String>> lines)
        {
            juce::Array<juce::var> steps;
            for (auto& [pause, text] : lines)
                steps.add (juce::Array<juce::var> { pause, text });
            script().replaceWithText ("import json, sys, time\n"
                                      "sys.stdin.read()\n"
                                      "for pause, line in json.loads(" + juce::JSON::toString (juce::JSON::toString (juce::var (steps), true)) + "):\n"
                                      "    time.sleep(pause)\n"
                                      "    print(line, flush=True)\n",
                                      false, false, "\n");
        }

        ~ScriptedSidecar() { folder.deleteRecursively(); }

        void attach (SidecarClient& sidecar) const
        {
            sidecar.setInterpreterPath (systemPython().getFullPathName());
            sidecar.setScriptPath (script().getFullPathName());
        }

    private:
        juce::File script() const { return folder.getChildFile ("scripted_brain.py"); }
        juce::File folder = makeUniqueTempFolder ("tessik-scripted-sidecar");
    };

    inline bool waitForSidecar (SidecarClient& sidecar, int maxMs = 60000)
    {
        return TestMessageLoop::pumpUntil ([&] { return sidecar.pendingRequests() == 0; }, maxMs);
    }
} // namespace assistanttest
