/*
 * Lays out a techno arrangement in sections that are fixed fractions of a chosen bar count. Both
 * the marker pass and the clip pass turn a section index into beats through the same pair of
 * tables. The marker pass runs alone for the template, and runs again, with the clip rewrite, for
 * the full arrangement. Each track's first clip becomes the template for its copies, and the role
 * and name decide which sections get a copy. A transition adds a rendered sound to the store and
 * the library, then places it as a single, non-looping clip.
 */
#include "model/ProjectModel.h"
#include "engine/AudioEngine.h"
#include "engine/TransitionFactory.h"
#include <cmath>

using namespace TreeRead;

// Section i spans technoBounds[i] to technoBounds[i + 1] of the arrangement, so the seven names
// need the eight bounds in the same order.
const juce::StringArray ProjectModel::technoSectionNames {
    "Intro", "Build", "Peak", "Breakdown", "Build 2", "Peak 2", "Outro"
};

// Fractions of the total length: with 32 bars, "Build" runs from 0.125 × 32 = 4 bars (beat 16) to
// 0.25 × 32 = 8 bars (beat 32).
const std::vector<double> ProjectModel::technoBounds { 0.0, 0.125, 0.25, 0.5, 0.625, 0.75, 0.9375, 1.0 };

namespace
{
    // Zero or negative bars would turn every section into nothing and wipe the
    // arrangement; absurd lengths would run past the timeline.
    int clampBars (int bars)
    {
        // The upper bound is the timeline's length in four-beat bars.
        return juce::jlimit (1, (int) (ProjectModel::maxTimelineBeats / 4.0), bars);
    }

    // Places one marker per section. The user's own markers stay unless they
    // sit on a section start (within half a bar); markers of an earlier form
    // (the section names) give way to the new ones.
    void placeSectionMarkers (ProjectModel& model, int bars)
    {
        // Two beats is half a four-beat bar.
        constexpr double collisionBeats = 2.0;
        std::vector<double> starts;
        for (int i = 0; i < ProjectModel::technoSectionNames.size(); ++i)
            starts.push_back (std::round (ProjectModel::technoBounds[(size_t) i] * bars) * 4.0);

        auto markers = model.markers();
        // Walking backwards keeps the remaining indices valid while children are removed.
        for (int i = markers.getNumChildren(); --i >= 0;)
        {
            const auto marker = markers.getChild (i);
            const double beat = readDouble (marker, IDs::beat);
            bool collides = ProjectModel::technoSectionNames.contains (readString (marker, IDs::name));
            for (double start : starts)
                collides = collides || std::abs (beat - start) < collisionBeats;
            if (collides)
                markers.removeChild (i, &model.getUndoManager());
        }

        for (int i = 0; i < ProjectModel::technoSectionNames.size(); ++i)
            model.addMarker (ProjectModel::technoSectionNames[i], starts[(size_t) i]);
    }
}

//==============================================================================
void ProjectModel::applyTechnoTemplate (int bars)
{
    placeSectionMarkers (*this, clampBars (bars));
    commitChanges();
}

void ProjectModel::arrangeTechno (int bars)
{
    bars = clampBars (bars);
    undo.beginNewTransaction ("Arrange techno");
    placeSectionMarkers (*this, bars);

    for (const auto& track : tracks())
    {
        auto clips = track.getChildWithName (IDs::CLIPS);
        const auto first = clips.getChildWithName (IDs::CLIP);
        if (! first.isValid())
            continue;

        // A deep copy taken before the track's clips are cleared, with melody children dropped so
        // no copy carries notes; these edits need no undo because the copy is not yet in the tree.
        auto templateClip = first.createCopy();
        for (int i = templateClip.getNumChildren(); --i >= 0;)
            if (templateClip.getChild (i).hasType (IDs::MELODY))
                templateClip.removeChild (i, nullptr);

        const auto role = readString (findSampleNode (readInt (templateClip, IDs::sampleId, -1)), IDs::role);
        const auto sections = technoSections (technoCategory (role, readString (track, IDs::name)));

        // Every clip on the track is replaced, not only the first, and the removal joins the undo
        // transaction.
        clips.removeAllChildren (&undo);

        for (int s : sections)
        {
            // The index comes from technoSections, whose largest value is 6, so s + 1 stays within
            // the eight bounds.
            const double start = technoBounds[(size_t) s] * bars * 4.0;
            const double length = (technoBounds[(size_t) s + 1] - technoBounds[(size_t) s]) * bars * 4.0;
            if (length <= 0.0)
                continue;

            // Properties are set without undo on the detached copy; appending it with undo records
            // the whole clip at once.
            auto clip = templateClip.createCopy();
            clip.setProperty (IDs::clipId, takeId (nextClipId), nullptr);
            clip.setProperty (IDs::startBeats, start, nullptr);
            clip.setProperty (IDs::lenBeats, length, nullptr);
            // Looping fills the section when the sample is shorter than it.
            clip.setProperty (IDs::loop, true, nullptr);
            clip.setProperty (IDs::fadeIn, 0.0, nullptr);
            clip.setProperty (IDs::fadeOut, 0.0, nullptr);
            clips.appendChild (clip, &undo);
        }
    }

    commitChanges();
}

ProjectModel::TechnoCat ProjectModel::technoCategory (const juce::String& role, const juce::String& trackName)
{
    const auto text = (role + " " + trackName).toLowerCase();

    // The first list that matches wins, so a text naming both a kick and a bass counts as kick.
    if (containsAny (text, { "kick", "drum" }))
        return technoKick;
    if (containsAny (text, { "perc", "hat", "clap", "snare", "ride", "cym" }))
        return technoPerc;
    if (containsAny (text, { "bass", "sub", "808" }))
        return technoBass;
    if (containsAny (text, { "vocal", "vox", "voc" }))
        return technoVocal;
    if (containsAny (text, { "pad", "atmos", "drone", "texture", "amb", "fx" }))
        return technoPad;
    if (containsAny (text, { "synth", "lead", "arp", "acid" }))
        return technoLead;
    if (containsAny (text, { "stab", "pluck", "melod", "chord", "key" }))
        return technoLead;
    return technoOther;
}

std::vector<int> ProjectModel::technoSections (TechnoCat category)
{
    switch (category)
    {
        // Indices into technoSectionNames and technoBounds: 0 is Intro, 6 is Outro.
        case technoKick:  return { 0, 1, 2, 4, 5, 6 };   // the kick carries the intro: no empty first bars
        case technoPerc:  return { 1, 2, 4, 5 };
        case technoBass:  return { 2, 4, 5 };
        case technoLead:  return { 2, 3, 5 };
        case technoPad:   return { 0, 3, 6 };
        case technoVocal: return { 2, 3, 5 };
        case technoOther:
        default:          return { 2, 5 };
    }
}

juce::String ProjectModel::transitionName (int type)
{
    switch (type)
    {
        case transitionRiser:      return "Riser";
        case transitionImpact:     return "Impact";
        case transitionSweep:      return "Sweep";
        case transitionDownlifter: return "Downlifter";
        default:                   return "Transition";
    }
}

int ProjectModel::addTransition (TransitionType type, int trackId, double atBeat, double bars)
{
    // Checked first so that a bad request leaves no orphan library entry behind.
    if (! findTrack (trackId).isValid() || ! std::isfinite (atBeat) || ! (bars > 0.0) || ! std::isfinite (bars))
        return -1;

    const double sampleRate = engine.getSampleRate();
    // The render is sized by bars at the current tempo and the engine's current rate.
    auto audio = TransitionFactory::render ((int) type, getBpm(), sampleRate, bars);
    const int frames = audio.getNumSamples();
    const auto name = transitionName ((int) type);

    auto sample = sampleStore.addSynth (name, std::move (audio), sampleRate);
    if (sample == nullptr)
        return -1;

    juce::ValueTree node (IDs::SAMPLE);
    node.setProperty (IDs::sampleId, sample->id, nullptr);
    node.setProperty (IDs::name, name, nullptr);
    node.setProperty (IDs::filePath, juce::String(), nullptr);
    node.setProperty (IDs::lengthSamples, frames, nullptr);
    node.setProperty (IDs::sourceSampleRate, sampleRate, nullptr);
    node.setProperty (IDs::channels, 2, nullptr);
    node.setProperty (IDs::analyzed, true, nullptr);
    // Role "fx" places this sample in the pad category if the track is later arranged.
    node.setProperty (IDs::role, "fx", nullptr);
    node.setProperty (IDs::moods, name.toLowerCase() + " transition", nullptr);
    library().appendChild (node, &undo);

    const int clipId = addClip (trackId, sample->id, atBeat, bars * 4.0);
    // An impact is shorter than its clip: it must sound once, not repeat.
    setClipLoop (clipId, false);
    return clipId;
}
