/*
 * Implements most tessik-cli commands. Each run function parses its arguments with parseArgs and
 * checks numeric options strictly, then opens the project into a fresh CliSession, does its work,
 * and prints or saves. Results go to standard output through out. Failures are logged and return
 * failure, and argument problems print the usage text and return usageError. Import and apply
 * start asynchronous work, so they pump the session's message loop with waitForBackgroundWork
 * before saving, letting posted completions reach the saved project. Render installs StopSignals
 * so an interrupt can cancel the export, and a failed export after a stop request exits with 128
 * plus the signal number.
 */
#include "CliCommands.h"
#include "CliSession.h"
#include "base/Log.h"
#include "model/ExportPlanner.h"
#include <atomic>
#include <iostream>
#include <signal.h>

namespace CliCommands
{
// Also printed by CliPlugins, CliReference and main after their own problem lines, so it must list
// every command main dispatches.
const char* const usageText =
    "usage:\n"
    "  tessik-cli new OUT.tessik [--bpm BPM] [--lanes N]\n"
    "  tessik-cli import PROJECT.tessik AUDIO... [-o OUT.tessik]\n"
    "  tessik-cli apply PROJECT.tessik PLAN.json [-o OUT.tessik] [--timeout SECONDS]\n"
    "  tessik-cli context PROJECT.tessik\n"
    "  tessik-cli render PROJECT.tessik (--mixdown OUT.wav | --stems DIR)\n"
    "  tessik-cli reference PROJECT.tessik (AUDIO | URL) [--separate] [-o OUT.tessik] [--timeout SECONDS]\n"
    "  tessik-cli export-midi PROJECT.tessik --clip ID -o OUT.mid\n"
    "  tessik-cli import-midi PROJECT.tessik FILE.mid [--track ID] [-o OUT.tessik]\n"
    "  tessik-cli plugins [--rescan] [--folder DIR]\n"
    "  tessik-cli --version | --help\n";

namespace
{
    constexpr double defaultBpm = 120.0;
    constexpr int defaultLanes = 4;
    constexpr double defaultTimeoutSeconds = 120.0;
    // The --bpm check accepts values above 0 up to and including 999.
    constexpr double maxBpm = 999.0;
    // --lanes accepts whole numbers from 0 to 64 inclusive.
    constexpr int maxLanes = 64;
    // Plan files larger than 16 MiB (16,777,216 bytes) are refused before they are read.
    constexpr juce::int64 maxPlanBytes = 16 * 1024 * 1024;
    // A plan whose jsonNesting exceeds this is refused, e.g. 65 nested '[' fail while 64 pass.
    constexpr int maxPlanNesting = 64;

    // Writes the problem and the full usage text to standard error and returns usageError (2), so
    // callers can return its result directly.
    int usage (const juce::String& problem)
    {
        std::cerr << "tessik-cli: " << problem << "\n" << usageText;
        return usageError;
    }

    // Logs rather than writing to cerr; main turns on the log's stderr echo, so the line still
    // reaches standard error. Returns failure (1).
    int fail (const juce::String& line)
    {
        Log::get().error (line);
        return failure;
    }

    // Flushes after each line so results show up before a long wait that may follow, such as the
    // plan description ahead of runBrainPlan.
    void out (const juce::String& line)
    {
        std::cout << line << "\n" << std::flush;
    }

    // Relative paths resolve against the working directory; getChildFile keeps an absolute path as
    // given.
    juce::File fileArg (const juce::String& path)
    {
        return juce::File::getCurrentWorkingDirectory().getChildFile (path);
    }

    // Strict number parsing: the whole argument must be a finite number.
    bool numberArg (const juce::String& text, double& value)
    {
        return TreeRead::parseNumber (text, value) && std::isfinite (value);
    }

    using Session = CliSession;

    // Tests existence first so a missing file and a file that fails to load report the same 'Open
    // failed' line; callers then return failure without logging again.
    bool open (Session& session, const juce::File& project)
    {
        if (project.existsAsFile() && session.model.loadFromFile (project))
            return true;
        Log::get().error ("Open failed: " + project.getFullPathName());
        return false;
    }

    // Returns a status so commands can end with return save(...); a failure logs the full path, a
    // success only the file name.
    int save (Session& session, const juce::File& target)
    {
        if (! session.model.saveToFile (target))
            return fail ("Save failed: " + target.getFullPathName());
        Log::get().info ("Saved " + target.getFileName());
        return success;
    }

}

//==============================================================================
juce::String ParsedArgs::get (const juce::String& option) const
{
    // An absent option yields an empty string; callers test has() first where empty would be
    // ambiguous.
    const auto it = options.find (option);
    return it != options.end() ? it->second : juce::String();
}

// Walks args once. A token that starts with '-' and is longer than one character is an option: it
// must be listed in optionsWithValues and takes the next token as its value. Everything else,
// including a lone '-', is positional. E.g. {a.tessik, --bpm, 90} gives positional {a.tessik} and
// options {--bpm: 90}. Valueless flags are not understood here, which is why plugins and reference
// strip theirs first.
bool parseArgs (const juce::StringArray& args, const juce::StringArray& optionsWithValues,
                ParsedArgs& result, juce::String& problem)
{
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        if (a.startsWith ("-") && a.length() > 1)
        {
            if (! optionsWithValues.contains (a))
            {
                problem = "unknown option " + a;
                return false;
            }
            // The value is taken without inspection, so it may itself start with '-'.
            if (i + 1 >= args.size())
            {
                problem = "missing value after " + a;
                return false;
            }
            // A repeated option is refused instead of letting the later value win.
            if (result.has (a))
            {
                problem = "option given twice: " + a;
                return false;
            }
            // Pre-increment consumes the value so the next pass does not read it as positional.
            result.options[a] = args[++i];
        }
        else
        {
            result.positional.add (a);
        }
    }
    return true;
}

// Counts bracket depth in one pass and tracks whether it is inside a string and whether the last
// character was a backslash, so brackets in strings do not count. E.g. [{"a":[1]}] reaches depth
// 3. The text is not validated; malformed JSON is left to JSON::parse.
int jsonNesting (const juce::String& text)
{
    int depth = 0, deepest = 0;
    bool inString = false, escaped = false;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (inString)
        {
            // An escaped character, including a backslash-quote, is consumed without ending the
            // string.
            if (escaped)          escaped = false;
            else if (c == '\\')   escaped = true;
            else if (c == '"')    inString = false;
        }
        else if (c == '"')              inString = true;
        else if (c == '[' || c == '{')  deepest = juce::jmax (deepest, ++depth);
        else if (c == ']' || c == '}')  --depth;
    }
    // Returns the deepest level reached, not the final balance.
    return deepest;
}

bool parsePlan (const juce::String& text, juce::var& actions)
{
    // The depth check runs before JSON::parse, so deeply nested text never reaches the parser.
    if (jsonNesting (text) > maxPlanNesting)
        return false;

    juce::var parsed;
    if (juce::JSON::parse (text, parsed).failed())
        return false;

    if (parsed.isArray())
    {
        actions = parsed;
        return true;
    }

    if (parsed.isObject() && parsed["actions"].isArray())
    {
        actions = parsed["actions"];
        return true;
    }
    // Parse errors, scalars and objects without an actions array all land here, and actions is
    // left untouched.
    return false;
}

//==============================================================================
int runNew (const juce::StringArray& args)
{
    ParsedArgs parsed;
    juce::String problem;
    if (! parseArgs (args, { "--bpm", "--lanes" }, parsed, problem))
        return usage (problem);
    if (parsed.positional.size() != 1)
        return usage ("new takes one output file");

    // lanes is a double so numberArg can fill it; the whole-number test below keeps the later int
    // cast exact.
    double bpm = defaultBpm, lanes = defaultLanes;
    // The range check runs only when the option is present; otherwise 120 bpm applies.
    if (parsed.has ("--bpm") && ! (numberArg (parsed.get ("--bpm"), bpm) && bpm > 0.0 && bpm <= maxBpm))
        return usage ("--bpm takes a tempo above 0 and up to " + juce::String (maxBpm, 0));
    if (parsed.has ("--lanes") && ! (numberArg (parsed.get ("--lanes"), lanes) && lanes >= 0.0
                                     && lanes <= maxLanes && lanes == std::floor (lanes)))
        return usage ("--lanes takes a whole number from 0 to " + juce::String (maxLanes));

    Session session;
    auto& model = session.model;
    // Lanes are numbered from 1, e.g. --lanes 3 adds Lane 1, Lane 2 and Lane 3, and 0 adds none.
    for (int i = 1; i <= (int) lanes; ++i)
        model.addTrack ("Lane " + juce::String (i));
    model.setBpm (bpm);

    // No project is opened; the new model is written straight to the output path.
    return save (session, fileArg (parsed.positional[0]));
}

int runImport (const juce::StringArray& args)
{
    ParsedArgs parsed;
    juce::String problem;
    if (! parseArgs (args, { "-o" }, parsed, problem))
        return usage (problem);
    if (parsed.positional.size() < 2)
        return usage ("import takes a project and at least one audio file");

    const auto project = fileArg (parsed.positional[0]);
    Session session;
    if (! open (session, project))
        return failure;

    auto& model = session.model;
    bool allImported = true;
    // Each file after the project is imported on its own, so one that fails to decode is reported
    // and the rest still load.
    for (int i = 1; i < parsed.positional.size(); ++i)
    {
        const auto file = fileArg (parsed.positional[i]);
        // A negative id means the file could not be loaded as a sample.
        const int id = model.loadSampleFile (file, "manual");
        if (id >= 0)
        {
            // Prints the id and the sample name separated by a tab, e.g. 3, a tab, then the name.
            out (juce::String (id) + "\t" + TreeRead::readString (model.findSampleNode (id), IDs::name));
        }
        else
        {
            out ("Could not decode " + file.getFileName());
            allImported = false;
        }
    }

    // Let the analyses the imports started land in the library before saving.
    if (! session.waitForBackgroundWork (defaultTimeoutSeconds))
        Log::get().warn ("Analysis still running after " + juce::String ((int) defaultTimeoutSeconds) + " s; saving without it");

    // Without -o the input project is overwritten in place.
    const auto target = parsed.has ("-o") ? fileArg (parsed.get ("-o")) : project;
    const int saved = save (session, target);
    // A save failure wins; otherwise any undecodable file makes the run a failure, even though the
    // files that did import were saved.
    return saved != success ? saved : (allImported ? success : failure);
}

int runApply (const juce::StringArray& args)
{
    ParsedArgs parsed;
    juce::String problem;
    if (! parseArgs (args, { "-o", "--timeout" }, parsed, problem))
        return usage (problem);
    if (parsed.positional.size() != 2)
        return usage ("apply takes a project and a plan file");

    double timeout = defaultTimeoutSeconds;
    // The timeout must lie between 0 and 86400 seconds (one day).
    if (parsed.has ("--timeout") && ! (numberArg (parsed.get ("--timeout"), timeout) && timeout >= 0.0 && timeout <= 86400.0))
        return usage ("--timeout takes a number of seconds");

    const auto project = fileArg (parsed.positional[0]);
    const auto planFile = fileArg (parsed.positional[1]);

    Session session;
    // The project opens before the plan is examined, so a bad project is reported first.
    if (! open (session, project))
        return failure;

    if (! planFile.existsAsFile())
        return fail ("Open failed: " + planFile.getFullPathName());
    // The size is checked before loadFileAsString, so an oversized file is never read into memory.
    if (planFile.getSize() > maxPlanBytes)
        return fail ("Plan too large: " + planFile.getFullPathName());

    juce::var actions;
    if (! parsePlan (planFile.loadFileAsString(), actions))
        return fail ("Not a plan (an array of actions or an object with \"actions\"): " + planFile.getFullPathName());

    auto& assistant = session.assistant;
    // The whole plan is described on standard output before any action runs.
    for (const auto& line : assistant.describePlan (actions))
        out (line);

    // runBrainPlan returns the count of applied actions, reported below against the plan's length.
    const int applied = assistant.runBrainPlan (actions);

    // On timeout the run still saves, keeping whatever finished; only a warning is logged.
    if (! session.waitForBackgroundWork (timeout))
        Log::get().warn ("Background work still running after " + juce::String (timeout) + " s; saving what is done");

    out ("applied " + juce::String (applied) + " of " + juce::String (actions.size()));

    const auto target = parsed.has ("-o") ? fileArg (parsed.get ("-o")) : project;
    // The exit status reflects only the save, not how many actions applied.
    return save (session, target);
}

int runContext (const juce::StringArray& args)
{
    ParsedArgs parsed;
    juce::String problem;
    if (! parseArgs (args, {}, parsed, problem))
        return usage (problem);
    if (parsed.positional.size() != 1)
        return usage ("context takes one project");

    Session session;
    if (! open (session, fileArg (parsed.positional[0])))
        return failure;

    // Prints the assistant's context as JSON on standard output; nothing is saved.
    out (juce::JSON::toString (session.assistant.brainContextJson()));
    return success;
}

namespace
{
    // SIGINT and SIGTERM while rendering only raise a flag (all a handler may
    // safely do); a second one ends the program at once, as usual.
    struct StopSignals
    {
        // Static so the plain-function handler can reach it; the exporter polls it through
        // setCancelFlag.
        static inline std::atomic<bool> requested { false };
        // Number of the last signal caught, used by exitStatus.
        static inline std::atomic<int> signal { 0 };

        // Installs handle for SIGINT and SIGTERM and keeps the previous actions for the
        // destructor.
        StopSignals()
        {
            struct sigaction action {};
            action.sa_handler = handle;
            // SA_RESETHAND restores the default action after the first delivery, so a second
            // signal ends the process.
            action.sa_flags = SA_RESETHAND;
            // No other signals are blocked while the handler runs.
            sigemptyset (&action.sa_mask);
            sigaction (SIGINT, &action, &oldInt);
            sigaction (SIGTERM, &action, &oldTerm);
        }

        // Puts back the saved actions when the render returns, so code after it sees the previous
        // handling.
        ~StopSignals()
        {
            sigaction (SIGINT, &oldInt, nullptr);
            sigaction (SIGTERM, &oldTerm, nullptr);
        }

        // Only stores to the two atomics. signal is stored before requested, so a reader that sees
        // requested also finds the number.
        static void handle (int number)
        {
            signal = number;
            requested = true;
        }

        // The shell convention of 128 plus the signal number, e.g. SIGINT (2) gives 130 and
        // SIGTERM (15) gives 143.
        static int exitStatus() { return 128 + signal.load(); }

        // The previous actions, filled in by sigaction in the constructor.
        struct sigaction oldInt {}, oldTerm {};
    };
}

int runRender (const juce::StringArray& args)
{
    ParsedArgs parsed;
    juce::String problem;
    if (! parseArgs (args, { "--mixdown", "--stems" }, parsed, problem))
        return usage (problem);
    if (parsed.positional.size() != 1)
        return usage ("render takes one project");
    // Equal results mean neither or both options were given; exactly one is required.
    if (parsed.has ("--mixdown") == parsed.has ("--stems"))
        return usage ("render takes either --mixdown OUT.wav or --stems DIR");

    Session session;
    if (! open (session, fileArg (parsed.positional[0])))
        return failure;

    ExportPlanner exporter (session.model);

    // Ctrl+C or a stop request ends the render between chunks: the partial
    // file and its temporary file go, and the exit status says it was stopped.
    const StopSignals stopSignals;
    // Passes the address of the static flag, which outlives the export calls below.
    exporter.setCancelFlag (&StopSignals::requested);
    const auto stopped = [] { return StopSignals::requested.load(); };

    if (parsed.has ("--mixdown"))
    {
        const auto file = fileArg (parsed.get ("--mixdown"));
        if (const auto result = exporter.exportMixdown (file); ! result.ok)
        {
            fail ("Mixdown export failed: " + file.getFullPathName() + ": " + result.error);
            // A failure after a stop request exits with 128 plus the signal number rather than 1.
            return stopped() ? StopSignals::exitStatus() : failure;
        }
        out ("Exported mixdown " + file.getFullPathName());
        return success;
    }

    const auto folder = fileArg (parsed.get ("--stems"));
    int numTracks = 0;
    // Counts only TRACK children, the same set the stem listing walks, for the 'Wrote N of M'
    // message.
    for (const auto& t : session.model.tracks())
        if (t.hasType (IDs::TRACK))
            ++numTracks;

    const auto result = exporter.exportStems (folder);
    const int written = result.written;
    int position = 0;
    for (const auto& t : session.model.tracks())
    {
        if (! t.hasType (IDs::TRACK))
            continue;
        // Rebuilds each stem's path from its 1-based position among TRACK children and its name,
        // then prints only those that exist, so a partial export lists just what is on disk.
        const auto stem = folder.getChildFile (Exporter::stemFileName (++position, TreeRead::readString (t, IDs::name)));
        if (stem.existsAsFile())
            out (stem.getFullPathName());
    }

    if (! result.ok)
    {
        fail ("Wrote " + juce::String (written) + " of " + juce::String (numTracks) + " stems to "
              + folder.getFullPathName() + ": " + result.error);
        // As with the mixdown, a stop request turns the failure into the signal exit status.
        return stopped() ? StopSignals::exitStatus() : failure;
    }
    out ("Exported " + juce::String (written) + " stems to " + folder.getFullPathName());
    return success;
}

//==============================================================================
int runExportMidi (const juce::StringArray& args)
{
    ParsedArgs parsed;
    juce::String problem;
    if (! parseArgs (args, { "--clip", "-o" }, parsed, problem))
        return usage (problem);
    double clipId = 0.0;
    if (parsed.positional.size() != 1 || ! parsed.has ("-o"))
        return usage ("export-midi takes a project, --clip ID and -o OUT.mid");
    // The clip id must be a non-negative whole number.
    if (! (numberArg (parsed.get ("--clip"), clipId) && clipId >= 0.0 && clipId == std::floor (clipId)))
        return usage ("--clip takes a clip id");

    Session session;
    if (! open (session, fileArg (parsed.positional[0])))
        return failure;

    const auto target = fileArg (parsed.get ("-o"));
    juce::String error;
    // On failure the model's error text is logged unchanged.
    if (! session.model.exportMelodyMidi ((int) clipId, target, error))
        return fail (error);
    // Nothing is saved; the project file is only read.
    Log::get().info ("Wrote " + target.getFileName());
    return success;
}

int runImportMidi (const juce::StringArray& args)
{
    ParsedArgs parsed;
    juce::String problem;
    if (! parseArgs (args, { "--track", "-o" }, parsed, problem))
        return usage (problem);
    if (parsed.positional.size() != 2)
        return usage ("import-midi takes a project and a MIDI file");
    // Stays -1 when --track is absent, and that value is passed to importMidiMelody unchanged.
    double trackId = -1.0;
    if (parsed.has ("--track") && ! (numberArg (parsed.get ("--track"), trackId) && trackId >= 0.0
                                     && trackId == std::floor (trackId)))
        return usage ("--track takes a track id");

    const auto project = fileArg (parsed.positional[0]);
    Session session;
    if (! open (session, project))
        return failure;

    juce::String error;
    const int clipId = session.model.importMidiMelody (fileArg (parsed.positional[1]), (int) trackId, error);
    // A negative clip id means the import failed, with the reason in error.
    if (clipId < 0)
        return fail (error);
    // The new clip's id is the command's result on standard output.
    out (juce::String (clipId));

    return save (session, parsed.has ("-o") ? fileArg (parsed.get ("-o")) : project);
}
} // namespace CliCommands
