/*
 * Turns the project tree into a juce::var object tree for the assistant. It holds the tempo, each
 * track with its mixer values, clips, effect chain and automation lanes, the master chain, markers
 * and the sample library. Each value is read through TreeRead with a default, and most numbers are
 * clamped. fxContext serves both tracks and the master, and for plugin units it asks the model for
 * a loaded plugin so it can list its parameters. It also keeps the conversation as role and
 * content pairs, appended one exchange at a time and trimmed from the oldest end.
 */
#include "assistant/AssistantService.h"
#include "engine/AudioUnits.h"

using namespace TreeRead;

// The project as the assistant sees it, and the running conversation. The
// context carries the same ids the assistant's actions take, so the language
// model can name tracks, clips, effect slots, markers and samples exactly.

namespace
{
    // The floor keeps a gain of 0 from becoming minus infinity; it reports gainDisplayFloorDb
    // instead.
    double gainToDb (double gain)
    {
        return juce::Decibels::gainToDecibels (gain, AudioUnits::gainDisplayFloorDb);
    }

    // A document can hold any number; the context shows the values the model
    // plays with, read into the same ranges the render plan uses.
    constexpr double maxBeats = ProjectModel::maxTimelineBeats;
    constexpr double maxEqDb = 24.0;

    // A sample tempo outside the model's range is unknown (0).
    double sampleBpm (const juce::ValueTree& sample)
    {
        const double bpm = readDouble (sample, IDs::detectedBpm);
        return bpm >= ProjectModel::minBpm && bpm <= ProjectModel::maxBpm ? bpm : 0.0;
    }

    juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
    {
        // The var takes the object into its reference count, so nothing deletes it by hand; a
        // repeated key keeps the last value set.
        auto* o = new juce::DynamicObject();
        for (const auto& [key, value] : properties)
            o->setProperty (key, value);
        return juce::var (o);
    }
}

AssistantService::AssistantService (ProjectModel& m, SidecarClient& client)
    : model (m), sidecar (client)
{
}

AssistantService::~AssistantService() = default;

//==============================================================================
juce::var AssistantService::fxContext (const juce::ValueTree& owner) const
{
    juce::Array<juce::var> fx;
    int index = 0;
    for (const auto& unit : owner.getChildWithName (IDs::FXCHAIN))
    {
        // index counts from 0 and unit from 1 for the same slot, so both numberings are present.
        auto entry = object ({ { "index", index },
                               { "unit", index + 1 },
                               { "type", readString (unit, IDs::fxType) },
                               { "bypass", readBool (unit, IDs::bypass) } });
        ++index;
        if (ProjectModel::isPluginUnit (unit))
        {
            auto* o = entry.getDynamicObject();
            o->setProperty ("name", readString (unit, IDs::pluginName));
            o->setProperty ("plugin", readString (unit, IDs::pluginId));
            o->setProperty ("format", readString (unit, IDs::pluginFormat));
            juce::String error;
            // When the model cannot supply the plugin, the entry keeps its stored identity and is
            // marked missing in place of a parameter list; the error text is not passed on.
            if (const auto plugin = model.pluginFor (unit, error))
            {
                o->setProperty ("latency", plugin->getLatency());
                juce::Array<juce::var> params;
                const auto& values = plugin->getInitialValues();
                // Each parameter's default is its initial value rendered as the plugin's own text,
                // looked up by the parameter's index.
                for (auto* p : plugin->getInstance().getParameters())
                    params.add (object ({ { "index", p->getParameterIndex() },
                                          { "name", p->getName (64) },
                                          { "default", p->getText (values[(size_t) p->getParameterIndex()], 32) },
                                          { "unit", p->getLabel() } }));
                o->setProperty ("params", params);
                // Stored parameter settings appear only when that property is non-empty.
                if (const auto set = readString (unit, IDs::pluginParams); set.isNotEmpty())
                    o->setProperty ("set", set);
            }
            else
            {
                o->setProperty ("missing", true);
            }
        }
        fx.add (entry);
    }
    return fx;
}

juce::var AssistantService::brainContextJson() const
{
    const double bpm = model.getBpm();

    juce::Array<juce::var> trackList;
    for (const auto& t : model.tracks())
    {
        // Children of any other type under the track list are skipped.
        if (! t.hasType (IDs::TRACK))
            continue;

        const auto fx = fxContext (t);

        juce::Array<juce::var> clips;
        for (const auto& c : t.getChildWithName (IDs::CLIPS))
        {
            // A clip without a sample id looks up -1; with no matching sample, its sample name,
            // role and source tempo are reported empty or 0.
            const auto sample = model.findSampleNode (readInt (c, IDs::sampleId, -1));
            const bool hasSample = sample.isValid();
            const auto sampleName = readString (sample, IDs::name);
            // Start may be negative down to -maxBeats while length stays within 0..maxBeats, so
            // end_beats = start + len; start 8 and length 4 give end 12.
            const double start = readClamped (c, IDs::startBeats, 0.0, -maxBeats, maxBeats);
            const double len = readClamped (c, IDs::lenBeats, 0.0, 0.0, maxBeats);
            const auto warp = readString (c, IDs::warpMode, "off");
            const bool reverse = readBool (c, IDs::reverse);
            // A clip counts as edited when it has a source offset or source length set, a warp
            // mode other than off, or reverse on.
            const bool edited = readDouble (c, IDs::srcOffset) > 0.0 || readDouble (c, IDs::srcLen) > 0.0
                             || warp != "off" || reverse;

            // Clip gain is clamped to 0..2 before conversion, so gain_db tops out near +6 dB (20
            // log10 2 is about 6.02).
            clips.add (object ({ { "id", readInt (c, IDs::clipId, -1) },
                                 { "sample", hasSample ? sampleName : juce::String() },
                                 { "role", hasSample ? ProjectModel::refineRole (sampleName, readString (sample, IDs::role)) : juce::String() },
                                 { "start_beats", start },
                                 { "len_beats", len },
                                 { "end_beats", start + len },
                                 { "gain_db", gainToDb (readClamped (c, IDs::gain, 0.0, 0.0, 2.0)) },
                                 { "reverse", reverse },
                                 { "loop", readBool (c, IDs::loop) },
                                 { "warp", warp },
                                 { "src_bpm", hasSample ? sampleBpm (sample) : 0.0 },
                                 { "edited", edited } }));
        }

        juce::Array<juce::var> lanes;
        for (const auto& lane : t.getChildWithName (IDs::AUTOMATION))
            lanes.add (object ({ { "target", readString (lane, IDs::target) },
                                 { "points", lane.getNumChildren() } }));

        // Track volume defaults to 1.0, which reports 0 dB, and pan stays within -1..1; each EQ
        // gain is clamped to plus or minus 24 dB.
        trackList.add (object ({ { "id", readInt (t, IDs::trackId, -1) },
                                 { "name", readString (t, IDs::name) },
                                 { "gain_db", gainToDb (readClamped (t, IDs::vol, 1.0, 0.0, 2.0)) },
                                 { "pan", readClamped (t, IDs::pan, 0.0, -1.0, 1.0) },
                                 { "mute", readBool (t, IDs::mute) },
                                 { "solo", readBool (t, IDs::solo) },
                                 { "eq_low_db", readClamped (t, IDs::eqLowGain, 0.0, -maxEqDb, maxEqDb) },
                                 { "eq_mid_db", readClamped (t, IDs::eqMidGain, 0.0, -maxEqDb, maxEqDb) },
                                 { "eq_high_db", readClamped (t, IDs::eqHighGain, 0.0, -maxEqDb, maxEqDb) },
                                 { "fx", fx },
                                 { "clips", clips },
                                 { "automation", lanes } }));
    }

    juce::Array<juce::var> markerList;
    // Marker beats are clamped to 0..maxBeats.
    for (const auto& m : model.markers())
        markerList.add (object ({ { "id", readInt (m, IDs::markerId, -1) },
                                  { "name", readString (m, IDs::name) },
                                  { "beat", readClamped (m, IDs::beat, 0.0, 0.0, maxBeats) } }));

    juce::Array<juce::var> samples;
    // Library entries get the same refined role as clips, from the sample's name and stored role.
    for (const auto& s : model.library())
    {
        const auto name = readString (s, IDs::name);
        samples.add (object ({ { "id", readInt (s, IDs::sampleId, -1) },
                               { "name", name },
                               { "role", ProjectModel::refineRole (name, readString (s, IDs::role)) },
                               { "bpm", sampleBpm (s) },
                               { "key", readString (s, IDs::musicalKey) },
                               { "energy", readClamped (s, IDs::energy, 0.0, 0.0, 1.0) },
                               { "moods", readString (s, IDs::moods) },
                               { "tags", readString (s, IDs::tags) } }));
    }

    // sec_per_beat divides by at least 1, so a tempo of 0 cannot divide by zero; at 120 bpm it is
    // 0.5 s. beats_per_bar is always 4.
    return object ({ { "bpm", bpm },
                     { "beats_per_bar", 4 },
                     { "sec_per_beat", 60.0 / juce::jmax (1.0, bpm) },
                     { "selected_clip_id", model.getSelectedClip() },
                     { "tracks", trackList },
                     { "master_fx", fxContext (model.master()) },
                     { "length_beats", model.projectLengthBeats() },
                     { "markers", markerList },
                     { "library", samples } });
}

juce::var AssistantService::brainHistoryVar() const
{
    juce::Array<juce::var> entries;
    // Each stored pair becomes one object with role and content, oldest first.
    for (const auto& [role, content] : brainHistory)
        entries.add (object ({ { "role", role }, { "content", content } }));
    return entries;
}

void AssistantService::clearBrainHistory()
{
    brainHistory.clear();
}

void AssistantService::addBrainExchange (const juce::String& prompt, const juce::String& reply)
{
    brainHistory.emplace_back ("user", prompt);
    brainHistory.emplace_back ("assistant", reply);

    // The size is cast to a signed type first, so the difference goes negative instead of wrapping
    // while the history is under the cap. The cap counts entries, two per exchange, and the oldest
    // entries are removed first.
    const auto excess = (std::ptrdiff_t) brainHistory.size() - maxBrainHistory;
    if (excess > 0)
        brainHistory.erase (brainHistory.begin(), brainHistory.begin() + excess);
}
