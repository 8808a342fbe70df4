/*
 * Brings audio files into the project's sample library and derives metadata for them.
 * loadSampleFile decodes a file through the sample store, reads tempo and key hints from the name,
 * then appends a SAMPLE node that uses the store's id, and tells the sample listeners. Keyword
 * rules sort samples into buckets and roles. scanSamplesFolder lists the audio files in the
 * samples folder, and pullSamples filters that list and imports the matches in one undo
 * transaction. The setters edit single properties of a library entry, and each edit can be undone.
 */
#include "model/ProjectModel.h"
#include "engine/AudioEngine.h"
#include "base/Log.h"
#include <algorithm>
#include <cmath>

using namespace TreeRead;

// Exactly the five bucket names that autoBucket can return.
const juce::StringArray ProjectModel::kBucketOrder { "Drums", "Bass", "Synths", "Vocals", "Other" };

namespace
{
    // Splits at every separator and keeps empty tokens, so token positions count
    // them (a number right after a double separator is still "not first"). An
    // empty name gives no tokens, which matches nothing just as one empty token would.
    juce::StringArray splitNameTokens (const juce::String& name)
    {
        // For example, "Kick__120" gives "Kick", "" and "120", so 120 sits at position 2, not 1.
        return juce::StringArray::fromTokens (name, "_-. ()", "");
    }

    bool isAllDigits (const juce::String& s)
    {
        // An empty string passes this test. A lone "bpm" token therefore yields digits "", whose
        // value 0 is then rejected by the tempo range.
        return s.containsOnly ("0123456789");
    }

    // Digit strings only; long ones are far out of any tempo range anyway.
    double digitValue (const juce::String& digits)
    {
        // More than nine digits become 1e9, which fails every tempo range, so getLargeIntValue
        // never sees a huge number.
        return digits.length() > 9 ? 1.0e9 : (double) digits.getLargeIntValue();
    }

    // Matched against the lower-cased extension with its dot, so ".WAV" also counts.
    const juce::StringArray audioExtensions { ".wav", ".aif", ".aiff", ".flac", ".mp3", ".ogg", ".m4a" };

    // A count of zero or less becomes 8. Larger counts are capped at 32. A requested tempo accepts
    // entries within ±2, so 124 accepts 122 to 126.
    constexpr int defaultPullCount = 8;
    constexpr int maxPullCount = 32;
    constexpr double pullBpmTolerance = 2.0;
}

//==============================================================================
int ProjectModel::loadSampleFile (const juce::File& file, const juce::String& fallbackSource)
{
    // Decoded at the engine's current rate. On failure the store's reason is logged and -1 is
    // returned, and the library is left unchanged.
    auto loaded = sampleStore.load (file, engine.getSampleRate());
    if (loaded == nullptr)
    {
        const auto reason = sampleStore.getLastError();
        Log::get().error ("Could not decode " + file.getFileName() + (reason.isNotEmpty() ? ": " + reason : juce::String()));
        return -1;
    }

    double bpm = 0.0;
    juce::String key, mode;
    parseFilenameMeta (loaded->name, bpm, key, mode);

    // Properties are set without undo before the node joins the library. Undoing the append then
    // removes the whole entry in one step.
    juce::ValueTree node (IDs::SAMPLE);
    node.setProperty (IDs::sampleId, loaded->id, nullptr);
    node.setProperty (IDs::name, loaded->name, nullptr);
    node.setProperty (IDs::filePath, file.getFullPathName(), nullptr);
    node.setProperty (IDs::lengthSamples, loaded->getNumSamples(), nullptr);
    node.setProperty (IDs::sourceSampleRate, loaded->sampleRate, nullptr);
    node.setProperty (IDs::channels, loaded->getNumChannels(), nullptr);
    node.setProperty (IDs::analyzed, false, nullptr);
    node.setProperty (IDs::source, guessSource (file, fallbackSource), nullptr);
    node.setProperty (IDs::tags, juce::String(), nullptr);
    // Written only when a tempo was found, so a missing property means none was found.
    if (bpm > 0.0)
        node.setProperty (IDs::detectedBpm, bpm, nullptr);
    if (key.isNotEmpty())
    {
        node.setProperty (IDs::musicalKey, key, nullptr);
        node.setProperty (IDs::keyMode, mode, nullptr);
    }

    library().appendChild (node, &undo);

    juce::String line = "Imported " + loaded->name;
    if (bpm > 0.0)
        line << " (" << (int) bpm << " bpm from name)";
    Log::get().info (line);

    const int sampleId = loaded->id;
    // Called only after the node is in the library, so listeners can already find it by id.
    sampleListeners.call ([sampleId, &file] (SampleListener& l) { l.sampleLoaded (sampleId, file); });

    return sampleId;
}

void ProjectModel::addSampleListener (SampleListener* listener)
{
    sampleListeners.add (listener);
}

void ProjectModel::removeSampleListener (SampleListener* listener)
{
    sampleListeners.remove (listener);
}

int ProjectModel::loadSampleFromPath (const juce::String& path)
{
    // A relative or empty path would resolve against the working directory.
    if (! juce::File::isAbsolutePath (path))
    {
        Log::get().error ("Could not decode " + path);
        return -1;
    }
    // The source is "manual" unless the path contains "splice".
    return loadSampleFile (juce::File (path), "manual");
}

//==============================================================================
void ProjectModel::parseFilenameMeta (const juce::String& name, double& bpm, juce::String& key, juce::String& mode)
{
    // Cleared first, so a name without hints returns 0 and empty strings.
    bpm = 0.0;
    key.clear();
    mode.clear();

    const auto tokens = splitNameTokens (name);

    // "124bpm" anywhere in the name is the strongest hint.
    for (auto& token : tokens)
    {
        // "Loop_124BPM" gives "124bpm", digits "124", and 124 is accepted. In "Loop_124 bpm" the
        // lone "bpm" token fails, and the bare-number pass below then picks 124.
        const auto lower = token.toLowerCase();
        if (! lower.endsWith ("bpm"))
            continue;
        const auto digits = lower.dropLastCharacters (3);
        if (! isAllDigits (digits))
            continue;
        const double v = digitValue (digits);
        // The first token in range wins, even if a later one would also fit.
        if (v >= 40.0 && v <= 300.0)
        {
            bpm = v;
            break;
        }
    }

    // Otherwise a bare two- or three-digit number; one at the very start of the
    // name is often a pack index, so it only counts when nothing later does.
    if (bpm <= 0.0)
    {
        double fallback = 0.0;
        // "01_Loop_128" skips "01" (value 1) and takes 128 at position 2. "128_Loop" keeps 128 as
        // the fallback. "120_Loop_90" takes 90, because it is not first.
        for (int i = 0; i < tokens.size(); ++i)
        {
            const auto& token = tokens[i];
            // Only two or three digits count, so "1280" or "5" never give a tempo.
            if (token.length() < 2 || token.length() > 3 || ! isAllDigits (token))
                continue;
            const double v = digitValue (token);
            if (v < 70.0 || v > 200.0)
                continue;
            if (i > 0)
            {
                bpm = v;
                break;
            }
            fallback = v;
        }
        if (bpm <= 0.0)
            bpm = fallback;
    }

    // The key is searched separately from the tempo, and the first token that parses wins.
    for (auto& token : tokens)
        if (parseKeyToken (token, key, mode))
            break;
}

bool ProjectModel::parseKeyToken (const juce::String& token, juce::String& key, juce::String& mode)
{
    if (token.isEmpty())
        return false;

    // The first letter is upper-cased, so "am" also reads as A minor.
    const auto letter = juce::CharacterFunctions::toUpperCase (token[0]);
    if (letter < 'A' || letter > 'G')
        return false;

    juce::String k = juce::String::charToString (letter);
    int restStart = 1;
    // Only a lower-case b is a flat: "AB..." is not A flat.
    if (token.length() > 1 && (token[1] == '#' || token[1] == 'b'))
    {
        k += juce::String::charToString (token[1]);
        restStart = 2;
    }

    // "Am" gives A minor, "F#maj" F# major and "Bbm" Bb minor. "Dmin7" is rejected because "min7"
    // matches no mode word.
    const auto rest = token.substring (restStart).toLowerCase();
    juce::String m;
    if (rest == "min" || rest == "minor" || rest == "m")
        m = "minor";
    else if (rest == "maj" || rest == "major")
        m = "major";
    else
        return false;   // a bare letter is too likely to be part of a word

    key = k;
    mode = m;
    return true;
}

juce::String ProjectModel::guessSource (const juce::File& file, const juce::String& fallback)
{
    // The test ignores case and looks at the whole path, folders included.
    return file.getFullPathName().toLowerCase().contains ("splice") ? juce::String ("splice") : fallback;
}

bool ProjectModel::containsAny (const juce::String& text, std::initializer_list<const char*> words)
{
    // A case-sensitive substring test; every caller lower-cases the text and passes lower-case
    // words.
    for (auto* w : words)
        if (text.contains (w))
            return true;
    return false;
}

juce::String ProjectModel::autoBucket (const juce::String& role, const juce::String& name, const juce::String& source)
{
    // The order decides ties. "vocal_kick" goes to Vocals before the drum check, and "kick_bass"
    // goes to Drums before the bass check. A song or youtube source always gives Vocals.
    const auto n = name.toLowerCase();

    if (source == "song" || source == "youtube")
        return "Vocals";
    if (containsAny (n, { "vocal", "vox", "acapella", "acapdella" }))
        return "Vocals";
    if (role == "kick" || role == "perc" || containsAny (n, { "drum", "hat", "clap", "snare", "kick", "perc" }))
        return "Drums";
    if (role == "bass" || containsAny (n, { "bass", "sub" }))
        return "Bass";
    if (role == "synth" || containsAny (n, { "synth", "pad", "lead", "pluck", "chord" }))
        return "Synths";
    return "Other";
}

juce::String ProjectModel::refineRole (const juce::String& name, const juce::String& role)
{
    // The name is the user's own word for the sound, so it beats the analysis.
    const auto n = name.toLowerCase();

    if (containsAny (n, { "vocal", "vox", "acap" }))
        return "vocal";
    // "_bd" needs the underscore, so "bd" inside a word does not match. Checked before bass, so
    // "808_kick" becomes kick.
    if (containsAny (n, { "kick", "_bd" }))
        return "kick";
    if (containsAny (n, { "hat", "clap", "snare", "perc", "ride", "cymb", "tom", "rim", "shaker", "conga" }))
        return "perc";
    if (containsAny (n, { "drum", "beat", "groove" }))
        return "drums";
    if (containsAny (n, { "bass", "sub", "808", "reese" }))
        return "bass";
    if (containsAny (n, { "pad", "atmos", "drone", "amb", "texture" }))
        return "synth";
    if (containsAny (n, { "synth", "lead", "arp", "acid", "stab", "pluck", "chord", "key", "melod", "seq" }))
        return "synth";
    // With no keyword, the role from the analysis is kept unchanged.
    return role;
}

juce::String ProjectModel::bucketFor (const juce::ValueTree& sample)
{
    // A stored bucket wins. Otherwise the bucket is worked out again on every call and is not
    // written back.
    const auto bucket = readString (sample, IDs::bucket);
    if (bucket.isNotEmpty())
        return bucket;
    return autoBucket (readString (sample, IDs::role), readString (sample, IDs::name), readString (sample, IDs::source));
}

juce::String ProjectModel::sampleSearchText (const juce::ValueTree& sample)
{
    juce::StringArray parts;
    // Everything is joined and lower-cased, so a single substring test covers all six fields.
    for (auto* id : { &IDs::name, &IDs::role, &IDs::moods, &IDs::tags, &IDs::source, &IDs::musicalKey })
        parts.add (readString (sample, *id));
    return parts.joinIntoString (" ").toLowerCase();
}

//==============================================================================
juce::File ProjectModel::samplesFolder()
{
    juce::File folder;
    // A relative override resolves against the working directory; an absolute one is used as it
    // is.
    const auto overridePath = juce::SystemStats::getEnvironmentVariable (samplesFolderEnvVar, {});
    if (overridePath.isNotEmpty())
        folder = juce::File::getCurrentWorkingDirectory().getChildFile (overridePath);
    else
        folder = juce::File::getSpecialLocation (juce::File::userMusicDirectory)
                     .getChildFile ("Tessik").getChildFile ("Samples");

    // A folder that cannot be created simply scans as empty.
    folder.createDirectory();
    return folder;
}

std::vector<ProjectModel::BrowserEntry> ProjectModel::scanSamplesFolder() const
{
    std::vector<BrowserEntry> entries;
    const auto folder = samplesFolder();
    if (! folder.isDirectory())
        return entries;

    // Hidden files count; symbolic links are followed, but never round in a cycle.
    const auto files = folder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::noCycles);

    for (auto& f : files)
    {
        if (! audioExtensions.contains (f.getFileExtension().toLowerCase()))
            continue;

        BrowserEntry e;
        e.file = f;
        e.name = f.getFileNameWithoutExtension();
        parseFilenameMeta (e.name, e.bpm, e.key, e.mode);
        // Only the name is passed, so the source rule in autoBucket never applies while browsing.
        e.bucket = autoBucket ({}, e.name, {});
        entries.push_back (e);
    }
    return entries;
}

bool ProjectModel::isFileInLibrary (const juce::File& file) const
{
    const auto path = file.getFullPathName();
    for (const auto& sample : library())
        if (sample.hasType (IDs::SAMPLE) && readString (sample, IDs::filePath) == path)
            return true;
    return false;
}

int ProjectModel::pullSamples (const juce::String& pack, double bpm, const juce::String& bucket, int count)
{
    if (count <= 0)
        count = defaultPullCount;
    count = juce::jlimit (1, maxPullCount, count);
    // The pack must be a prefix of the name; case and surrounding spaces are ignored.
    const auto prefix = pack.trim().toLowerCase();

    // One transaction, so a single undo removes every sample this pull imported.
    undo.beginNewTransaction ("Pull samples");

    int imported = 0;
    for (const auto& entry : scanSamplesFolder())
    {
        if (imported >= count)
            break;
        if (prefix.isNotEmpty() && ! entry.name.toLowerCase().startsWith (prefix))
            continue;
        // When a tempo is requested, entries with no known tempo are left out.
        if (bpm > 0.0 && ! (entry.bpm > 0.0 && std::abs (entry.bpm - bpm) <= pullBpmTolerance))
            continue;
        if (bucket.isNotEmpty() && ! entry.bucket.equalsIgnoreCase (bucket))
            continue;
        // Compared by full path, so pulling again imports only files not yet in the library.
        if (isFileInLibrary (entry.file))
            continue;
        // Only successful decodes count, so a file that fails does not use up one of the count.
        if (loadSampleFile (entry.file, "manual") >= 0)
            ++imported;
    }

    commitChanges();

    Log::get().info ("Pulled " + juce::String (imported) + " sample(s) from the folder");
    return imported;
}

void ProjectModel::removeSample (int sampleId)
{
    // Clips that use the sample are removed from every track, as well as the library entry itself.
    for (const auto& track : tracks())
        removeChildrenWithId (track.getChildWithName (IDs::CLIPS), IDs::CLIP, IDs::sampleId, sampleId);

    removeChildrenWithId (library(), IDs::SAMPLE, IDs::sampleId, sampleId);
}

//==============================================================================
void ProjectModel::setSampleSource (int sampleId, const juce::String& text)
{
    auto node = findSampleNode (sampleId);
    if (node.isValid())
        node.setProperty (IDs::source, text, &undo);
}

void ProjectModel::setSampleTags (int sampleId, const juce::String& text)
{
    auto node = findSampleNode (sampleId);
    if (node.isValid())
        node.setProperty (IDs::tags, text, &undo);
}

void ProjectModel::setSampleBucket (int sampleId, const juce::String& text)
{
    auto node = findSampleNode (sampleId);
    // An empty text is allowed here; bucketFor then falls back to autoBucket.
    if (node.isValid())
        node.setProperty (IDs::bucket, text, &undo);
}

void ProjectModel::setSampleBpm (int sampleId, double bpm)
{
    auto node = findSampleNode (sampleId);
    // Only positive, finite tempos are stored, so this setter cannot clear the tempo.
    if (node.isValid() && bpm > 0.0 && std::isfinite (bpm))
    {
        node.setProperty (IDs::detectedBpm, bpm, &undo);
    }
}

void ProjectModel::setSampleKey (int sampleId, const juce::String& text)
{
    auto node = findSampleNode (sampleId);
    if (! node.isValid() || text.isEmpty())
        return;

    juce::String key, mode;
    // Parsed like a single name token: "F#m" is stored as F# minor, but "A minor" is rejected and
    // key and mode stay as they were.
    if (parseKeyToken (text.trim(), key, mode))
    {
        node.setProperty (IDs::musicalKey, key, &undo);
        node.setProperty (IDs::keyMode, mode, &undo);
    }
}
