/*
 * Stores per-track automation as undoable ValueTree data: each track holds one AUTOMATION node,
 * which holds one LANE per target name, and each lane holds POINT children ordered by beat.
 * Lookups go through automationLane, which can create the containers on demand, and every value is
 * clamped to its target's range before it is stored. The edit methods go through the undo manager
 * so they can be undone, and setAutomationLane groups a full replacement into one transaction.
 */
#include "model/ProjectModel.h"
#include <algorithm>
#include <cmath>

using namespace TreeRead;

namespace
{
    // Only these five names are accepted as targets; a name's position here is what
    // autoTargetIndex returns.
    const char* const targetNames[] = { "gain", "pan", "eqLow", "eqMid", "eqHigh" };

    // A non-finite value becomes the target's default; anything else is clamped, so a gain of 2.0
    // is stored as 1.5.
    float clampToTarget (const juce::String& target, double value)
    {
        float lo = 0.0f, hi = 0.0f, def = 0.0f;
        ProjectModel::autoTargetRange (target, lo, hi, def);
        if (! std::isfinite (value))
            return def;
        return (float) juce::jlimit ((double) lo, (double) hi, value);
    }
}

int ProjectModel::autoTargetIndex (const juce::String& target)
{
    for (int i = 0; i < (int) std::size (targetNames); ++i)
        if (target == targetNames[i])
            return i;
    return -1;
}

void ProjectModel::autoTargetRange (const juce::String& target, float& minimum, float& maximum, float& defaultValue)
{
    // Any name other than gain or pan gets the ±18 range, so callers check autoTargetIndex first
    // to reject unknown names.
    if (target == "gain")     { minimum = 0.0f;   maximum = 1.5f;  defaultValue = 1.0f; }
    else if (target == "pan") { minimum = -1.0f;  maximum = 1.0f;  defaultValue = 0.0f; }
    else                      { minimum = -18.0f; maximum = 18.0f; defaultValue = 0.0f; }
}

// Returns an invalid tree for an unknown track or target, or when the lane is missing and create
// is false.
juce::ValueTree ProjectModel::automationLane (int trackId, const juce::String& target, bool create)
{
    auto track = findTrack (trackId);
    if (! track.isValid() || autoTargetIndex (target) < 0)
        return {};

    auto automation = track.getChildWithName (IDs::AUTOMATION);
    if (! automation.isValid())
    {
        if (! create)
            return {};

        automation = juce::ValueTree (IDs::AUTOMATION);
        track.appendChild (automation, &undo);
    }

    for (const auto& lane : automation)
        if (lane.hasType (IDs::LANE) && readString (lane, IDs::target) == target)
            return lane;

    if (! create)
        return {};

    juce::ValueTree lane (IDs::LANE);
    // The lane is not attached yet, so this property needs no undo entry; the appendChild below
    // records it.
    lane.setProperty (IDs::target, target, nullptr);
    automation.appendChild (lane, &undo);
    return lane;
}

// Returns the index of the new point, or -1 if the beat is not finite or there is no lane.
int ProjectModel::addAutomationPoint (int trackId, const juce::String& target, double beat, double value)
{
    if (! std::isfinite (beat))
        return -1;

    auto lane = automationLane (trackId, target, true);
    if (! lane.isValid())
        return -1;

    juce::ValueTree point (IDs::POINT);
    point.setProperty (IDs::atBeat, juce::jmax (0.0, beat), nullptr);
    point.setProperty (IDs::value, clampToTarget (target, value), nullptr);

    // Equal positions keep their order of insertion: the new point goes after them.
    int index = lane.getNumChildren();
    for (int i = 0; i < lane.getNumChildren(); ++i)
    {
        // With points at beats 0, 4 and 8, a new point at 4 stops at index 2, after the existing
        // 4.
        if (readDouble (lane.getChild (i), IDs::atBeat) > beat)
        {
            index = i;
            break;
        }
    }

    lane.addChild (point, index, &undo);
    return index;
}

void ProjectModel::setAutomationPoint (int trackId, const juce::String& target, int pointIndex, double beat, double value)
{
    // Does not create a lane, so editing a missing lane does nothing.
    auto lane = automationLane (trackId, target, false);
    if (! lane.isValid() || ! juce::isPositiveAndBelow (pointIndex, lane.getNumChildren()) || ! std::isfinite (beat))
        return;

    // Keeping the point between its neighbours preserves the beat order; with neighbours at 2 and
    // 6, asking for 9 gives 6.
    const double lower = pointIndex > 0 ? readDouble (lane.getChild (pointIndex - 1), IDs::atBeat) : 0.0;
    const double upper = pointIndex < lane.getNumChildren() - 1 ? readDouble (lane.getChild (pointIndex + 1), IDs::atBeat) : 1.0e9;

    // Neighbours read from a damaged document may be out of order; never let the
    // bounds cross, or the clamp itself would be undefined.
    const double clampedBeat = juce::jlimit (lower, juce::jmax (lower, upper), juce::jmax (0.0, beat));

    auto point = lane.getChild (pointIndex);
    point.setProperty (IDs::atBeat, clampedBeat, &undo);
    point.setProperty (IDs::value, clampToTarget (target, value), &undo);
}

void ProjectModel::removeAutomationPoint (int trackId, const juce::String& target, int pointIndex)
{
    auto lane = automationLane (trackId, target, false);
    if (! lane.isValid() || ! juce::isPositiveAndBelow (pointIndex, lane.getNumChildren()))
        return;

    lane.removeChild (pointIndex, &undo);

    // An empty lane is removed, but its AUTOMATION parent stays.
    if (lane.getNumChildren() == 0)
        lane.getParent().removeChild (lane, &undo);

}

bool ProjectModel::setAutomationLane (int trackId, const juce::String& target, const juce::var& points)
{
    if (! findTrack (trackId).isValid() || autoTargetIndex (target) < 0 || ! points.isArray())
        return false;

    float lo = 0.0f, hi = 0.0f, def = 0.0f;
    autoTargetRange (target, lo, hi, def);

    std::vector<std::pair<double, float>> pairs;
    for (const auto& element : *points.getArray())
    {
        // Each element may give its position as beat or atBeat; a missing value falls back to the
        // target's default.
        const juce::var position = element.hasProperty ("beat") ? element["beat"] : element["atBeat"];
        const double beat = juce::jmax (0.0, toDouble (position, 0.0));
        const double value = toDouble (element["value"], def);
        pairs.emplace_back (beat, clampToTarget (target, value));
    }

    // An empty array returns before any change, so the existing lane is left as it was.
    if (pairs.empty())
        return false;

    // A stable sort keeps points with equal beats in the order the caller gave them.
    std::stable_sort (pairs.begin(), pairs.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });

    // One transaction covers removing the old lane and adding the new one, so a single undo
    // restores the old lane.
    undo.beginNewTransaction ("Automate " + target);

    auto existing = automationLane (trackId, target, false);
    if (existing.isValid())
        existing.getParent().removeChild (existing, &undo);

    auto lane = automationLane (trackId, target, true);
    for (const auto& [beat, value] : pairs)
    {
        juce::ValueTree point (IDs::POINT);
        point.setProperty (IDs::atBeat, beat, nullptr);
        point.setProperty (IDs::value, value, nullptr);
        lane.appendChild (point, &undo);
    }

    return true;
}
