/*
 * Runs the reference command. It checks the arguments, opens the project and snapshots the ids of
 * existing tracks and samples. It then starts the reference importer from a file or an http(s)
 * link and pumps the message loop until the completion callback fires and background analyses
 * settle, all within one timeout. Afterwards it compares the project with the snapshot to print
 * what was added, judges success by new tracks when separating and by new samples otherwise, and
 * saves.
 */
#include "CliCommands.h"
#include "CliSession.h"
#include "base/Log.h"
#include <iostream>
#include <set>

// tessik-cli reference: imports a reference song the way the Import menu does,
// from a file or an http(s) link (downloaded into the rips folder first), whole
// or split into stem tracks; waits for it, prints what it added and saves.

namespace CliCommands
{
namespace
{
    // Reference imports get 30 minutes by default, far longer than the 120 s the other commands
    // use.
    constexpr double defaultReferenceTimeoutSeconds = 1800.0;
    // --timeout is capped at one day.
    constexpr double maxTimeoutSeconds = 86400.0;

    int usageFailure (const juce::String& problem)
    {
        std::cerr << "tessik-cli: " << problem << "\n" << usageText;
        return usageError;
    }

    void print (const juce::String& line)
    {
        std::cout << line << "\n" << std::flush;
    }

    // Compared case-insensitively after trimming; anything without an http or https scheme is
    // treated as a local path.
    bool isLink (const juce::String& source)
    {
        const auto lower = source.trim().toLowerCase();
        return lower.startsWith ("http://") || lower.startsWith ("https://");
    }

    // Collects the id attribute of each child of the given type, with -1 where it is missing, so
    // nodes added later can be told from existing ones.
    std::set<int> idsOf (const juce::ValueTree& parent, const juce::Identifier& type, const juce::Identifier& id)
    {
        std::set<int> ids;
        for (const auto& child : parent)
            if (child.hasType (type))
                ids.insert (TreeRead::readInt (child, id, -1));
        return ids;
    }

    // Reports download progress in steps of a tenth and each busy text once.
    struct ProgressPrinter
    {
        int lastTenth = -1;
        juce::String lastText;

        // A fraction above 1 carries a busy text without a percentage and is printed only when the
        // text changes. A fraction from 0 to 1 is printed when its tenth changes, e.g. 0.34 then
        // 0.38 both give 30% and print once. Negative fractions print nothing.
        void operator() (double fraction, const juce::String& text)
        {
            if (fraction > 1.0 && text.isNotEmpty() && text != lastText)
            {
                std::cerr << text << "...\n";
                lastText = text;
            }
            else if (fraction >= 0.0 && fraction <= 1.0)
            {
                const int tenth = (int) (fraction * 10.0);
                if (tenth != lastTenth)
                    std::cerr << text << " " << tenth * 10 << "%\n";
                lastTenth = tenth;
            }
        }
    };
}

int runReference (const juce::StringArray& args)
{
    // --separate is a flag; the other options take values.
    juce::StringArray rest;
    // --separate may appear once; a second copy is a usage error.
    bool separate = false;
    for (const auto& a : args)
    {
        if (a != "--separate")
            rest.add (a);
        else if (separate)
            return usageFailure ("option given twice: --separate");
        else
            separate = true;
    }

    ParsedArgs parsed;
    juce::String problem;
    if (! parseArgs (rest, { "-o", "--timeout" }, parsed, problem))
        return usageFailure (problem);
    if (parsed.positional.size() != 2)
        return usageFailure ("reference takes a project and an audio file or an http(s) link");

    double timeout = defaultReferenceTimeoutSeconds;
    if (parsed.has ("--timeout"))
    {
        double value = 0.0;
        if (! (TreeRead::parseNumber (parsed.get ("--timeout"), value) && std::isfinite (value)
               && value >= 0.0 && value <= maxTimeoutSeconds))
            return usageFailure ("--timeout takes a number of seconds");
        timeout = value;
    }

    const auto here = juce::File::getCurrentWorkingDirectory();
    const auto project = here.getChildFile (parsed.positional[0]);
    // Trimmed so the link test and the importer see the same text.
    const auto source = parsed.positional[1].trim();
    const bool fromLink = isLink (source);
    const auto file = fromLink ? juce::File() : here.getChildFile (source);

    // A missing local file is reported before the project is even loaded.
    if (! fromLink && ! file.existsAsFile())
    {
        Log::get().error ("Open failed: " + file.getFullPathName());
        return failure;
    }

    CliSession session;
    auto& model = session.model;
    if (! project.existsAsFile() || ! model.loadFromFile (project))
    {
        Log::get().error ("Open failed: " + project.getFullPathName());
        return failure;
    }

    // Snapshots taken before the import, so the listing below shows only what it added.
    const auto tracksBefore = idsOf (model.tracks(), IDs::TRACK, IDs::trackId);
    const auto samplesBefore = idsOf (model.library(), IDs::SAMPLE, IDs::sampleId);

    ProgressPrinter progress;
    session.referenceImporter.onProgress = [&progress] (double fraction, const juce::String& text) { progress (fraction, text); };

    bool finished = false;
    juce::String outcome;
    // Records the importer's message and marks completion; both are read after the wait.
    auto onDone = [&] (const juce::String& message) { outcome = message; finished = true; };

    if (fromLink)
        session.referenceImporter.importReferenceUrl (source, separate, onDone);
    else
        session.referenceImporter.importReferenceFile (file, separate, onDone);

    // The import itself, then the analyses it started, within one time limit.
    session.waitForBackgroundWork (timeout, [&finished] { return ! finished; });

    // finished is still false when the time limit passed before the importer reported back.
    if (! finished)
    {
        // Leaving stops the download or separation still running and removes its files.
        Log::get().error ("Reference import still running after " + juce::String (timeout) + " s; nothing saved");
        return failure;
    }

    // What the import added, in project order.
    int addedTracks = 0, addedSamples = 0;
    for (const auto& sample : model.library())
    {
        const int id = TreeRead::readInt (sample, IDs::sampleId, -1);
        // Only SAMPLE children whose id was absent from the snapshot count as added.
        if (! sample.hasType (IDs::SAMPLE) || samplesBefore.count (id) > 0)
            continue;
        ++addedSamples;
        print ("sample " + juce::String (id) + "\t" + TreeRead::readString (sample, IDs::name)
               + "\t" + TreeRead::readString (sample, IDs::filePath));
    }
    for (const auto& track : model.tracks())
    {
        const int id = TreeRead::readInt (track, IDs::trackId, -1);
        if (! track.hasType (IDs::TRACK) || tracksBefore.count (id) > 0)
            continue;
        ++addedTracks;
        print ("track " + juce::String (id) + "\t" + TreeRead::readString (track, IDs::name));
    }

    // With --separate success needs a new track, otherwise a new sample; on failure the importer's
    // message explains why.
    const bool imported = separate ? addedTracks > 0 : addedSamples > 0;
    if (! imported)
    {
        // Newlines are flattened so the error stays on one log line.
        Log::get().error (outcome.replace ("\n", " "));
        return failure;
    }

    // On success the importer's message goes to standard output after the added items.
    print (outcome);

    const auto target = parsed.has ("-o") ? here.getChildFile (parsed.get ("-o")) : project;
    if (! model.saveToFile (target))
    {
        Log::get().error ("Save failed: " + target.getFullPathName());
        return failure;
    }
    Log::get().info ("Saved " + target.getFileName());
    return success;
}
} // namespace CliCommands
