#include "assistant/AssistantService.h"
#include "engine/AudioUnits.h"

using namespace TreeRead;

// The project as the assistant sees it, and the running conversation. The
// context carries the same ids the assistant's actions take, so the language
// model can name tracks, clips, effect slots, markers and samples exactly.

namespace
{
    double gainToDb (double gain)
    {
        return juce::Decibels::gainToDecibels (gain, AudioUnits::gainDisplayFloorDb);
    }

    juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
    {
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
juce::var AssistantService::brainContextJson() const
{
    const double bpm = model.getBpm();

    juce::Array<juce::var> trackList;
    for (const auto& t : model.tracks())
    {
        if (! t.hasType (IDs::TRACK))
            continue;

        juce::Array<juce::var> fx;
        int index = 0;
        for (const auto& unit : t.getChildWithName (IDs::FXCHAIN))
            fx.add (object ({ { "index", index++ },
                              { "type", readString (unit, IDs::fxType) },
                              { "bypass", readBool (unit, IDs::bypass) } }));

        juce::Array<juce::var> clips;
        for (const auto& c : t.getChildWithName (IDs::CLIPS))
        {
            const auto sample = model.findSampleNode (readInt (c, IDs::sampleId, -1));
            const bool hasSample = sample.isValid();
            const auto sampleName = readString (sample, IDs::name);
            const double start = readDouble (c, IDs::startBeats);
            const double len = readDouble (c, IDs::lenBeats);
            const auto warp = readString (c, IDs::warpMode, "off");
            const bool reverse = readBool (c, IDs::reverse);
            const bool edited = readDouble (c, IDs::srcOffset) > 0.0 || readDouble (c, IDs::srcLen) > 0.0
                             || warp != "off" || reverse;

            clips.add (object ({ { "id", readInt (c, IDs::clipId, -1) },
                                 { "sample", hasSample ? sampleName : juce::String() },
                                 { "role", hasSample ? ProjectModel::refineRole (sampleName, readString (sample, IDs::role)) : juce::String() },
                                 { "start_beats", start },
                                 { "len_beats", len },
                                 { "end_beats", start + len },
                                 { "gain_db", gainToDb (readDouble (c, IDs::gain)) },
                                 { "reverse", reverse },
                                 { "loop", readBool (c, IDs::loop) },
                                 { "warp", warp },
                                 { "src_bpm", hasSample ? readDouble (sample, IDs::detectedBpm) : 0.0 },
                                 { "edited", edited } }));
        }

        juce::Array<juce::var> lanes;
        for (const auto& lane : t.getChildWithName (IDs::AUTOMATION))
            lanes.add (object ({ { "target", readString (lane, IDs::target) },
                                 { "points", lane.getNumChildren() } }));

        trackList.add (object ({ { "id", readInt (t, IDs::trackId, -1) },
                                 { "name", readString (t, IDs::name) },
                                 { "gain_db", gainToDb (readDouble (t, IDs::vol, 1.0)) },
                                 { "pan", readDouble (t, IDs::pan) },
                                 { "mute", readBool (t, IDs::mute) },
                                 { "solo", readBool (t, IDs::solo) },
                                 { "eq_low_db", readDouble (t, IDs::eqLowGain) },
                                 { "eq_mid_db", readDouble (t, IDs::eqMidGain) },
                                 { "eq_high_db", readDouble (t, IDs::eqHighGain) },
                                 { "fx", fx },
                                 { "clips", clips },
                                 { "automation", lanes } }));
    }

    juce::Array<juce::var> markerList;
    for (const auto& m : model.markers())
        markerList.add (object ({ { "id", readInt (m, IDs::markerId, -1) },
                                  { "name", readString (m, IDs::name) },
                                  { "beat", readDouble (m, IDs::beat) } }));

    juce::Array<juce::var> samples;
    for (const auto& s : model.library())
    {
        const auto name = readString (s, IDs::name);
        samples.add (object ({ { "id", readInt (s, IDs::sampleId, -1) },
                               { "name", name },
                               { "role", ProjectModel::refineRole (name, readString (s, IDs::role)) },
                               { "bpm", readDouble (s, IDs::detectedBpm) },
                               { "key", readString (s, IDs::musicalKey) },
                               { "energy", readDouble (s, IDs::energy) },
                               { "moods", readString (s, IDs::moods) },
                               { "tags", readString (s, IDs::tags) } }));
    }

    return object ({ { "bpm", bpm },
                     { "beats_per_bar", 4 },
                     { "sec_per_beat", 60.0 / juce::jmax (1.0, bpm) },
                     { "selected_clip_id", model.getSelectedClip() },
                     { "tracks", trackList },
                     { "length_beats", model.projectLengthBeats() },
                     { "markers", markerList },
                     { "library", samples } });
}

juce::var AssistantService::brainHistoryVar() const
{
    juce::Array<juce::var> entries;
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

    const auto excess = (std::ptrdiff_t) brainHistory.size() - maxBrainHistory;
    if (excess > 0)
        brainHistory.erase (brainHistory.begin(), brainHistory.begin() + excess);
}
