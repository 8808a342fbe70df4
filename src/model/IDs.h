/*
 * Declares one juce::Identifier constant per node type and property name used in the project tree,
 * grouped by the node that carries them. Code tests and reads the tree through these constants, as
 * in hasType (IDs::TRACK) or reading IDs::trackId, so each name is spelled in one place. Some
 * properties, such as name, are read on more than one node type. The only code is the declaring
 * macro, which is undefined again at the end.
 */
#pragma once

#include <juce_core/juce_core.h>

// Every node type and property name of the project tree. Node types are upper
// case, properties lower camel case; the text of each identifier is its name.
namespace IDs
{
// Each use expands to an inline variable, so every translation unit sees one object. #name makes
// the identifier's text the spelling of its C++ name: TESSIK_DECLARE_ID (bpm) gives IDs::bpm
// holding "bpm". Renaming a constant therefore renames the property or node type it stands for,
// and trees built with the old name no longer match. The constants land in IDs because the macro
// is used inside the namespace.
#define TESSIK_DECLARE_ID(name) inline const juce::Identifier name { #name };

    // Node types
    TESSIK_DECLARE_ID (PROJECT)
    TESSIK_DECLARE_ID (TRACKS)
    TESSIK_DECLARE_ID (TRACK)
    TESSIK_DECLARE_ID (CLIPS)
    TESSIK_DECLARE_ID (CLIP)
    TESSIK_DECLARE_ID (LIBRARY)
    TESSIK_DECLARE_ID (SAMPLE)
    TESSIK_DECLARE_ID (MARKERS)
    TESSIK_DECLARE_ID (MARKER)
    TESSIK_DECLARE_ID (MASTER)
    TESSIK_DECLARE_ID (FXCHAIN)
    TESSIK_DECLARE_ID (FX)
    TESSIK_DECLARE_ID (MELODY)
    TESSIK_DECLARE_ID (NOTE)
    TESSIK_DECLARE_ID (AUTOMATION)
    TESSIK_DECLARE_ID (LANE)
    TESSIK_DECLARE_ID (POINT)

    // Project
    TESSIK_DECLARE_ID (bpm)
    TESSIK_DECLARE_ID (name)

    // Track and master mix
    TESSIK_DECLARE_ID (trackId)
    TESSIK_DECLARE_ID (color)
    TESSIK_DECLARE_ID (vol)
    TESSIK_DECLARE_ID (pan)
    TESSIK_DECLARE_ID (mute)
    TESSIK_DECLARE_ID (solo)
    TESSIK_DECLARE_ID (inputChannel)    // first device input a track records; -1 or absent: none
    TESSIK_DECLARE_ID (inputChannels)   // 1 (mono) or 2 (a stereo pair)
    TESSIK_DECLARE_ID (armed)
    TESSIK_DECLARE_ID (monitorInput)
    TESSIK_DECLARE_ID (eqLowGain)
    TESSIK_DECLARE_ID (eqLowFreq)
    TESSIK_DECLARE_ID (eqMidGain)
    TESSIK_DECLARE_ID (eqMidFreq)
    TESSIK_DECLARE_ID (eqMidQ)
    TESSIK_DECLARE_ID (eqHighGain)
    TESSIK_DECLARE_ID (eqHighFreq)

    // Effect units
    TESSIK_DECLARE_ID (fxType)
    TESSIK_DECLARE_ID (bypass)
    TESSIK_DECLARE_ID (p0)
    TESSIK_DECLARE_ID (p1)
    TESSIK_DECLARE_ID (p2)
    TESSIK_DECLARE_ID (p3)
    TESSIK_DECLARE_ID (pluginFormat)
    TESSIK_DECLARE_ID (pluginId)
    TESSIK_DECLARE_ID (pluginUid)
    TESSIK_DECLARE_ID (pluginName)
    TESSIK_DECLARE_ID (pluginState)
    TESSIK_DECLARE_ID (pluginParams)

    // Clips
    TESSIK_DECLARE_ID (clipId)
    TESSIK_DECLARE_ID (sampleId)
    TESSIK_DECLARE_ID (startBeats)
    TESSIK_DECLARE_ID (lenBeats)
    TESSIK_DECLARE_ID (gain)
    TESSIK_DECLARE_ID (loop)
    TESSIK_DECLARE_ID (srcOffset)
    TESSIK_DECLARE_ID (srcLen)
    TESSIK_DECLARE_ID (srcPhase)
    TESSIK_DECLARE_ID (fadeIn)
    TESSIK_DECLARE_ID (fadeOut)
    TESSIK_DECLARE_ID (reverse)
    TESSIK_DECLARE_ID (clipLabel)
    TESSIK_DECLARE_ID (warpMode)
    TESSIK_DECLARE_ID (clipBpm)
    TESSIK_DECLARE_ID (transpose)

    // Melody notes
    TESSIK_DECLARE_ID (pitch)
    TESSIK_DECLARE_ID (noteStart)
    TESSIK_DECLARE_ID (noteLen)
    TESSIK_DECLARE_ID (melodyKey)
    TESSIK_DECLARE_ID (melodyMode)
    TESSIK_DECLARE_ID (extractedAt)

    // Automation
    TESSIK_DECLARE_ID (target)
    TESSIK_DECLARE_ID (atBeat)
    TESSIK_DECLARE_ID (value)

    // Markers
    TESSIK_DECLARE_ID (markerId)
    TESSIK_DECLARE_ID (beat)

    // Library entries
    TESSIK_DECLARE_ID (filePath)
    TESSIK_DECLARE_ID (lengthSamples)
    TESSIK_DECLARE_ID (sourceSampleRate)
    TESSIK_DECLARE_ID (channels)
    TESSIK_DECLARE_ID (analyzed)
    TESSIK_DECLARE_ID (detectedBpm)
    TESSIK_DECLARE_ID (musicalKey)
    TESSIK_DECLARE_ID (keyMode)
    TESSIK_DECLARE_ID (energy)
    TESSIK_DECLARE_ID (role)
    TESSIK_DECLARE_ID (moods)
    TESSIK_DECLARE_ID (featVec)
    TESSIK_DECLARE_ID (source)
    TESSIK_DECLARE_ID (tags)
    TESSIK_DECLARE_ID (bucket)

#undef TESSIK_DECLARE_ID
} // namespace IDs
