#include "model/ProjectModel.h"
#include "engine/AudioEngine.h"
#include <algorithm>
#include <filesystem>
#include <limits>
#include <map>

using namespace TreeRead;

namespace
{
    // A project file is a few hundred kilobytes; anything this large is not one.
    constexpr juce::int64 maxProjectFileBytes = 64 * 1024 * 1024;

    // The tree is at most seven levels deep (PROJECT .. NOTE); leave room for
    // unknown elements, which are kept, but not for the deep nesting that would
    // exhaust the stack of the recursive XML reader.
    constexpr int maxElementDepth = 32;

    //==============================================================================
    // Accepts only the plain XML that project files consist of: an optional
    // declaration, comments, and elements with quoted attributes. No DTD, no
    // entity besides the five predefined ones and numeric character references,
    // no CDATA. The framework's reader expands entity references in surprising
    // ways (an unknown reference can even turn into child elements), so anything
    // outside this subset is refused before it reaches that reader.
    class PlainXmlCheck
    {
    public:
        explicit PlainXmlCheck (const juce::String& text) : p (text.getCharPointer()) {}

        bool run()
        {
            if (*p == 0xfeff)
                ++p;

            skipWhitespace();

            if (startsWith ("<?xml"))
            {
                if (! skipPast ("?>"))
                    return false;
            }

            if (! skipMisc())
                return false;

            if (! element (0))
                return false;

            if (! skipMisc())
                return false;

            return *p == 0;
        }

    private:
        juce::String::CharPointerType p;

        static bool isNameStart (juce::juce_wchar c)
        {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
        }

        static bool isNameChar (juce::juce_wchar c)
        {
            return isNameStart (c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
        }

        static bool isSpace (juce::juce_wchar c)
        {
            return c == ' ' || c == '\t' || c == '\r' || c == '\n';
        }

        bool startsWith (const char* s) const
        {
            auto q = p;
            for (; *s != 0; ++s, ++q)
                if (*q != (juce::juce_wchar) (unsigned char) *s)
                    return false;
            return true;
        }

        void advance (int n) { for (int i = 0; i < n && *p != 0; ++i) ++p; }

        void skipWhitespace() { while (isSpace (*p)) ++p; }

        bool skipPast (const char* terminator)
        {
            while (*p != 0)
            {
                if (startsWith (terminator))
                {
                    advance ((int) strlen (terminator));
                    return true;
                }
                ++p;
            }
            return false;
        }

        // Whitespace and comments between elements.
        bool skipMisc()
        {
            for (;;)
            {
                skipWhitespace();

                if (! startsWith ("<!--"))
                    return true;

                advance (4);
                if (! skipPast ("-->"))
                    return false;
            }
        }

        bool name (juce::String* out)
        {
            if (! isNameStart (*p))
                return false;

            auto start = p;
            while (isNameChar (*p))
                ++p;

            if (out != nullptr)
                *out = juce::String (start, p);
            return true;
        }

        // One reference after the '&': a predefined entity or a character number.
        bool reference()
        {
            for (auto* predefined : { "amp;", "lt;", "gt;", "quot;", "apos;" })
            {
                if (startsWith (predefined))
                {
                    advance ((int) strlen (predefined));
                    return true;
                }
            }

            if (*p != '#')
                return false;
            ++p;

            const bool hex = (*p == 'x');
            if (hex)
                ++p;

            juce::int64 code = 0;
            int digits = 0;

            for (; *p != ';'; ++p)
            {
                const int d = hex ? juce::CharacterFunctions::getHexDigitValue (*p)
                                  : (juce::CharacterFunctions::isDigit (*p) ? (int) (*p - '0') : -1);
                if (d < 0 || ++digits > 7)
                    return false;
                code = code * (hex ? 16 : 10) + d;
            }
            ++p;

            return digits > 0 && code > 0 && code <= 0x10ffff && ! (code >= 0xd800 && code <= 0xdfff);
        }

        bool attributeValue()
        {
            const auto quote = *p;
            if (quote != '"' && quote != '\'')
                return false;
            ++p;

            for (;;)
            {
                const auto c = *p;
                if (c == 0 || c == '<')
                    return false;

                if (c == quote)
                {
                    ++p;
                    return true;
                }

                if (c == '&')
                {
                    ++p;
                    if (! reference())
                        return false;
                }
                else
                {
                    ++p;
                }
            }
        }

        bool element (int depth)
        {
            if (depth >= maxElementDepth || *p != '<')
                return false;
            ++p;

            juce::String tag;
            if (! name (&tag))
                return false;

            for (;;)
            {
                const bool hadSpace = isSpace (*p);
                skipWhitespace();

                if (startsWith ("/>"))
                {
                    advance (2);
                    return true;
                }

                if (*p == '>')
                {
                    ++p;
                    break;
                }

                if (! hadSpace || ! name (nullptr))
                    return false;

                skipWhitespace();
                if (*p != '=')
                    return false;
                ++p;
                skipWhitespace();

                if (! attributeValue())
                    return false;
            }

            // Content: child elements, comments and plain text without references.
            for (;;)
            {
                const auto c = *p;

                if (c == 0 || c == '&')
                    return false;

                if (c != '<')
                {
                    ++p;
                    continue;
                }

                if (startsWith ("<!--"))
                {
                    advance (4);
                    if (! skipPast ("-->"))
                        return false;
                    continue;
                }

                if (startsWith ("</"))
                {
                    advance (2);
                    juce::String closing;
                    if (! name (&closing) || closing != tag)
                        return false;
                    skipWhitespace();
                    if (*p != '>')
                        return false;
                    ++p;
                    return true;
                }

                if (! element (depth + 1))
                    return false;
            }
        }
    };

    bool isRegularFile (const juce::String& path)
    {
        // Only regular files are decoded: a path naming a pipe or a device (a
        // damaged or hostile project) would otherwise block the load forever.
        std::error_code error;
        return std::filesystem::is_regular_file (std::filesystem::path (path.toStdString()), error);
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

bool ProjectModel::saveToFile (const juce::File& file)
{
    const auto xml = state.createXml();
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

    if (! PlainXmlCheck (text).run())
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

    // From here on the project is replaced.
    undo.clearUndoHistory();
    state = loaded;
    sampleStore.clear();

    const double rate = engine.getSampleRate();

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
        const auto path = readString (entry, IDs::filePath);
        int newId = -1;

        if (path.isNotEmpty() && juce::File::isAbsolutePath (path) && isRegularFile (path))
            if (auto sample = sampleStore.load (juce::File (path), rate))
                newId = sample->id;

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
    rebuild();
    documentReplaced();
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
