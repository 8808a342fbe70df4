#include "model/ProjectModel.h"
#include "model/PlainXmlCheck.h"
#include "engine/AudioEngine.h"
#include "base/Log.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include <algorithm>
#include <filesystem>
#include <limits>
#include <map>
#include <set>

using namespace TreeRead;

namespace
{
    // A project file is a few hundred kilobytes; anything this large is not one.
    constexpr juce::int64 maxProjectFileBytes = 64 * 1024 * 1024;

    bool isRegularFile (const juce::String& path)
    {
        // Only regular files are decoded: a path naming a pipe or a device (a
        // damaged or hostile project) would otherwise block the load forever.
        std::error_code error;
        return std::filesystem::is_regular_file (std::filesystem::path (path.toStdString()), error);
    }

    // A file name for a render: its name without characters file systems refuse.
    juce::String renderFileBaseName (const juce::String& name)
    {
        const auto legal = juce::File::createLegalFileName (name).replaceCharacters (":/\\", "___").trim();
        return legal.isEmpty() || legal.startsWith (".") ? "Sample" + legal : legal;
    }

    // 32-bit float at the sample's own rate, so the audio comes back exactly as it
    // was; into a temporary file that replaces the target only once it is whole.
    bool writeFloatWav (const juce::File& target, const LoadedSample& sample)
    {
        juce::TemporaryFile temp (target);
        {
            auto stream = std::make_unique<juce::FileOutputStream> (temp.getFile());
            if (! stream->openedOk())
                return false;

            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (
                wav.createWriterFor (stream.get(), sample.sampleRate, (unsigned int) juce::jmax (1, sample.getNumChannels()),
                                     32, {}, 0));
            if (writer == nullptr)
                return false;
            stream.release();   // the writer owns it now

            if (! writer->writeFromAudioSampleBuffer (sample.buffer, 0, sample.getNumSamples()))
                return false;
        }   // the writer completes the header and closes the file here

        // A full disk shows only as a short file.
        const auto dataBytes = (juce::int64) sample.getNumSamples() * juce::jmax (1, sample.getNumChannels()) * 4;
        return temp.getFile().getSize() >= dataBytes && temp.overwriteTargetFileWithTemporary();
    }

    bool copyFileSafely (const juce::File& source, const juce::File& target)
    {
        return ProjectModel::writeFileSafely (target, [&source] (juce::OutputStream& out)
        {
            juce::FileInputStream in (source);
            return in.openedOk() && out.writeFromInputStream (in, -1) == in.getTotalLength();
        });
    }

    int nextAbove (int counter, int id)
    {
        const auto candidate = (juce::int64) id + 1;
        return (int) juce::jlimit<juce::int64> (counter, std::numeric_limits<int>::max(), candidate);
    }
}

//==============================================================================
bool ProjectModel::writeFileSafely (const juce::File& target, const std::function<bool (juce::OutputStream&)>& writer)
{
    if (target.isDirectory() || ! target.getParentDirectory().isDirectory())
        return false;

    // The temporary file sits beside the target so the final replace is a rename
    // within one file system; until then the previous file is untouched, and the
    // temporary file is deleted on every failure path.
    juce::TemporaryFile temp (target);

    {
        juce::FileOutputStream out (temp.getFile());
        if (! out.openedOk())
            return false;

        if (! writer (out))
            return false;

        out.flush();
        if (out.getStatus().failed())
            return false;
    }

    return temp.overwriteTargetFileWithTemporary();
}

juce::File ProjectModel::samplesFolderFor (const juce::File& projectFile)
{
    return projectFile.getParentDirectory().getChildFile (projectFile.getFileNameWithoutExtension() + " Samples");
}

bool ProjectModel::isRender (const LoadedSample& sample) const
{
    if (sample.path.isEmpty())
        return true;
    const auto owner = renderFileOwners.find (sample.path);
    return owner != renderFileOwners.end() && owner->second == sample.id;
}

bool ProjectModel::writeRenders (juce::ValueTree lib, const juce::File& folder)
{
    // Names taken in this save, so two renders of one name get two files.
    std::set<juce::String> taken;

    for (auto entry : lib)
    {
        if (! entry.hasType (IDs::SAMPLE))
            continue;

        const auto sample = sampleStore.get (readInt (entry, IDs::sampleId, -1));
        if (sample == nullptr || ! isRender (*sample))
            continue;

        // A file in this folder that already holds this audio is kept as it is.
        juce::File target;
        for (const auto& [path, owner] : renderFileOwners)
        {
            const juce::File candidate (path);
            if (owner == sample->id && candidate.getParentDirectory() == folder && candidate.existsAsFile()
                && taken.count (candidate.getFileName()) == 0)
            {
                target = candidate;
                break;
            }
        }

        if (target == juce::File())
        {
            if (! folder.isDirectory() && ! folder.createDirectory())
            {
                Log::get().error ("Could not create " + folder.getFullPathName());
                return false;
            }

            // Never a file that holds another sound: a free name, one this sample
            // owns, or one that already holds exactly this render's bytes (saved
            // before a crash, and now brought back by the recovery copy).
            const juce::File source (sample->path);
            const auto base = renderFileBaseName (sample->path.isNotEmpty() ? source.getFileNameWithoutExtension()
                                                                             : readString (entry, IDs::name, sample->name));
            bool alreadyThere = false;
            for (int n = 1; target == juce::File(); ++n)
            {
                const auto candidate = folder.getChildFile (base + (n > 1 ? " " + juce::String (n) : juce::String()) + ".wav");
                if (taken.count (candidate.getFileName()) != 0)
                    continue;
                const auto owner = renderFileOwners.find (candidate.getFullPathName());
                const bool owned = owner != renderFileOwners.end();
                if ((owned && owner->second == sample->id) || ! candidate.exists())
                    target = candidate;
                else if (! owned && source.existsAsFile() && candidate.existsAsFile() && candidate.hasIdenticalContentTo (source))
                {
                    target = candidate;
                    alreadyThere = true;
                }
            }

            // A render that came from a file is copied byte for byte; one made in
            // this run is written from memory, losslessly.
            const bool written = alreadyThere || (source.existsAsFile() ? copyFileSafely (source, target)
                                                                        : writeFloatWav (target, *sample));
            if (! written)
            {
                Log::get().error ("Could not write " + target.getFullPathName());
                return false;
            }
            renderFileOwners[target.getFullPathName()] = sample->id;
        }

        taken.insert (target.getFileName());
        entry.setProperty (IDs::filePath, target.getFullPathName(), nullptr);
    }

    return true;
}

const juce::Identifier ProjectModel::viewNode ("VIEW");

bool ProjectModel::saveToFile (const juce::File& file)
{
    if (file.isDirectory() || ! file.getParentDirectory().isDirectory())
        return false;

    // The audio goes first, each file replaced whole; the project file, which
    // refers to it, last. The saved tree is then a copy: saving changes no document.
    bool hasRenders = false;
    for (const auto& entry : library())
        if (const auto sample = sampleStore.get (readInt (entry, IDs::sampleId, -1)))
            hasRenders = hasRenders || (entry.hasType (IDs::SAMPLE) && isRender (*sample));

    const bool withView = viewState.isValid();
    auto saved = hasRenders || withView ? state.createCopy() : state;
    if (hasRenders && ! writeRenders (saved.getChildWithName (IDs::LIBRARY), samplesFolderFor (file)))
        return false;
    if (withView)
        saved.appendChild (viewState.createCopy(), nullptr);

    const auto xml = saved.createXml();
    if (xml == nullptr)
        return false;

    return writeFileSafely (file, [&xml] (juce::OutputStream& out)
    {
        xml->writeTo (out, {});
        return true;
    });
}

juce::ValueTree ProjectModel::parseProjectText (const juce::String& text)
{
    if (text.getNumBytesAsUTF8() > (size_t) maxProjectFileBytes)
        return {};

    if (! PlainXmlCheck::accepts (text))
        return {};

    juce::XmlDocument document (text);
    const auto xml = document.getDocumentElement();
    if (xml == nullptr || ! xml->hasTagName (IDs::PROJECT.toString()))
        return {};

    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid() || ! tree.hasType (IDs::PROJECT))
        return {};

    return tree;
}

bool ProjectModel::loadFromFile (const juce::File& file)
{
    if (! file.existsAsFile() || ! isRegularFile (file.getFullPathName()) || file.getSize() > maxProjectFileBytes)
        return false;

    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return false;

    // Project files are UTF-8 text; a zero byte means something else (and would
    // silently cut the text short).
    const auto* data = static_cast<const char*> (bytes.getData());
    if (std::find (data, data + bytes.getSize(), '\0') != data + bytes.getSize())
        return false;

    auto loaded = parseProjectText (juce::String::createStringFromData (data, (int) bytes.getSize()));
    if (! loaded.isValid())
        return false;

    // The view is the window's, not the project's: it never enters the tree.
    viewState = loaded.getChildWithName (viewNode).createCopy();
    for (auto view = loaded.getChildWithName (viewNode); view.isValid(); view = loaded.getChildWithName (viewNode))
        loaded.removeChild (view, nullptr);

    // From here on the project is replaced.
    undo.clearUndoHistory();
    state = loaded;
    sampleStore.clear();

    const double rate = engine.getSampleRate();
    const auto ownSamples = samplesFolderFor (file);

    // Every entry gets a fresh id: the store's when its file decodes, otherwise
    // one reserved from the store's counter, so ids stay unique in the library
    // and no sample the store hands out later can capture an entry or its clips.
    // One mapping from stored to new ids serves every clip, so an id handed out
    // during this load never captures a clip that referred to another entry.
    std::map<int, int> newIdFor;
    std::vector<std::pair<juce::ValueTree, int>> entries;
    constexpr int unreadableId = std::numeric_limits<int>::min();

    for (auto entry : library())
    {
        if (! entry.hasType (IDs::SAMPLE))
            continue;

        const int storedId = readInt (entry, IDs::sampleId, unreadableId);
        auto path = readString (entry, IDs::filePath);
        int newId = -1;

        // A project moved together with its samples folder finds its renders there.
        if (path.isNotEmpty() && juce::File::isAbsolutePath (path) && ! isRegularFile (path))
        {
            const auto moved = ownSamples.getChildFile (juce::File (path).getFileName());
            if (isRegularFile (moved.getFullPathName()))
            {
                path = moved.getFullPathName();
                entry.setProperty (IDs::filePath, path, nullptr);
            }
        }

        if (path.isNotEmpty() && juce::File::isAbsolutePath (path) && isRegularFile (path))
        {
            if (auto sample = sampleStore.load (juce::File (path), rate))
            {
                newId = sample->id;
                // Audio made in the application: saved again wherever the project goes.
                if (juce::File (path).getParentDirectory() == ownSamples)
                    renderFileOwners[sample->path] = newId;
            }
            else
            {
                Log::get().error ("Could not decode " + juce::File (path).getFileName() + ": "
                                  + sampleStore.getLastError());
            }
        }

        if (newId < 0)
            newId = sampleStore.reserveId();

        entries.emplace_back (entry, newId);
        newIdFor.emplace (storedId, newId);
    }

    for (auto& [entry, newId] : entries)
        entry.setProperty (IDs::sampleId, newId, nullptr);

    // Clips that refer to no entry still must not pick up a later sample: they
    // get reserved ids of their own, one per distinct stored id.
    for (const auto& track : tracks())
    {
        if (! track.hasType (IDs::TRACK))
            continue;

        for (auto clip : track.getChildWithName (IDs::CLIPS))
        {
            if (! clip.hasType (IDs::CLIP))
                continue;

            const int storedId = readInt (clip, IDs::sampleId, unreadableId);
            auto found = newIdFor.find (storedId);
            if (found == newIdFor.end())
                found = newIdFor.emplace (storedId, sampleStore.reserveId()).first;

            clip.setProperty (IDs::sampleId, found->second, nullptr);
        }
    }

    bumpCounters();
    engine.setBpm (getBpm());
    documentReplaced();
    commitChanges();
    return true;
}

void ProjectModel::bumpCounters()
{
    for (const auto& track : tracks())
    {
        if (! track.hasType (IDs::TRACK))
            continue;

        if (track.hasProperty (IDs::trackId))
            nextTrackId = nextAbove (nextTrackId, readInt (track, IDs::trackId, 0));

        for (const auto& clip : track.getChildWithName (IDs::CLIPS))
            if (clip.hasType (IDs::CLIP) && clip.hasProperty (IDs::clipId))
                nextClipId = nextAbove (nextClipId, readInt (clip, IDs::clipId, 0));
    }

    for (const auto& marker : markers())
        if (marker.hasType (IDs::MARKER) && marker.hasProperty (IDs::markerId))
            nextMarkerId = nextAbove (nextMarkerId, readInt (marker, IDs::markerId, 0));
}
