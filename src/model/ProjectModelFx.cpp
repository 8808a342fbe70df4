/*
 * Keeps a fixed table of effect presets and edits the effect chain of a track or of the master.
 * getFxChain finds the chain, or creates it if missing, and every other call goes through it. A
 * chain holds FX nodes, each with a type, a bypass flag and four parameters p0 to p3. Adding,
 * removing, moving, changing parameters and applying a preset all go through the undo manager. A
 * negative track id always means the master.
 */
#include "model/ProjectModel.h"
#include <cmath>

namespace
{
    // One unit of a preset: its type and its first three parameters. writeUnit always sets p3 to
    // zero.
    struct PresetUnit
    {
        const char* type;
        double p0, p1, p2;
    };

    struct Preset
    {
        const char* name;
        std::vector<PresetUnit> units;
    };

    // Built once, on the first call, as a function-local static.
    const std::vector<Preset>& presets()
    {
        static const std::vector<Preset> table {
            { "Clean",      {} },
            { "Big Room",   { { "reverb", 0.85, 0.4, 0.4 } } },
            { "Dub Echo",   { { "delay", 375.0, 0.5, 0.4 }, { "reverb", 0.6, 0.5, 0.2 } } },
            { "Lo-Fi",      { { "filter", 1800.0, 0.4, 0.0 }, { "comp", -18.0, 3.0, 3.0 } } },
            { "Sweep Up",   { { "filter", 300.0, 1.5, 1.0 } } },
            { "Tight",      { { "comp", -20.0, 4.0, 4.0 } } },
            { "Wide Space", { { "delay", 250.0, 0.3, 0.2 }, { "reverb", 0.7, 0.5, 0.3 } } },
        };
        return table;
    }

    // Sets all six properties without undo. It is only called on a node that is not yet in a
    // chain, so appending the node is the single undoable step. It also resets bypass and p3, so
    // no earlier values survive.
    void writeUnit (juce::ValueTree unit, const juce::String& type, double p0, double p1, double p2)
    {
        unit.setProperty (IDs::fxType, type, nullptr);
        unit.setProperty (IDs::bypass, false, nullptr);
        unit.setProperty (IDs::p0, p0, nullptr);
        unit.setProperty (IDs::p1, p1, nullptr);
        unit.setProperty (IDs::p2, p2, nullptr);
        unit.setProperty (IDs::p3, 0.0, nullptr);
    }
}

// Must match the table's names exactly, because applyFxPreset looks a preset up by its string.
const juce::StringArray ProjectModel::fxPresetNames {
    "Clean", "Big Room", "Dub Echo", "Lo-Fi", "Sweep Up", "Tight", "Wide Space"
};

juce::ValueTree ProjectModel::masterOrTrack (int trackId) const
{
    // findTrack may return an invalid tree for an unknown id. Every caller checks isValid before
    // using the result.
    return trackId < 0 ? master() : findTrack (trackId);
}

juce::ValueTree ProjectModel::getFxChain (int trackId)
{
    auto owner = masterOrTrack (trackId);
    if (! owner.isValid())
        return {};

    auto chain = owner.getChildWithName (IDs::FXCHAIN);
    if (! chain.isValid())
    {
        // Created outside the history: undoing the first unit added to it leaves the
        // empty chain, which every track and the master are meant to have anyway.
        chain = juce::ValueTree (IDs::FXCHAIN);
        owner.appendChild (chain, nullptr);
    }
    return chain;
}

void ProjectModel::applyFxDefaults (juce::ValueTree unit, const juce::String& type)
{
    // Any type other than filter, delay or reverb gets -18, 3, 3 but keeps its own type string.
    if (type == "filter")      writeUnit (unit, type, 1200.0, 0.7, 0.0);
    else if (type == "delay")  writeUnit (unit, type, 350.0, 0.4, 0.3);
    else if (type == "reverb") writeUnit (unit, type, 0.6, 0.5, 0.3);
    else                       writeUnit (unit, type, -18.0, 3.0, 3.0);
}

int ProjectModel::addFx (int trackId, const juce::String& type)
{
    auto chain = getFxChain (trackId);
    if (! chain.isValid())
        return -1;

    juce::ValueTree unit (IDs::FX);
    applyFxDefaults (unit, type);
    chain.appendChild (unit, &undo);
    // The new unit is always appended, so its index is the last one.
    return chain.getNumChildren() - 1;
}

void ProjectModel::removeFx (int trackId, int index)
{
    auto chain = getFxChain (trackId);
    if (! chain.isValid() || ! juce::isPositiveAndBelow (index, chain.getNumChildren()))
        return;

    chain.removeChild (index, &undo);
}

void ProjectModel::moveFx (int trackId, int index, int delta)
{
    auto chain = getFxChain (trackId);
    if (! chain.isValid())
        return;

    const int count = chain.getNumChildren();
    // Computed in 64 bits so index + delta cannot overflow. For example, index 0 with delta -1
    // gives -1, which is rejected; index 2 with delta 1 in a three-unit chain gives 3, also
    // rejected.
    const auto target = (juce::int64) index + delta;
    if (! juce::isPositiveAndBelow (index, count) || target < 0 || target >= count)
        return;

    chain.moveChild (index, (int) target, &undo);
}

void ProjectModel::setFxParam (int trackId, int unitIndex, int paramIndex, double value)
{
    auto chain = getFxChain (trackId);
    if (! chain.isValid() || ! juce::isPositiveAndBelow (unitIndex, chain.getNumChildren()) || ! std::isfinite (value))
        return;

    // Indices 0 to 2 pick p0 to p2; any other index, such as 7 or -1, writes p3.
    const juce::Identifier* const params[] = { &IDs::p0, &IDs::p1, &IDs::p2 };
    const auto& property = juce::isPositiveAndBelow (paramIndex, 3) ? *params[paramIndex] : IDs::p3;

    chain.getChild (unitIndex).setProperty (property, value, &undo);
}

void ProjectModel::setFxBypass (int trackId, int unitIndex, bool shouldBypass)
{
    auto chain = getFxChain (trackId);
    if (! chain.isValid() || ! juce::isPositiveAndBelow (unitIndex, chain.getNumChildren()))
        return;

    chain.getChild (unitIndex).setProperty (IDs::bypass, shouldBypass, &undo);
}

void ProjectModel::applyFxPreset (int trackId, const juce::String& presetName)
{
    auto chain = getFxChain (trackId);
    if (! chain.isValid())
        return;

    // Every removal and every append is recorded, so one undo sequence brings the old chain back.
    // An unknown preset name leaves the chain empty, the same result as "Clean".
    chain.removeAllChildren (&undo);

    for (const auto& preset : presets())
    {
        if (presetName != preset.name)
            continue;

        for (const auto& u : preset.units)
        {
            juce::ValueTree unit (IDs::FX);
            writeUnit (unit, u.type, u.p0, u.p1, u.p2);
            chain.appendChild (unit, &undo);
        }
        break;
    }

}
