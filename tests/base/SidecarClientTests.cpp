/*
 * Exercises SidecarClient, which runs an interpreter on a script and exchanges one JSON request
 * and one JSON reply per call. Small shell or Python scripts in a scratch folder stand in for the
 * sidecar. The tests cover reading the reply from the last non-blank line, the one-line envelope,
 * the private request folder and its cleanup, and streamed partial lines delivered on the message
 * thread. They also cover time limits that stop the child and its grandchildren, which commands
 * see the API key, and how the script and interpreter are found from the environment, install
 * prefix or build tree. Async calls need the message loop pumped, while blocking calls return the
 * reply directly.
 */
#include <gtest/gtest.h>
#include "common/ProcessWatch.h"

#include "base/SidecarClient.h"
#include "common/TestMessageLoop.h"
#include "common/UniqueTempFolder.h"

#include <juce_events/juce_events.h>

#include <sys/stat.h>
#include <cstdlib>
#include <map>
#include <string>

using TestMessageLoop::pumpUntil;

namespace
{
    // Scripts need Unix line ends: replaceWithText writes CR LF by default.
    void writeScriptText (const juce::File& file, const juce::String& text)
    {
        // The two false flags write plain 8-bit text with no byte order mark, which /bin/sh and
        // python3 read as is.
        file.replaceWithText (text, false, false, "\n");
    }

    // A scratch folder for fake sidecar scripts, removed after each test.
    struct ScratchFolder
    {
        ScratchFolder()
        {
            folder = makeUniqueTempFolder ("tessik-sidecar-test");
        }

        ~ScratchFolder() { folder.deleteRecursively(); }

        // A shell script run by /bin/sh; DIR in the body is replaced by the
        // quoted scratch folder path.
        juce::File script (const juce::String& body, const juce::String& name = "brain.sh") const
        {
            // The name may include subfolders; creating the parent first lets a caller place a
            // script in a folder that does not exist yet.
            auto file = folder.getChildFile (name);
            file.getParentDirectory().createDirectory();
            // Every occurrence of DIR is replaced, which is why the stalled-sidecar script spells
            // its TMPDIR pattern so it avoids that substring.
            writeScriptText (file, body.replace ("DIR", folder.getFullPathName().quoted ('\'')));
            return file;
        }

        juce::File folder;
    };

    // Points the client at /bin/sh and the given script, overriding whatever interpreter and
    // script it picked when it was constructed.
    std::unique_ptr<SidecarClient> makeShellClient (const juce::File& script)
    {
        auto client = std::make_unique<SidecarClient>();
        client->setInterpreterPath ("/bin/sh");
        client->setScriptPath (script.getFullPathName());
        return client;
    }

    // Matches only the client's own failure object: an object with a boolean ok set to false and
    // this exact error text. A script's own ok false reply does not match unless it carries the
    // same text.
    bool isFailure (const juce::var& reply)
    {
        return reply.isObject() && reply["ok"].isBool() && ! (bool) reply["ok"]
               && reply["error"].toString() == "sidecar call failed";
    }

    // Counts files and folders directly inside the folder; used to show the request folder is
    // empty after calls.
    int numEntries (const juce::File& folder)
    {
        return folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories);
    }
}


// These tests change the two locating variables; put back what the run had.
struct SidecarEnvironmentRestorer
{
    // Saves only the variables that are set, so the destructor can unset the ones that were absent
    // instead of leaving them set to an empty string.
    SidecarEnvironmentRestorer()
    {
        for (auto* name : names)
            if (auto* v = std::getenv (name))
                saved[name] = v;
    }
    ~SidecarEnvironmentRestorer()
    {
        for (auto* name : names)
        {
            auto it = saved.find (name);
            if (it != saved.end()) ::setenv (name, it->second.c_str(), 1);
            else                   ::unsetenv (name);
        }
    }
    const char* names[2] = { "PLINTHMOOR_BRAIN", "PLINTHMOOR_PYTHON" };
    std::map<std::string, std::string> saved;
};

TEST (SidecarClient, BlockingRuleParsesOnlyTheLastNonBlankLine)
{
    struct Case { const char* output; bool accepted; };

    const Case cases[] = {
        { "{\"ok\": true}\n", true },
        { "{\"ok\": true}\n\n   \n", true },                 // blank last lines are skipped
        { "{\"ok\": true}\r\n", true },
        { "noise\n{\"ok\": true}", true },                  // earlier lines never matter
        { "{\"ok\": true}\ntrailing garbage\n", false },    // only the last line is parsed
        { "{\"ok\": true}\n[1, 2]\n", false },               // an array is not an object
        { "{\"ok\": true}\n42\n", false },
        { "", false },
        { "\n \n", false },
    };

    for (auto& c : cases)
    {
        auto reply = SidecarClient::parseBlockingOutput (c.output);
        SCOPED_TRACE (c.output);

        // Rejected output must come back as the client's failure object, not as null or as the
        // parsed non-object.
        if (c.accepted)
            EXPECT_TRUE (reply.isObject() && (bool) reply["ok"]);
        else
            EXPECT_TRUE (isFailure (reply));
    }
}

TEST (SidecarClient, EnvelopeIsOneLineWithIdCmdArgsInOrder)
{
    auto* args = new juce::DynamicObject();
    args->setProperty ("file", "/tmp/a \"b\".wav");
    args->setProperty ("k", 10);

    // Id 7 and a file name with spaces and double quotes check that JSON escaping keeps the
    // envelope on one line and that the value round-trips.
    auto text = SidecarClient::buildEnvelope (7, "analyze", juce::var (args));

    EXPECT_FALSE (text.containsAnyOf ("\r\n"));
    // Key order is checked on the raw text because parsing the JSON would hide it.
    EXPECT_LT (text.indexOf ("\"id\""), text.indexOf ("\"cmd\""));
    EXPECT_LT (text.indexOf ("\"cmd\""), text.indexOf ("\"args\""));

    auto parsed = juce::JSON::parse (text);
    EXPECT_EQ ((int) parsed["id"], 7);
    EXPECT_EQ (parsed["cmd"].toString(), "analyze");
    EXPECT_EQ (parsed["args"]["file"].toString(), "/tmp/a \"b\".wav");
    EXPECT_EQ ((int) parsed["args"]["k"], 10);
}

TEST (SidecarClient, RequestFileIsWrittenInAPrivateFolderAndRemovedAfterEveryCall)
{
    ScratchFolder scratch;
    // Echo the request's own file name and copy its bytes, then answer.
    auto script = scratch.script ("path=$(readlink /proc/$$/fd/0)\n"
                                  "cat > DIR/captured\n"
                                  "printf '{\"ok\": true, \"path\": \"%s\"}\\n' \"$path\"\n");
    // The script runs readlink on its descriptor 0 to get the path of the file attached as its
    // standard input, so the reply reveals where the request was written.
    auto clientOwner = makeShellClient (script);
    auto& client = *clientOwner;

    juce::var args (new juce::DynamicObject());
    args.getDynamicObject()->setProperty ("file", "x.wav");
    auto first = client.request ("analyze", args);

    ASSERT_TRUE ((bool) first["ok"]) << juce::JSON::toString (first);

    auto folder = client.getRequestFolder();
    // A client's first request gets id 1, and the file name carries that id.
    EXPECT_EQ (juce::File (first["path"].toString()), folder.getChildFile ("qz_req_1.json"));
    EXPECT_EQ (folder.getParentDirectory(), juce::File::getSpecialLocation (juce::File::tempDirectory));
    EXPECT_TRUE (folder.getFileName().startsWith ("tessik-sidecar-"));

    struct stat info {};
    ASSERT_EQ (::stat (folder.getFullPathName().toRawUTF8(), &info), 0);
    // Only the owner may read, write or enter the folder: mode 0700, with no group or other bits.
    EXPECT_EQ (info.st_mode & 0777, 0700u);

    auto captured = scratch.folder.getChildFile ("captured").loadFileAsString();
    // The script's stdin held exactly the envelope for id 1 followed by CR LF.
    EXPECT_EQ (captured, SidecarClient::buildEnvelope (1, "analyze", args) + "\r\n");

    EXPECT_FALSE (juce::File (first["path"].toString()).exists());
    EXPECT_EQ (numEntries (folder), 0);

    // Ids keep counting, also across failed calls, and every file is removed.
    client.setScriptPath (scratch.folder.getChildFile ("missing.sh").getFullPathName());
    // The call with a missing script still uses id 2, so the streaming call after it gets id 3.
    EXPECT_TRUE (isFailure (client.request ("analyze", {})));
    EXPECT_EQ (numEntries (folder), 0);

    client.setScriptPath (script.getFullPathName());
    auto third = client.requestStreaming ("plan", {}, nullptr);
    EXPECT_EQ (juce::File (third["path"].toString()).getFileName(), "qz_req_3.json");
    EXPECT_EQ (client.requestCount(), 3);
    EXPECT_EQ (numEntries (folder), 0);
}

TEST (SidecarClient, PrivateFolderIsRemovedWithTheClient)
{
    juce::File folder;

    {
        SidecarClient client;
        // The folder exists as soon as the client is constructed, before any request.
        folder = client.getRequestFolder();
        EXPECT_TRUE (folder.isDirectory());
    }

    EXPECT_FALSE (folder.exists());
}

TEST (SidecarClient, MissingScriptOrInterpreterEndsInTheFailureObject)
{
    ScratchFolder scratch;
    auto script = scratch.script ("echo '{\"ok\": true}'\n");

    SidecarClient client;
    client.setInterpreterPath ("/bin/sh");
    client.setScriptPath (scratch.folder.getChildFile ("nope/brain.py").getFullPathName());
    EXPECT_FALSE (client.brainExists());
    EXPECT_TRUE (isFailure (client.request ("analyze", {})));

    client.setScriptPath (script.getFullPathName());
    EXPECT_TRUE (client.brainExists());
    EXPECT_TRUE ((bool) client.request ("analyze", {})["ok"]);

    // A missing interpreter fails the call even though the script is present.
    client.setInterpreterPath (scratch.folder.getChildFile ("no-python").getFullPathName());
    EXPECT_TRUE (isFailure (client.request ("analyze", {})));

    // A folder is not a script.
    client.setScriptPath (scratch.folder.getFullPathName());
    EXPECT_FALSE (client.brainExists());
}

TEST (SidecarClient, PathsWithQuotesAndCommandSubstitutionRunNothing)
{
    ScratchFolder scratch;
    auto previousCwd = juce::File::getCurrentWorkingDirectory();
    // With the scratch folder as working folder, a relative touch from any injected command would
    // leave its marker here or in the hostile folder.
    scratch.folder.setAsCurrentWorkingDirectory();

    // Whatever a shell would make of these names, it must never see them as code.
    auto hostile = scratch.folder.getChildFile ("a\"b$(touch pwned1) `touch pwned2` 'c");
    // The folder name holds a double quote, $( ), backticks and a single quote, so any shell
    // quoting of the path would break.
    ASSERT_TRUE (hostile.createDirectory());
    auto script = hostile.getChildFile ("brain $(touch pwned3).sh");
    writeScriptText (script, "echo '{\"ok\": true, \"ran\": \"yes\"}'\n");

    auto interpreterLink = hostile.getChildFile ("sh\"$(touch pwned4)");
    // The interpreter is reached through a symlink whose own name carries a quote and $( ), so the
    // interpreter path is tested as well as the script path.
    ASSERT_EQ (::symlink ("/bin/sh", interpreterLink.getFullPathName().toRawUTF8()), 0);

    SidecarClient client;
    client.setInterpreterPath (interpreterLink.getFullPathName());
    client.setScriptPath (script.getFullPathName());
    auto reply = client.request ("analyze", {});

    // The script did run, so missing markers mean the names were passed as plain arguments, not
    // that nothing was started.
    EXPECT_EQ (reply["ran"].toString(), "yes");

    for (auto name : { "pwned1", "pwned2", "pwned3", "pwned4" })
    {
        EXPECT_FALSE (scratch.folder.getChildFile (name).exists()) << name;
        EXPECT_FALSE (hostile.getChildFile (name).exists()) << name;
    }

    previousCwd.setAsCurrentWorkingDirectory();
}

TEST (SidecarClient, StreamingDeliversPartialsInOrderThenTheResult)
{
    ScratchFolder scratch;
    // 9000 bytes is more than two reads of 4096, so the result line reaches the client split over
    // three chunks and must be put back together.
    const auto longText = juce::String::repeatedString ("x", 9000);   // spans three 4096-byte reads

    struct Case
    {
        const char* name;
        juce::String body;
        juce::StringArray partials;
        bool accepted;
    };

    const Case cases[] = {
        { "three partials and a long result",
          "printf '{\"partial\": \"a\"}\\n{\"partial\": \"ab\"}\\n'\n"
          "echo 'not json'\n"
          "printf '{\"partial\": \"abc\"}\\n'\n"
          "printf '{\"ok\": true, \"text\": \"" + longText + "\"}\\n'\n",
          { "a", "ab", "abc" }, true },
        { "result without a trailing line feed",
          "printf '{\"partial\": \"p\"}\\n  \\n{\"ok\": true, \"text\": \"end\"}'\n",
          { "p" }, true },
        { "last result wins, garbage after it is ignored",
          "printf '{\"ok\": false}\\n{\"ok\": true, \"text\": \"second\"}\\n[1]\\ngarbage\\n'\n",
          {}, true },
        { "only partials",
          "printf '{\"partial\": \"one\"}\\n{\"partial\": \"two\"}\\n'\n",
          { "one", "two" }, false },
        { "no output", "exit 3\n", {}, false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto clientOwner = makeShellClient (scratch.script (c.body));
    auto& client = *clientOwner;

        juce::StringArray seen;
        juce::var result;
        bool done = false;
        int partialsAfterDone = 0;

        // Both callbacks must run on the message thread. partialsAfterDone counts any partial
        // delivered after the final result, which would break the ordering.
        client.requestAsyncStreaming ("plan", {},
                                      [&] (const juce::String& text)
                                      {
                                          EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
                                          partialsAfterDone += done ? 1 : 0;
                                          seen.add (text);
                                      },
                                      [&] (const juce::var& reply)
                                      {
                                          EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
                                          result = reply;
                                          done = true;
                                      });

        // The async call returns at once; pumping the loop until nothing is pending lets its
        // callbacks be dispatched here.
        pumpUntil ([&] { return client.pendingRequests() == 0; });

        ASSERT_TRUE (done);
        EXPECT_EQ (partialsAfterDone, 0);
        // The non-JSON line, blank lines and result lines without a partial key are not forwarded
        // as partials.
        EXPECT_EQ (seen, c.partials);

        if (c.accepted)
            EXPECT_TRUE ((bool) result["ok"]) << juce::JSON::toString (result);
        else
            EXPECT_TRUE (isFailure (result));
    }

    // Blocking streaming calls on the first and third scripts check the result text itself: the
    // 9000-character text arrives whole, and the later of two results is chosen.
    auto longResult = makeShellClient (scratch.script (cases[0].body))->requestStreaming ("plan", {}, nullptr);
    EXPECT_EQ (longResult["text"].toString(), longText);

    auto secondResult = makeShellClient (scratch.script (cases[2].body))->requestStreaming ("plan", {}, nullptr);
    EXPECT_EQ (secondResult["text"].toString(), "second");
}

TEST (SidecarClient, PartialsArriveWhileTheSidecarIsStillRunning)
{
    ScratchFolder scratch;
    // The sidecar waits for the partial to have been seen before it answers:
    // a client that buffers output until the end would run into the time limit.
    auto script = scratch.script ("printf '{\"partial\": \"thinking\"}\\n'\n"
                                  "i=0\n"
                                  "while [ ! -f DIR/seen ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n"
                                  "printf '{\"ok\": true}\\n'\n");
    auto clientOwner = makeShellClient (script);
    auto& client = *clientOwner;
    // The script waits up to 400 × 0.05 s = 20 s for the marker, longer than this 15 s limit, so
    // it can only answer in time if the partial is delivered while it is still running.
    client.setTimeLimitOverrideMs (15000);

    juce::var result;
    bool done = false;

    client.requestAsyncStreaming ("plan", {},
                                  [&] (const juce::String&) { scratch.folder.getChildFile ("seen").create(); },
                                  [&] (const juce::var& reply) { result = reply; done = true; });

    pumpUntil ([&] { return done; });

    ASSERT_TRUE (done);
    EXPECT_TRUE ((bool) result["ok"]);
    EXPECT_TRUE (scratch.folder.getChildFile ("seen").exists());
}

TEST (SidecarClient, StalledSidecarIsStoppedWithWhatItStartedAndItsTemporaryFiles)
{
    ScratchFolder scratch;
    // The script starts a grandchild (as the sidecar starts decoders and
    // separators), leaves a temporary file and stalls; the grandchild holds
    // the output pipe open. Both processes and the file must go at the limit.
    auto script = scratch.script ("sleep 30 &\n"
                                  "echo $$ $! > DIR/pids\n"
                                  // (spelt so the DIR placeholder leaves it alone)
                                  "t=$(env | sed -n 's/^TMP[D]IR=//p')\n"
                                  "echo scratch > \"$t/decoded.wav\"\n"
                                  "echo \"$t\" > DIR/tmpdir\n"
                                  "printf '{\"partial\": \"started\"}\\n'\n"
                                  "wait\n"
                                  "echo '{\"ok\": true}'\n");
    auto clientOwner = makeShellClient (script);
    auto& client = *clientOwner;
    // Long enough for a loaded machine to start the script and write its pids.
    client.setTimeLimitOverrideMs (2500);

    // The script never finishes on its own, so the call ends at the 2.5 s limit and must return
    // the failure object.
    EXPECT_TRUE (isFailure (client.request ("analyze", {})));

    juce::StringArray ids;
    // pids holds the shell's pid and the background sleep's pid; both must be gone, so the limit
    // ends the whole group and not just the shell.
    ids.addTokens (scratch.folder.getChildFile ("pids").loadFileAsString(), " \n", {});
    ids.removeEmptyStrings();
    ASSERT_EQ (ids.size(), 2) << "the script did not start its grandchild";
    for (auto& id : ids)
        EXPECT_TRUE (processGone (id.getIntValue())) << "process " << id << " outlived the limit";

    const juce::File temporary (scratch.folder.getChildFile ("tmpdir").loadFileAsString().trim());
    // The child's TMPDIR must lie inside the request folder and be removed after the call, taking
    // decoded.wav with it.
    ASSERT_TRUE (temporary.isAChildOf (client.getRequestFolder())) << temporary.getFullPathName();
    EXPECT_FALSE (temporary.exists());

    juce::StringArray partials;
    juce::var result;
    bool done = false;
    // The same stalled script through the async streaming path still ends in the failure object
    // and leaves the request folder empty.
    client.requestAsyncStreaming ("separate", {},
                                  [&] (const juce::String& text) { partials.add (text); },
                                  [&] (const juce::var& reply) { result = reply; done = true; });
    pumpUntil ([&] { return done; });

    ASSERT_TRUE (done);
    EXPECT_TRUE (isFailure (result));
    EXPECT_EQ (numEntries (client.getRequestFolder()), 0);
}

TEST (SidecarClient, OnlyTheLanguageModelCommandsSeeTheApiKeyAndEveryCallItsLimit)
{
    ScratchFolder scratch;
    // The script echoes the API key and the time-limit variable that the client puts in the
    // child's environment.
    auto script = scratch.script ("printf '{\"ok\": true, \"key\": \"%s\", \"limit\": \"%s\"}\\n' "
                                  "\"$OPENAI_API_KEY\" \"$TESSIK_TIME_LIMIT_SEC\"\n");
    auto clientOwner = makeShellClient (script);
    auto& client = *clientOwner;

    const char* previous = std::getenv ("OPENAI_API_KEY");
    const std::string saved = previous != nullptr ? previous : "";
    ::setenv ("OPENAI_API_KEY", "sk-test-only-for-the-assistant", 1);

    struct Case { const char* command; bool seesKey; };
    const Case cases[] = {
        { "plan", true }, { "suggest_moves", true },
        { "analyze", false }, { "separate", false }, { "segment", false }, { "transcribe", false },
        { "extract_melody", false }, { "match", false },
    };

    for (auto& c : cases)
    {
        // plan goes through the streaming call and the rest through the plain one, so both paths
        // are checked for the key and the limit.
        const auto reply = juce::String (c.command) == "plan" ? client.requestStreaming (c.command, {}, nullptr)
                                                              : client.request (c.command, {});
        ASSERT_TRUE ((bool) reply["ok"]) << c.command;
        EXPECT_EQ (reply["key"].toString(), c.seesKey ? "sk-test-only-for-the-assistant" : "") << c.command;
        // The variable holds seconds: a 5-minute command, for example, sees 300.
        EXPECT_DOUBLE_EQ (reply["limit"].toString().getDoubleValue(),
                          SidecarClient::defaultTimeLimitMs (c.command) / 1000.0) << c.command;
    }

    // Puts the key back as it was, or unsets it if it had not been set before.
    if (previous != nullptr) ::setenv ("OPENAI_API_KEY", saved.c_str(), 1);
    else                     ::unsetenv ("OPENAI_API_KEY");
}

TEST (SidecarClient, TimeLimitsFollowTheCommand)
{
    constexpr int minute = 60 * 1000;

    struct Case { const char* command; int limitMs; };
    const Case cases[] = {
        { "separate", 15 * minute },
        { "plan", 5 * minute }, { "suggest_moves", 5 * minute },
        { "transcribe", 5 * minute }, { "extract_melody", 5 * minute },
        { "analyze", 2 * minute }, { "match", 2 * minute }, { "segment", 2 * minute },
    };

    for (auto& c : cases)
        EXPECT_EQ (SidecarClient::defaultTimeLimitMs (c.command), c.limitMs) << c.command;
}

TEST (SidecarClient, RepliesAfterDestructionNeverRunTheirCallbacks)
{
    ScratchFolder scratch;
    auto fast = scratch.script ("echo '{\"ok\": true}'\n", "fast.sh");
    // exec replaces the shell with sleep, so the slow child is one process that idles for 60 s
    // unless it is killed.
    auto slow = scratch.script ("exec sleep 60\n", "slow.sh");

    bool called = false;

    {
        auto clientOwner = makeShellClient (fast);
    auto& client = *clientOwner;
        // The first call runs the fast script; changing the path before the second call makes the
        // second child run the slow one.
        client.requestAsync ("analyze", {}, [&] (const juce::var&) { called = true; });
        client.setScriptPath (slow.getFullPathName());
        client.requestAsync ("analyze", {}, [&] (const juce::var&) { called = true; });

        // Let the fast call finish and post its reply without dispatching it.
        juce::Thread::sleep (500);
    }   // destruction kills the slow child and waits for both workers

    // Running the loop after the client is gone gives any posted reply a chance to be delivered;
    // called must stay false.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    EXPECT_FALSE (called);
}

TEST (SidecarClient, AsyncCallsCountAsPendingUntilTheirCallbackRan)
{
    ScratchFolder scratch;
    auto clientOwner = makeShellClient (scratch.script ("sleep 0.2; echo '{\"ok\": true}'\n"));
    auto& client = *clientOwner;

    int replies = 0;

    for (int i = 0; i < 3; ++i)
        client.requestAsync ("analyze", {}, [&] (const juce::var& reply) { replies += (bool) reply["ok"] ? 1 : 0; });

    client.requestAsync ("analyze", {}, nullptr);   // an empty callback is allowed

    // All four calls, including the one with no callback, are pending at once, since each script
    // sleeps 0.2 s before answering.
    EXPECT_EQ (client.pendingRequests(), 4);
    EXPECT_EQ (client.requestCount(), 4);   // ids are taken when the call is made

    pumpUntil ([&] { return client.pendingRequests() == 0; });

    EXPECT_EQ (client.pendingRequests(), 0);
    // The call with no callback also leaves the pending count but adds no reply.
    EXPECT_EQ (replies, 3);
}

TEST (SidecarClient, ScriptIsNeverTakenFromTheWorkingFolderOrItsAncestors)
{
    SidecarEnvironmentRestorer restoreEnvironment;
    ScratchFolder scratch;
    ::unsetenv ("PLINTHMOOR_BRAIN");

    // Writes a dummy script at the given path, creating its folder first.
    auto place = [] (const juce::File& file)
    {
        file.getParentDirectory().createDirectory();
        writeScriptText (file, "# brain\n");
        return file.getFullPathName();
    };

    // A planted sidecar in the working folder, beside the executable and in
    // every ancestor of a lone program: none of them is code to run.
    auto planted = scratch.folder.getChildFile ("pack");
    auto deep = planted.getChildFile ("kicks/bin");
    ASSERT_TRUE (deep.createDirectory());
    place (planted.getChildFile ("sidecar/brain.py"));
    place (deep.getChildFile ("sidecar/brain.py"));
    // Scripts now sit in pack/sidecar, pack/kicks/bin/sidecar and pack/kicks/sidecar: an ancestor,
    // beside the executable, and its parent.
    place (deep.getParentDirectory().getChildFile ("sidecar/brain.py"));

    const juce::File noTree;
    // With an empty install prefix and checkout, an executable in deep resolves to nothing despite
    // the planted scripts around it.
    EXPECT_EQ (SidecarClient::resolveScriptPath (deep.getChildFile ("tessik"), noTree, noTree), juce::String());

    {
        auto previous = juce::File::getCurrentWorkingDirectory();
        planted.setAsCurrentWorkingDirectory();
        // The client resolves its script when constructed, so the working folder is switched only
        // around the constructor.
        SidecarClient client;
        previous.setAsCurrentWorkingDirectory();

        EXPECT_FALSE (client.getScriptPath().startsWith (planted.getFullPathName())) << client.getScriptPath();
    }
}

TEST (SidecarClient, BuildTreeProgramsUseTheirCheckoutAndNoOtherCopy)
{
    SidecarEnvironmentRestorer restoreEnvironment;
    ScratchFolder scratch;
    ::unsetenv ("PLINTHMOOR_BRAIN");

    auto checkout = scratch.folder.getChildFile ("src");
    auto build = scratch.folder.getChildFile ("src/build");
    auto script = checkout.getChildFile ("sidecar/brain.py");
    script.getParentDirectory().createDirectory();
    writeScriptText (script, "# brain\n");

    struct Case { juce::File executable; bool findsCheckout; };
    const Case cases[] = {
        { build.getChildFile ("tessik-cli"), true },
        { build.getChildFile ("tests/tessik-tests"), true },
        { build.getChildFile ("Tessik_artefacts/Release/Tessik"), true },
        { scratch.folder.getChildFile ("copied/bin/tessik-cli"), false },   // a copy out of the tree
        { scratch.folder.getChildFile ("src/buildings/tessik-cli"), false }, // a sibling whose name only starts alike
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.executable.getFullPathName());
        // build is the build tree and checkout the source tree passed in; an executable outside
        // build, including a text-prefix sibling, must not use the checkout.
        auto found = SidecarClient::resolveScriptPath (c.executable, build, checkout);
        EXPECT_EQ (found, c.findsCheckout ? script.getFullPathName() : juce::String());
    }

    // The real executable is read from the kernel, not from argv[0] and the
    // working folder: it stays the same wherever the process stands.
    auto before = SidecarClient::runningExecutable();
    auto previous = juce::File::getCurrentWorkingDirectory();
    scratch.folder.setAsCurrentWorkingDirectory();
    auto after = SidecarClient::runningExecutable();
    previous.setAsCurrentWorkingDirectory();

    EXPECT_TRUE (before.existsAsFile());
    EXPECT_EQ (before, after);
    // The result must not land under the scratch folder that was current during the second call.
    EXPECT_FALSE (before.isAChildOf (scratch.folder));
}

TEST (SidecarClient, ScriptLocationOrder)
{
    SidecarEnvironmentRestorer restoreEnvironment;
    ScratchFolder scratch;
    auto bin = scratch.folder.getChildFile ("prefix/bin");
    bin.createDirectory();
    auto exe = bin.getChildFile ("tessik");
    auto checkout = scratch.folder.getChildFile ("checkout");

    auto place = [] (const juce::File& file)
    {
        file.getParentDirectory().createDirectory();
        writeScriptText (file, "# brain\n");
        return file.getFullPathName();
    };

    ::unsetenv ("PLINTHMOOR_BRAIN");
    auto fromCheckout = place (checkout.getChildFile ("sidecar/brain.py"));
    // With only the checkout copy present, the checkout copy is used.
    EXPECT_EQ (SidecarClient::resolveScriptPath (exe, scratch.folder.getChildFile ("prefix"), checkout), fromCheckout);

    auto bundled = place (scratch.folder.getChildFile ("prefix/Resources/sidecar/brain.py"));
    // A Resources copy under the prefix then wins over the checkout.
    EXPECT_EQ (SidecarClient::resolveScriptPath (exe, scratch.folder.getChildFile ("prefix"), checkout), bundled);

    // An installed program uses its installed sidecar before anything else.
    auto installed = place (scratch.folder.getChildFile ("prefix/share/tessik/sidecar/brain.py"));
    EXPECT_EQ (SidecarClient::resolveScriptPath (exe, scratch.folder.getChildFile ("prefix"), checkout), installed);

    // The environment wins even when its file does not exist.
    auto missing = scratch.folder.getChildFile ("elsewhere/brain.py").getFullPathName();
    ::setenv ("PLINTHMOOR_BRAIN", missing.toRawUTF8(), 1);
    ::setenv ("PLINTHMOOR_PYTHON", "/usr/bin/python3", 1);
    {
        SidecarClient client;
        // The variable's path is used even though no file exists there; brainExists reports it
        // missing rather than falling back.
        EXPECT_EQ (client.getScriptPath(), missing);
        EXPECT_EQ (client.getInterpreterPath(), "/usr/bin/python3");
        EXPECT_FALSE (client.brainExists());
    }

    // A relative one is refused with its reason, even when a file of that
    // name sits in the working folder.
    auto previous = juce::File::getCurrentWorkingDirectory();
    scratch.folder.setAsCurrentWorkingDirectory();
    place (scratch.folder.getChildFile ("sidecar/brain.py"));
    ::setenv ("PLINTHMOOR_BRAIN", "sidecar/brain.py", 1);
    juce::String problem;
    // A relative path in the variable gives an empty result and fills problem with a reason that
    // mentions absolute paths.
    EXPECT_EQ (SidecarClient::resolveScriptPath (exe, {}, {}, &problem), juce::String());
    EXPECT_TRUE (problem.contains ("absolute")) << problem;
    {
        SidecarClient client;
        // A client constructed in this state has no script, even with sidecar/brain.py in the
        // working folder.
        EXPECT_FALSE (client.brainExists());
    }
    previous.setAsCurrentWorkingDirectory();

    ::unsetenv ("PLINTHMOOR_BRAIN");
    ::unsetenv ("PLINTHMOOR_PYTHON");

    // Without the interpreter variable the default is the bare name python3.
    EXPECT_EQ (SidecarClient::resolveInterpreterPath(), "python3");

    // With nothing found there is no script at all.
    auto lonely = scratch.folder.getChildFile ("lonely/bin/tessik");
    // With no prefix, no checkout and no variable, the script path is empty.
    EXPECT_EQ (SidecarClient::resolveScriptPath (lonely, {}, {}), juce::String());
}

TEST (SidecarClient, ChildInterpretersImportNothingFromTheFolderTheProgramStandsIn)
{
    ScratchFolder scratch;

    // The program's working folder holds a module that announces its import;
    // the sidecar starts an interpreter with -c and one with -m, the forms
    // that put the working folder first on their module path.
    auto planted = scratch.folder.getChildFile ("downloads");
    planted.getChildFile ("shadow_probe").createDirectory();
    writeScriptText (planted.getChildFile ("shadow_probe/__init__.py"), "SHADOWED = True\n");
    writeScriptText (planted.getChildFile ("shadow_probe/__main__.py"), "print('SHADOWED')\n");

    auto script = scratch.folder.getChildFile ("brain.py");
    // The script starts child interpreters with -c and -m, reports whether the planted package was
    // imported, and returns its own working folder and TMPDIR.
    writeScriptText (script, "import json, os, subprocess, sys\n"
                             "def run(*args):\n"
                             "    p = subprocess.run([sys.executable, *args], capture_output=True, text=True)\n"
                             "    return 'SHADOWED' in p.stdout\n"
                             "print(json.dumps({'ok': True, 'cwd': os.getcwd(), 'tmp': os.environ.get('TMPDIR', ''),\n"
                             "    'viaC': run('-c', 'import shadow_probe; print(\"SHADOWED\")'),\n"
                             "    'viaM': run('-m', 'shadow_probe')}))\n");

    auto client = std::make_unique<SidecarClient>();
    client->setInterpreterPath ("/usr/bin/python3");
    client->setScriptPath (script.getFullPathName());

    auto previous = juce::File::getCurrentWorkingDirectory();
    // The test process stands in downloads while the request runs, so a child that inherited this
    // folder would import shadow_probe.
    planted.setAsCurrentWorkingDirectory();
    auto reply = client->request ("analyze", {});
    previous.setAsCurrentWorkingDirectory();

    ASSERT_TRUE ((bool) reply["ok"]) << juce::JSON::toString (reply);
    EXPECT_FALSE ((bool) reply["viaC"]);
    EXPECT_FALSE ((bool) reply["viaM"]);
    // The sidecar's working folder equals its TMPDIR and lies inside the request folder, so its -c
    // and -m children put that folder on their module path, not downloads.
    EXPECT_EQ (reply["cwd"].toString(), reply["tmp"].toString());
    EXPECT_TRUE (juce::File (reply["cwd"].toString()).isAChildOf (client->getRequestFolder())) << reply["cwd"].toString();
}

TEST (SidecarClient, RunsAPythonSidecarThroughTheEnvironment)
{
    SidecarEnvironmentRestorer restoreEnvironment;
    ScratchFolder scratch;
    auto script = scratch.folder.getChildFile ("brain.py");
    writeScriptText (script, "import json, sys\n"
                            "req = json.load(sys.stdin)\n"
                            "print(json.dumps({'partial': 'working'}), flush=True)\n"
                            "print(json.dumps({'ok': True, 'id': req['id'], 'cmd': req['cmd'], 'echo': req['args']}))\n");

    ::setenv ("PLINTHMOOR_PYTHON", "/usr/bin/python3", 1);
    ::setenv ("PLINTHMOOR_BRAIN", script.getFullPathName().toRawUTF8(), 1);
    // The client reads both variables when constructed, so unsetting them right after does not
    // affect it.
    SidecarClient client;
    ::unsetenv ("PLINTHMOOR_PYTHON");
    ::unsetenv ("PLINTHMOOR_BRAIN");

    auto* args = new juce::DynamicObject();
    // Non-ASCII UTF-8 bytes, a space and double quotes in the path check that the value survives
    // the envelope and the Python JSON round trip.
    args->setProperty ("file", juce::String (juce::CharPointer_UTF8 ("/tmp/k\xc3\xa4se \"q\".wav")));
    auto reply = client.request ("analyze", juce::var (args));

    ASSERT_TRUE ((bool) reply["ok"]) << juce::JSON::toString (reply);
    // Id 1 because this is the client's first request; the partial line printed before the result
    // does not disturb the blocking call.
    EXPECT_EQ ((int) reply["id"], 1);
    EXPECT_EQ (reply["cmd"].toString(), "analyze");
    EXPECT_EQ (reply["echo"]["file"].toString(), juce::String (juce::CharPointer_UTF8 ("/tmp/k\xc3\xa4se \"q\".wav")));
}
