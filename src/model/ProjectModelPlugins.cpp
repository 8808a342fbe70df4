/*
 * Adds hosted plugins to a track's effect chain as FX nodes, records parameter edits, and attaches
 * loaded instances to the mixer strips of an engine snapshot. A plugin node holds format,
 * identifier, an optional uid, a name, a base64 state captured when it was added, and an
 * "index=value;" list of plain parameter values; setPluginParam changes only that list.
 * attachPlugins pairs chain nodes with a strip's fx entries by position, gets an instance from
 * pluginHost, and fills each entry's parameters from the instance's initial values overlaid with
 * the list. freshPlugins does this with fresh instances for every track and the master, then
 * aligns latencies.
 */
#include "model/ProjectModel.h"
#include "base/Log.h"
#include "engine/AudioEngine.h"
#include <cmath>

using namespace TreeRead;

namespace
{
    // "index=value;..." of the parameters set on a unit, in the order they were first set.
    std::vector<std::pair<int, float>> readParamList (const juce::String& text)
    {
        // Malformed items are dropped: "3=0.5;x;-1=2" gives only (3, 0.5), while a non-numeric
        // index such as "a=1" reads as index 0.
        std::vector<std::pair<int, float>> list;
        for (const auto& item : juce::StringArray::fromTokens (text, ";", {}))
        {
            if (! item.containsChar ('='))
                continue;
            const int index = item.upToFirstOccurrenceOf ("=", false, false).getIntValue();
            const float value = item.fromFirstOccurrenceOf ("=", false, false).getFloatValue();
            if (index >= 0 && std::isfinite (value))
                list.emplace_back (index, value);
        }
        return list;
    }

    juce::String writeParamList (const std::vector<std::pair<int, float>>& list)
    {
        juce::StringArray items;
        for (const auto& [index, value] : list)
            items.add (juce::String (index) + "=" + juce::String (value));
        return items.joinIntoString (";");
    }
}

bool ProjectModel::isPluginUnit (const juce::ValueTree& unit)
{
    // Any other fxType is a built-in unit.
    return readString (unit, IDs::fxType) == "plugin";
}

int ProjectModel::addPlugin (int trackId, const juce::String& format, const juce::String& identifier, int uid,
                             const juce::String& name, juce::String& error)
{
    auto chain = getFxChain (trackId);
    if (! chain.isValid())
    {
        error = "no such track";
        return -1;
    }

    // Loaded here, off the audio thread, for its initial state; the plan reuses
    // nothing of this instance.
    const auto unit = pluginHost.freshUnit (format, identifier, uid, {}, engine.getSampleRate(), pluginBlockSize, error);
    if (unit == nullptr)
        return -1;

    juce::MemoryBlock state;
    // The fresh instance's state becomes the node's stored state.
    unit->getInstance().getStateInformation (state);

    juce::ValueTree node (IDs::FX);
    node.setProperty (IDs::fxType, "plugin", nullptr);
    node.setProperty (IDs::bypass, false, nullptr);
    node.setProperty (IDs::pluginFormat, format, nullptr);
    node.setProperty (IDs::pluginId, identifier, nullptr);
    // The uid is stored only when nonzero; readers default it to 0.
    if (uid != 0)
        node.setProperty (IDs::pluginUid, uid, nullptr);
    // Without a given name, the instance's own name is stored.
    node.setProperty (IDs::pluginName, name.isNotEmpty() ? name : unit->getInstance().getName(), nullptr);
    node.setProperty (IDs::pluginState, state.toBase64Encoding(), nullptr);
    // An empty list means no parameter has been set yet.
    node.setProperty (IDs::pluginParams, juce::String(), nullptr);
    chain.appendChild (node, &undo);
    // The new unit is the chain's last child.
    return chain.getNumChildren() - 1;
}

std::shared_ptr<PluginUnit> ProjectModel::pluginFor (const juce::ValueTree& unit, juce::String& error)
{
    if (! isPluginUnit (unit))
    {
        error = "not a plugin unit";
        return nullptr;
    }
    return pluginHost.unitFor (unit, readString (unit, IDs::pluginFormat), readString (unit, IDs::pluginId),
                               readInt (unit, IDs::pluginUid, 0), readString (unit, IDs::pluginState), engine.getSampleRate(), pluginBlockSize, error);
}

bool ProjectModel::setPluginParam (int trackId, int unitIndex, const juce::String& param, double value, juce::String& error)
{
    auto chain = getFxChain (trackId);
    // Rejects negative indexes as well as ones past the end of the chain.
    if (! chain.isValid() || ! juce::isPositiveAndBelow (unitIndex, chain.getNumChildren()))
    {
        error = "no such unit";
        return false;
    }
    auto node = chain.getChild (unitIndex);
    if (! std::isfinite (value))
    {
        error = "the value is not a number";
        return false;
    }
    const auto unit = pluginFor (node, error);
    if (unit == nullptr)
    {
        // Wraps pluginFor's own message.
        error = "the plugin is missing (" + error + ")";
        return false;
    }

    const auto& parameters = unit->getInstance().getParameters();
    int index = -1;
    // Matched by name, ignoring case and surrounding spaces; if several parameters match, the last
    // one wins.
    for (auto* p : parameters)
        if (p->getName (256).equalsIgnoreCase (param.trim()))
            index = p->getParameterIndex();
    // Otherwise text of digits alone is taken as an index: "7" means parameter 7.
    if (index < 0 && param.trim().containsOnly ("0123456789") && param.trim().isNotEmpty())
        index = param.trim().getIntValue();
    if (! juce::isPositiveAndBelow (index, parameters.size()))
    {
        error = "no parameter " + param;
        return false;
    }

    // Clamped to the range the plugin states: the text of the value at each end.
    auto* p = parameters[index];
    // Text "-60 dB" at 0 and "6 dB" at 1 gives -60 and 6, so a value of 10 becomes 6; min and max
    // also cover ranges whose text runs downward, and text without a number reads as 0.
    const float low = p->getText (0.0f, 64).getFloatValue(), high = p->getText (1.0f, 64).getFloatValue();
    const float plain = juce::jlimit (juce::jmin (low, high), juce::jmax (low, high), (float) value);

    auto list = readParamList (readString (node, IDs::pluginParams));
    bool found = false;
    // An existing entry is updated in place, keeping first-set order; a new index is appended.
    for (auto& entry : list)
        if (entry.first == index)
        {
            entry.second = plain;
            found = true;
        }
    if (! found)
        list.emplace_back (index, plain);
    // The whole edit is one undoable property change.
    node.setProperty (IDs::pluginParams, writeParamList (list), &undo);
    return true;
}

void ProjectModel::attachPlugins (MixerStrip& strip, const juce::ValueTree& owner, double sampleRate, bool fresh)
{
    const auto chain = owner.getChildWithName (IDs::FXCHAIN);
    // Stops at whichever of the strip's fx or the chain's children runs out first.
    for (int i = 0; i < (int) strip.fx.size() && i < chain.getNumChildren(); ++i)
    {
        auto& fx = strip.fx[(size_t) i];
        const auto node = chain.getChild (i);
        if (fx.type != FxSpec::plugin)
            continue;

        const auto format = readString (node, IDs::pluginFormat);
        const auto id = readString (node, IDs::pluginId);
        const auto state = readString (node, IDs::pluginState);
        const int uid = readInt (node, IDs::pluginUid, 0);
        juce::String error;
        // A fresh attach always asks freshUnit; otherwise the host's unitFor is also given the
        // node.
        fx.hosted = fresh ? pluginHost.freshUnit (format, id, uid, state, sampleRate, pluginBlockSize, error)
                          : pluginHost.unitFor (node, format, id, uid, state, sampleRate, pluginBlockSize, error);
        // Cleared before the result is checked, so a missing plugin keeps no parameters or latency
        // from an earlier attach.
        fx.pluginParams.clear();
        fx.latency = 0;
        if (fx.hosted == nullptr)
        {
            // A placeholder: passes audio through and keeps the stored state as it is.
            if (! reportedMissing.contains (format + "|" + id))
            {
                reportedMissing.add (format + "|" + id);
                Log::get().warn ("Plugin " + readString (node, IDs::pluginName, id) + " (" + format + " " + id
                                 + ") is missing: its unit passes audio through (" + error + ")");
            }
            continue;
        }
        fx.latency = fx.hosted->getLatency();
        // Every parameter, so a value set and then undone goes back to the state's
        // on an instance the plans share.
        const auto& initial = fx.hosted->getInitialValues();
        // One entry per parameter, at its position, holding the instance's initial value.
        fx.pluginParams.reserve (initial.size());
        for (size_t p = 0; p < initial.size(); ++p)
            fx.pluginParams.push_back ({ (int) p, initial[p] });
        for (const auto& [index, plain] : readParamList (readString (node, IDs::pluginParams)))
        {
            // Stored plain values are converted to normalised ones; a negative result or an index
            // past the list leaves the initial value.
            const float normalised = fx.hosted->normalised (index, plain);
            if (normalised >= 0.0f && juce::isPositiveAndBelow (index, (int) fx.pluginParams.size()))
                fx.pluginParams[(size_t) index].value = normalised;
        }
    }
}

void ProjectModel::freshPlugins (EngineSnapshot& snapshot, double sampleRate)
{
    size_t index = 0;
    for (const auto& t : tracks())
    {
        // Only TRACK children count, so the n-th track node is paired with snapshot.tracks[n];
        // extra nodes are left unattached.
        if (! t.hasType (IDs::TRACK))
            continue;
        if (index >= snapshot.tracks.size())
            break;
        attachPlugins (snapshot.tracks[index++].strip, t, sampleRate, true);
    }
    attachPlugins (snapshot.master, master(), sampleRate, true);
    // Done after every strip's plugins have reported their latency.
    alignLatencies (snapshot);
}
