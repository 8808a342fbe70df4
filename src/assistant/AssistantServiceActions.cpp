/*
 * Turns assistant plan actions into project edits and into the review lines shown before they are
 * applied. Two lazily built name tables hold the work: one maps names onto a single ProjectModel
 * operation, the other onto calls that go through this service (the connected clip tools and
 * sample suggestions). dispatchBrainAction looks in the model table first and then in the service
 * table. runBrainPlan caps a plan, opens one undo transaction, dispatches each action and commits
 * once. describeAction reads the same arguments through the same Args readers. suggest sends the
 * analysed library to the sidecar and hands back the ranked sample ids.
 */
#include "assistant/AssistantService.h"
#include "engine/AudioUnits.h"
#include "base/Log.h"
#include "engine/PluginCatalog.h"
#include <cmath>
#include <cstdio>
#include <map>

using namespace TreeRead;

// The single place where an assistant action becomes an edit: argument reading
// with the vocabulary's defaults and clamps, the operation it maps onto, and the
// one-line text the user reviews before applying.

namespace
{
    // dbToGain returns zero gain at or below this level instead of a tiny linear factor.
    constexpr double dbFloor = AudioUnits::gainDisplayFloorDb;
    // set_bpm clamps into this range: a plan asking for 300 BPM gets 220, and one asking for 12
    // gets 40.
    constexpr double minPlanBpm = 40.0;
    constexpr double maxPlanBpm = 220.0;

    // Reads the arguments of one action. A missing (or null) argument takes the
    // caller's default; values that are not finite numbers count as missing too,
    // so a damaged plan can never hand NaN or infinity to an operation.
    struct Args
    {
        // Held by reference, so an Args must not outlive the var it wraps; both uses below build
        // one from a parameter and drop it when the call returns.
        const juce::var& value;

        // Only an object-backed var has named properties, so an array, string or number as "args"
        // makes every argument missing and every reader return its default. A property that is
        // present but void counts as missing too.
        bool has (const char* name) const
        {
            if (auto* o = value.getDynamicObject())
                return o->hasProperty (name) && ! o->getProperty (name).isVoid();
            return false;
        }

        // Void when the property is absent; automate passes this straight through for its points.
        juce::var get (const char* name) const { return value.getProperty (name, {}); }

        // A missing "db" gives 0.0 here, which set_track_gain_db turns into a gain of 1.0.
        double number (const char* name, double defaultValue = 0.0) const
        {
            if (! has (name))
                return defaultValue;
            // This conversion follows the framework's var rules, so a value that is not a number
            // still yields a double; the finiteness check below only screens out NaN and infinity.
            const double d = (double) get (name);
            return std::isfinite (d) ? d : defaultValue;
        }

        // Integer conversion as the framework's var does it (a fraction truncates,
        // numeric text parses), limited to the int range.
        int integer (const char* name, int defaultValue = -1) const
        {
            if (! has (name))
                return defaultValue;
            const auto v = get (name);
            // Numeric text such as "12" becomes 12; text that is not a number parses as whatever
            // getIntValue returns.
            if (v.isString())
                return v.toString().getIntValue();
            // Worked cases: 3.9 becomes 3, 1e12 becomes 2147483647 and -1e12 becomes -2147483647,
            // because the bounds are symmetric.
            const double d = (double) v;
            if (! std::isfinite (d))
                return defaultValue;
            return (int) juce::jlimit (-2147483647.0, 2147483647.0, d);
        }

        // Uses the var's bool conversion. follow_tempo is the only caller here that passes a
        // default of true.
        bool flag (const char* name, bool defaultValue = false) const
        {
            return has (name) ? (bool) get (name) : defaultValue;
        }

        // Missing text comes back empty, so handlers that need a name substitute their own
        // default, such as "Lane" or "acid".
        juce::String text (const char* name) const
        {
            return has (name) ? get (name).toString() : juce::String();
        }
    };

    // Worked values: 0 dB gives 1.0, and -6 dB gives about 0.501. Any level at or below dbFloor
    // gives 0.0.
    double dbToGain (double db)
    {
        return db <= dbFloor ? 0.0 : juce::Decibels::decibelsToGain (db, dbFloor);
    }

    // Up to six significant digits, no trailing zeros: 16 -> "16", 16.5 -> "16.5".
    juce::String plain (double x)
    {
        char text[64];
        std::snprintf (text, sizeof (text), "%g", x);
        return text;
    }

    // For example, fixed (0.256, 2) gives "0.26" and decibels (-6) gives "-6.0 dB".
    juce::String fixed (double x, int decimals)
    {
        char text[64];
        std::snprintf (text, sizeof (text), "%.*f", decimals, x);
        return text;
    }

    juce::String decibels (double db) { return fixed (db, 1) + " dB"; }

    const juce::String arrow = juce::String::charToString ((juce::juce_wchar) 0x2192);   // →

    // Plugin actions address the master as track 0 (or any negative id).
    int chainOwner (int trackId)
    {
        // Maps 0 and every negative id to -1, the owner value that getFxChain and addPlugin
        // receive for the master; 3 stays 3. Only the unit form of set_fx_param and add_plugin
        // pass ids through here, and every other action hands its track id on unchanged.
        return trackId <= 0 ? -1 : trackId;
    }

    bool isFxType (const juce::String& type)
    {
        // add_fx checks this before touching the model, so any other type is skipped with no unit
        // created.
        return type == "filter" || type == "delay" || type == "reverb" || type == "comp";
    }

    using Handler = std::function<bool (ProjectModel&, const Args&)>;

    // Actions that are one model operation each.
    const std::map<juce::String, Handler>& handlers()
    {
        // Built once, on the first call, as a function-local static. Most entries return true once
        // the operation has been called, whatever the model does with the ids. The entries that
        // check first and can return false are add_clip, move_clip, set_track_eq, add_fx,
        // set_fx_param, add_plugin and automate.
        static const std::map<juce::String, Handler> table = {
            { "rename_track", [] (ProjectModel& m, const Args& a) { m.setTrackName (a.integer ("track_id"), a.text ("name")); return true; } },
            { "set_track_gain_db", [] (ProjectModel& m, const Args& a) { m.setTrackVol (a.integer ("track_id"), dbToGain (a.number ("db"))); return true; } },
            { "set_track_pan", [] (ProjectModel& m, const Args& a) { m.setTrackPan (a.integer ("track_id"), a.number ("pan")); return true; } },
            { "set_track_mute", [] (ProjectModel& m, const Args& a) { m.setTrackMute (a.integer ("track_id"), a.flag ("on")); return true; } },
            { "set_track_solo", [] (ProjectModel& m, const Args& a) { m.setTrackSolo (a.integer ("track_id"), a.flag ("on")); return true; } },
            { "add_track", [] (ProjectModel& m, const Args& a)
                {
                    const auto name = a.text ("name");
                    // A missing or empty name becomes "Lane".
                    m.addTrack (name.isEmpty() ? juce::String ("Lane") : name);
                    return true;
                } },
            { "remove_track", [] (ProjectModel& m, const Args& a) { m.removeTrack (a.integer ("track_id")); return true; } },

            { "add_clip", [] (ProjectModel& m, const Args& a)
                {
                    const int track = a.integer ("track_id");
                    const int sample = a.integer ("sample_id");
                    // Both ids must resolve before anything is added, so a plan naming an unknown
                    // track or sample is skipped rather than handed to addClip.
                    if (! m.findTrack (track).isValid() || ! m.findSampleNode (sample).isValid())
                        return false;
                    double len = a.number ("len_beats", 0.0);
                    // A zero, negative or missing length falls back to the sample's own length in
                    // beats.
                    if (len <= 0.0)
                        len = m.sampleLengthBeats (sample);
                    // Counts as applied only when addClip returns a non-negative value.
                    return m.addClip (track, sample, a.number ("start_beats"), len) >= 0;
                } },
            { "move_clip", [] (ProjectModel& m, const Args& a)
                {
                    const int clipId = a.integer ("clip_id");
                    const auto clip = m.findClip (clipId);
                    if (! clip.isValid())
                        return false;
                    // A missing or negative track keeps the clip on its current track, and a
                    // missing start keeps its current start. So {"clip_id": 5, "track_id": 2}
                    // moves clip 5 to track 2 without shifting it in time.
                    int track = a.integer ("track_id", -1);
                    if (track < 0)
                        track = m.trackIdForClip (clipId);
                    m.moveClip (clipId, track, a.number ("start_beats", readDouble (clip, IDs::startBeats)));
                    return true;
                } },
            { "set_clip_gain_db", [] (ProjectModel& m, const Args& a) { m.setClipGain (a.integer ("clip_id"), dbToGain (a.number ("db"))); return true; } },
            { "set_clip_fades", [] (ProjectModel& m, const Args& a) { m.setClipFades (a.integer ("clip_id"), a.number ("in_beats"), a.number ("out_beats")); return true; } },
            { "set_clip_loop", [] (ProjectModel& m, const Args& a) { m.setClipLoop (a.integer ("clip_id"), a.flag ("on")); return true; } },
            { "set_clip_length", [] (ProjectModel& m, const Args& a) { m.resizeClipRight (a.integer ("clip_id"), a.number ("len_beats")); return true; } },
            { "set_clip_reverse", [] (ProjectModel& m, const Args& a) { m.setClipReverse (a.integer ("clip_id"), a.flag ("on")); return true; } },
            { "normalize_clip", [] (ProjectModel& m, const Args& a) { m.normalizeClip (a.integer ("clip_id")); return true; } },
            { "set_clip_warp", [] (ProjectModel& m, const Args& a) { m.setClipWarp (a.integer ("clip_id"), a.text ("mode"), a.number ("clip_bpm")); return true; } },
            { "warp_to_tempo", [] (ProjectModel& m, const Args& a) { m.setClipWarp (a.integer ("clip_id"), "stretch", a.number ("clip_bpm")); return true; } },
            { "follow_tempo", [] (ProjectModel& m, const Args& a)
                {
                    // When both ids are given, track_id wins and clip_id is ignored.
                    const bool on = a.flag ("on", true);
                    if (a.has ("track_id"))
                        m.setTrackFollowTempo (a.integer ("track_id"), on);
                    else
                        m.setClipFollowTempo (a.integer ("clip_id"), on);
                    return true;
                } },
            { "set_clip_transpose", [] (ProjectModel& m, const Args& a) { m.setClipTranspose (a.integer ("clip_id"), a.integer ("semitones", 0)); return true; } },

            { "set_track_eq", [] (ProjectModel& m, const Args& a)
                {
                    const int track = a.integer ("track_id");
                    const auto band = a.text ("band");
                    const double db = a.number ("gain_db");
                    // Band names are compared exactly, so "Low" or "bass" fall through to the
                    // false branch. A missing gain_db sets the band to 0 dB.
                    if (band == "low")       m.setTrackEqLow (track, db);
                    else if (band == "high") m.setTrackEqHigh (track, db);
                    else if (band == "mid")
                    {
                        m.setTrackEqMid (track, db);
                        // freq is read only for the mid band and is ignored for the others.
                        if (a.has ("freq"))
                            m.setTrackMidFreq (track, a.number ("freq"));
                    }
                    else return false;
                    return true;
                } },
            { "add_fx", [] (ProjectModel& m, const Args& a)
                {
                    const int track = a.integer ("track_id");
                    const auto type = a.text ("type");
                    if (! isFxType (type))
                        return false;
                    // The return value is the new unit's position in the chain, and p0 to p2 are
                    // then set on that position, each only when given. A negative value means
                    // nothing was added.
                    const int index = m.addFx (track, type);
                    if (index < 0)
                        return false;
                    const char* params[] = { "p0", "p1", "p2" };
                    for (int p = 0; p < 3; ++p)
                        if (a.has (params[p]))
                            m.setFxParam (track, index, p, a.number (params[p]));
                    return true;
                } },
            { "remove_fx", [] (ProjectModel& m, const Args& a) { m.removeFx (a.integer ("track_id"), a.integer ("index")); return true; } },
            { "set_fx_param", [] (ProjectModel& m, const Args& a)
                {
                    // Without "unit" this is the plain form: track id, index and numeric param go
                    // straight to setFxParam, with param defaulting to 0 and value to 0.
                    if (! a.has ("unit"))
                    {
                        m.setFxParam (a.integer ("track_id"), a.integer ("index"), a.integer ("param", 0), a.number ("value"));
                        return true;
                    }
                    // Units counted from 1, track 0 the master; a parameter by name or index.
                    const int track = chainOwner (a.integer ("track_id"));
                    // A unit of 0 or less lands below zero here and is rejected by the bounds
                    // check below.
                    const int unit = a.integer ("unit") - 1;
                    const auto param = a.text ("param").trim();
                    // In the unit form, a missing value skips the action instead of defaulting to
                    // 0.
                    if (! a.has ("value"))
                        return false;
                    const auto chain = m.getFxChain (track);
                    // Worked case: {"track_id": 0, "unit": 2, "param": "p1", "value": 0.5} reads
                    // the master chain (-1), position 1, and so needs at least two units.
                    if (! chain.isValid() || ! juce::isPositiveAndBelow (unit, chain.getNumChildren()))
                    {
                        Log::get().warn ("set_fx_param: no unit " + a.text ("unit"));
                        return false;
                    }
                    // A plugin unit takes the parameter as text and lets setPluginParam resolve
                    // it, reporting failure through error.
                    if (ProjectModel::isPluginUnit (chain.getChild (unit)))
                    {
                        juce::String error;
                        if (! m.setPluginParam (track, unit, param, a.number ("value"), error))
                        {
                            Log::get().warn ("set_fx_param: " + error);
                            return false;
                        }
                        return true;
                    }
                    // A built-in unit takes "p1", "P1" or "1" as index 1. "p3" fails the upper
                    // bound, and "gain" or an empty param fail the digit check.
                    const auto index = param.startsWithIgnoreCase ("p") ? param.substring (1) : param;
                    if (index.isEmpty() || ! index.containsOnly ("0123456789") || index.getIntValue() > 2)
                        return false;
                    m.setFxParam (track, unit, index.getIntValue(), a.number ("value"));
                    return true;
                } },
            { "add_plugin", [] (ProjectModel& m, const Args& a)
                {
                    // The catalog is loaded on every add_plugin action and searched by the trimmed
                    // plugin name.
                    const auto catalog = PluginCatalog::load ({});
                    const auto* found = catalog.find (a.text ("plugin").trim());
                    if (found == nullptr)
                    {
                        Log::get().warn ("add_plugin: no scanned plugin named " + a.text ("plugin"));
                        return false;
                    }
                    juce::String error;
                    // Only LADSPA entries pass their uniqueId; every other format passes 0.
                    if (m.addPlugin (chainOwner (a.integer ("track_id")), found->pluginFormatName, found->fileOrIdentifier,
                                     found->pluginFormatName == "LADSPA" ? found->uniqueId : 0, found->name, error) < 0)
                    {
                        Log::get().warn ("add_plugin: " + found->name + ": " + error);
                        return false;
                    }
                    return true;
                } },
            { "set_fx_bypass", [] (ProjectModel& m, const Args& a) { m.setFxBypass (a.integer ("track_id"), a.integer ("index"), a.flag ("on")); return true; } },
            { "apply_fx_preset", [] (ProjectModel& m, const Args& a) { m.applyFxPreset (a.integer ("track_id"), a.text ("preset")); return true; } },

            { "apply_techno_template", [] (ProjectModel& m, const Args& a) { m.applyTechnoTemplate (a.integer ("bars", 128)); return true; } },
            { "arrange_techno", [] (ProjectModel& m, const Args& a) { m.arrangeTechno (a.integer ("bars", 128)); return true; } },
            { "remove_clip", [] (ProjectModel& m, const Args& a) { m.removeClip (a.integer ("clip_id")); return true; } },
            { "duplicate_clip", [] (ProjectModel& m, const Args& a) { m.duplicateClip (a.integer ("clip_id")); return true; } },
            { "split_clip", [] (ProjectModel& m, const Args& a) { m.splitClip (a.integer ("clip_id"), a.number ("beat")); return true; } },

            { "spread_track_to_lanes", [] (ProjectModel& m, const Args& a) { m.spreadTrackToLanes (a.integer ("track_id"), a.integer ("lanes", 3)); return true; } },
            { "pull_samples", [] (ProjectModel& m, const Args& a)
                {
                    // Defaults: eight samples, bpm 0, and an empty pack and bucket.
                    m.pullSamples (a.text ("pack"), a.number ("bpm"), a.text ("bucket"), a.integer ("count", 8));
                    return true;
                } },
            { "synth_from_melody", [] (ProjectModel& m, const Args& a)
                {
                    const auto preset = a.text ("preset");
                    // A missing preset becomes "acid", the same default describeAction shows.
                    m.synthFromMelody (a.integer ("clip_id"), preset.isEmpty() ? juce::String ("acid") : preset);
                    return true;
                } },
            { "synth_stack_from_melody", [] (ProjectModel& m, const Args& a)
                {
                    const auto preset = a.text ("preset");
                    m.synthStackFromMelody (a.integer ("clip_id"), preset.isEmpty() ? juce::String ("acid") : preset);
                    return true;
                } },
            { "clear_melody", [] (ProjectModel& m, const Args& a) { m.clearMelody (a.integer ("clip_id")); return true; } },

            { "add_marker", [] (ProjectModel& m, const Args& a) { m.addMarker (a.text ("name"), a.number ("beat")); return true; } },
            { "rename_marker", [] (ProjectModel& m, const Args& a) { m.renameMarker (a.integer ("marker_id"), a.text ("name")); return true; } },
            { "move_marker", [] (ProjectModel& m, const Args& a) { m.setMarkerBeat (a.integer ("marker_id"), a.number ("beat")); return true; } },
            { "remove_marker", [] (ProjectModel& m, const Args& a) { m.removeMarker (a.integer ("marker_id")); return true; } },

            { "set_bpm", [] (ProjectModel& m, const Args& a)
                {
                    // A missing bpm keeps the current tempo, but it still passes through the
                    // clamp, so a current 30 BPM would become 40.
                    m.setBpm (juce::jlimit (minPlanBpm, maxPlanBpm, a.number ("bpm", m.getBpm())));
                    return true;
                } },
            { "automate", [] (ProjectModel& m, const Args& a)
                {
                    // The model decides success here; points may be void when the plan gave none.
                    return m.setAutomationLane (a.integer ("track_id"), a.text ("target"), a.get ("points"));
                } },
        };
        return table;
    }

    // Calls a connected tool; false (the action is skipped) when none is.
    template <typename Tool, typename... Values>
    bool callTool (const Tool& tool, Values... values)
    {
        // An unconnected tool makes runBrainPlan log the action as skipped. A true result means
        // only that the tool was called.
        if (! tool)
            return false;
        tool (values...);
        return true;
    }

    using ServiceHandler = std::function<bool (AssistantService&, const Args&)>;

    // Actions that ask the sidecar: sample suggestions here, clip tools in the melody service.
    const std::map<juce::String, ServiceHandler>& serviceHandlers()
    {
        // Consulted only for names missing from handlers(), and the two tables share no name. The
        // suggest entry passes an empty callback, so its ranking is requested and then discarded.
        static const std::map<juce::String, ServiceHandler> table = {
            { "trim_to_vocal", [] (AssistantService& s, const Args& a) { return callTool (s.clipTools.trimToVocal, a.integer ("clip_id")); } },
            { "split_at_vocal", [] (AssistantService& s, const Args& a) { return callTool (s.clipTools.splitAtVocal, a.integer ("clip_id")); } },
            { "transcribe_vocal", [] (AssistantService& s, const Args& a) { return callTool (s.clipTools.transcribe, a.integer ("clip_id")); } },
            { "spread_vocal_to_lanes", [] (AssistantService& s, const Args& a)
                {
                    return callTool (s.clipTools.spreadVocalToLanes, a.integer ("clip_id"), a.integer ("lanes", 3));
                } },
            { "extract_melody", [] (AssistantService& s, const Args& a) { return callTool (s.clipTools.extractMelody, a.integer ("clip_id")); } },
            { "suggest", [] (AssistantService& s, const Args& a) { s.suggest (a.text ("query"), {}); return true; } },
        };
        return table;
    }
}

//==============================================================================
bool AssistantService::dispatchBrainAction (const juce::String& name, const juce::var& args)
{
    // Lives only for this call, which satisfies the reference rule of Args.
    const Args a { args };

    // An unknown name, including the empty name of an action with no "cmd", falls through both
    // tables and returns false.
    if (const auto it = handlers().find (name); it != handlers().end())
        return it->second (model, a);

    if (const auto it = serviceHandlers().find (name); it != serviceHandlers().end())
        return it->second (*this, a);

    return false;
}

juce::StringArray AssistantService::actionNames()
{
    juce::StringArray names;
    for (const auto& entry : handlers())
        names.add (entry.first);
    for (const auto& entry : serviceHandlers())
        names.add (entry.first);
    // Names are sorted case-sensitively, and the merged list holds no duplicates because the
    // tables share no key.
    names.sort (false);
    return names;
}

juce::var AssistantService::capPlan (const juce::var& plan)
{
    const auto* actions = plan.getArray();
    // A non-array, or an array of at most 500 actions, is returned untouched.
    if (actions == nullptr || actions->size() <= maxPlanActions)
        return plan;

    // For example, a 620-action plan keeps actions 0 to 499, and the warning reports that the last
    // 120 were dropped.
    juce::Array<juce::var> kept;
    kept.addArray (*actions, 0, maxPlanActions);
    Log::get().warn ("Brain: the plan has " + juce::String (actions->size()) + " actions; the last "
                     + juce::String (actions->size() - maxPlanActions) + " were dropped (at most "
                     + juce::String (maxPlanActions) + " are applied)");
    return kept;
}

int AssistantService::runBrainPlan (const juce::var& plan)
{
    const auto capped = capPlan (plan);
    const auto* actions = capped.getArray();
    // A non-array plan returns 0 before any transaction is opened.
    if (actions == nullptr)
        return 0;

    // Model edits made through this undo manager during the loop fall into one transaction named
    // "Brain plan".
    model.getUndoManager().beginNewTransaction ("Brain plan");

    int applied = 0;
    for (const auto& action : *actions)
    {
        // A missing "cmd" gives an empty name, and missing "args" gives a void var whose arguments
        // all read as defaults.
        const auto name = action.getProperty ("cmd", "").toString();
        // Worked case: with three actions, one of them an unknown name, the method returns 2 and
        // logs one skip.
        if (dispatchBrainAction (name, action.getProperty ("args", {})))
            ++applied;
        else
            Log::get().warn ("Brain: skipped '" + name + "'");
    }

    // Called once after the loop, even when every action was skipped.
    model.commitChanges();
    return applied;
}

// Gives one line per array element and does not call capPlan; a non-array gives no lines.
juce::StringArray AssistantService::describePlan (const juce::var& plan) const
{
    juce::StringArray lines;
    if (const auto* actions = plan.getArray())
        for (const auto& action : *actions)
            lines.add (describeAction (action.getProperty ("cmd", "").toString(), action.getProperty ("args", {})));
    return lines;
}

juce::String AssistantService::describeAction (const juce::String& name, const juce::var& args) const
{
    const Args a { args };

    // An existing track is labelled by its name. Otherwise a negative id reads "master"; 0 reads
    // "master" only for add_plugin and the unit form of set_fx_param, the cases that go through
    // chainOwner; any other id reads "track N".
    const auto trackLabel = [this, &a, &name]
    {
        const int id = a.integer ("track_id", -1);
        if (const auto track = model.findTrack (id); track.isValid())
            return readString (track, IDs::name);
        const bool zeroIsMaster = name == "add_plugin" || a.has ("unit");
        // So set_track_pan on a missing track 0 reads "track 0", while add_plugin with track_id 0
        // reads "master".
        return id < 0 || (id == 0 && zeroIsMaster) ? juce::String ("master") : "track " + juce::String (id);
    };
    // A missing clip_id prints as -1.
    const auto clip = [&a] { return juce::String (a.integer ("clip_id", -1)); };
    const auto quoted = [] (const juce::String& s) { return "\"" + s + "\""; };

    // Arguments are read through the same Args readers as the handlers, so a missing number shows
    // as 0 and a missing id as -1.
    if (name == "rename_track")       return "Rename " + trackLabel() + " " + arrow + " " + quoted (a.text ("name"));
    if (name == "set_track_gain_db")  return trackLabel() + " gain " + decibels (a.number ("db"));
    if (name == "set_track_pan")      return trackLabel() + " pan " + fixed (a.number ("pan"), 2);
    if (name == "set_track_mute")     return trackLabel() + (a.flag ("on") ? " mute" : " unmute");
    if (name == "set_track_solo")     return trackLabel() + (a.flag ("on") ? " solo" : " unsolo");
    if (name == "add_track")          return "Add track " + quoted (a.text ("name"));
    if (name == "remove_track")       return "Remove " + trackLabel();
    if (name == "add_clip")           return "Add clip on " + trackLabel() + " @ beat " + fixed (a.number ("start_beats"), 1);
    if (name == "move_clip")          return "Move clip " + clip() + " " + arrow + " beat " + fixed (a.number ("start_beats"), 1);
    if (name == "set_clip_gain_db")   return "Clip " + clip() + " gain " + decibels (a.number ("db"));
    if (name == "set_clip_fades")     return "Clip " + clip() + " fades";
    if (name == "set_clip_loop")      return "Clip " + clip() + " loop " + (a.flag ("on") ? "on" : "off");
    if (name == "set_clip_length")    return "Clip " + clip() + " length " + plain (a.number ("len_beats")) + " beats";
    if (name == "set_clip_reverse")   return "Clip " + clip() + " reverse";
    if (name == "normalize_clip")     return "Normalize clip " + clip();
    if (name == "remove_clip")        return "Remove clip " + clip();
    if (name == "duplicate_clip")     return "Duplicate clip " + clip();
    if (name == "split_clip")         return "Split clip " + clip() + " @ beat " + plain (a.number ("beat"));
    if (name == "trim_to_vocal")      return "Trim clip " + clip() + " to vocal";
    if (name == "split_at_vocal")     return "Split clip " + clip() + " at vocal phrases";
    if (name == "transcribe_vocal")   return "Transcribe + chop clip " + clip() + " by lyrics";
    if (name == "spread_vocal_to_lanes") return "Dissect vocal " + clip() + " across lanes";
    if (name == "spread_track_to_lanes") return "Spread " + trackLabel() + "'s clips across lanes";
    if (name == "extract_melody")     return "Extract melody from clip " + clip();

    if (name == "pull_samples")
    {
        // The pack and bpm parts appear only when given. The bpm is truncated, so 127.9 reads "@
        // 127 bpm", and zero or a negative bpm is left out.
        juce::String line ("Pull samples");
        if (const auto pack = a.text ("pack"); pack.isNotEmpty())
            line << " from " << pack;
        if (const double bpm = a.number ("bpm"); bpm > 0.0)
            line << " @ " << (int) bpm << " bpm";
        return line;
    }

    if (name == "synth_from_melody")
    {
        const auto preset = a.text ("preset");
        return "Synth (" + (preset.isEmpty() ? juce::String ("acid") : preset) + ") clip " + clip() + "'s melody";
    }
    if (name == "synth_stack_from_melody") return "Synth clip " + clip() + "'s melody as lead + sub";
    if (name == "clear_melody")       return "Clear melody from clip " + clip();
    if (name == "set_clip_warp" || name == "warp_to_tempo") return "Warp clip " + clip() + " to tempo";

    if (name == "follow_tempo")
    {
        // Keeps the handler's precedence: track_id, when present, names the subject, and "on"
        // defaults to true.
        const auto subject = a.has ("track_id") ? "Row " + juce::String (a.integer ("track_id"))
                                                : "Clip " + clip();
        return subject + (a.flag ("on", true) ? " follows project tempo" : " free tempo");
    }

    if (name == "set_clip_transpose") return "Transpose clip " + clip() + " " + juce::String (a.integer ("semitones", 0)) + " st";
    if (name == "set_track_eq")       return trackLabel() + " EQ " + a.text ("band") + " " + decibels (a.number ("gain_db"));
    if (name == "add_fx")             return "Add " + a.text ("type") + " to " + trackLabel();
    if (name == "remove_fx")          return "Remove FX " + juce::String (a.integer ("index")) + " from " + trackLabel();
    // Must be tested before the plain set_fx_param line, since both forms share one name and only
    // this one carries a unit.
    if (name == "set_fx_param" && a.has ("unit"))
        return trackLabel() + " FX " + juce::String (a.integer ("unit")) + " " + a.text ("param") + " " + arrow + " " + plain (a.number ("value"));
    if (name == "set_fx_param")       return trackLabel() + " FX " + juce::String (a.integer ("index")) + " param";
    if (name == "add_plugin")         return "Add plugin " + quoted (a.text ("plugin")) + " to " + trackLabel();
    if (name == "set_fx_bypass")      return trackLabel() + " FX " + juce::String (a.integer ("index")) + (a.flag ("on") ? " bypass" : " on");
    if (name == "apply_fx_preset")    return trackLabel() + " FX preset " + quoted (a.text ("preset"));
    if (name == "apply_techno_template") return "Apply techno section template";
    if (name == "arrange_techno")     return "Arrange clips into a techno structure";
    if (name == "add_marker")         return "Marker " + quoted (a.text ("name")) + " @ beat " + plain (a.number ("beat"));
    if (name == "rename_marker")      return "Rename marker " + juce::String (a.integer ("marker_id")) + " " + arrow + " " + quoted (a.text ("name"));
    if (name == "move_marker")        return "Move marker " + juce::String (a.integer ("marker_id")) + " " + arrow + " beat " + plain (a.number ("beat"));
    if (name == "remove_marker")      return "Remove marker " + juce::String (a.integer ("marker_id"));
    if (name == "set_bpm")            return "Tempo " + arrow + " " + plain (a.number ("bpm")) + " BPM";
    if (name == "suggest")            return "Suggest: " + a.text ("query");

    if (name == "automate")
    {
        // A missing or non-array points argument counts as 0, and exactly one point reads "(1
        // point)".
        const auto* points = a.get ("points").getArray();
        const int count = points != nullptr ? points->size() : 0;
        return "Automate " + trackLabel() + " " + a.text ("target") + " (" + juce::String (count)
             + (count == 1 ? " point)" : " points)");
    }

    // An unknown name still gets a review line, showing just the name.
    return name;
}

//==============================================================================
void AssistantService::suggest (const juce::String& query, std::function<void (const juce::Array<int>&)> onRanked)
{
    // Only analysed samples become candidates, each sent with its feature vector, its role and its
    // id.
    juce::Array<juce::var> candidates;
    for (const auto& s : model.library())
    {
        if (! readBool (s, IDs::analyzed))
            continue;

        juce::Array<juce::var> vec;
        // The stored vector is comma-separated text: "0.1, ,0.3" gives [0.1, 0.3], because blank
        // pieces are skipped.
        for (const auto& piece : juce::StringArray::fromTokens (readString (s, IDs::featVec), ",", ""))
            if (piece.trim().isNotEmpty())
                vec.add (piece.trim().getDoubleValue());

        // The var takes ownership of each new DynamicObject through reference counting, so no
        // delete is needed.
        auto* features = new juce::DynamicObject();
        features->setProperty ("vec", vec);
        // A sample with no stored role is sent with "other", and one with no id with -1.
        features->setProperty ("role", readString (s, IDs::role, "other"));

        auto* candidate = new juce::DynamicObject();
        candidate->setProperty ("id", readInt (s, IDs::sampleId, -1));
        candidate->setProperty ("features", juce::var (features));
        candidates.add (juce::var (candidate));
    }

    auto* args = new juce::DynamicObject();
    args->setProperty ("query", query);
    args->setProperty ("candidates", candidates);
    args->setProperty ("k", 10);

    // The callback captures a weak reference instead of this, so a reply arriving after this
    // service is destroyed is dropped.
    juce::WeakReference<AssistantService> weakThis (this);
    sidecar.requestAsync ("match", juce::var (args), [weakThis, onRanked] (const juce::var& reply)
    {
        // The client outlives this service; its replies end with it.
        if (weakThis.get() == nullptr)
            return;

        // Ranked stays empty when the request failed or the reply has no "ranked" array, and an
        // entry without an id adds -1.
        juce::Array<int> ranked;
        if (SidecarClient::isSuccess (reply))
            if (const auto* list = reply.getProperty ("ranked", {}).getArray())
                for (const auto& entry : *list)
                    ranked.add ((int) entry.getProperty ("id", -1));

        // A failed request still calls onRanked, with an empty list, unless the callback is empty,
        // as it is for the suggest action.
        if (onRanked)
            onRanked (ranked);
    });
}
