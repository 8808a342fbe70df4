// The clip context menu's dispatcher: one model operation per item.
#include "arrange/TimelineComponent.h"
#include "model/ProjectModel.h"
#include "melody/MelodyTools.h"

namespace
{
    constexpr double shortFadeMaxBeats = 1.0;
    constexpr double shortFadeShare = 0.25;
    constexpr double longFadeShare = 0.5;

    const char* synthVoiceFor (int item)
    {
        switch (item)
        {
            case 174: return "acid";
            case 175: return "bass";
            case 176: return "screamer";
            case 177: return "rubber";
            case 178: return "hoover";
            case 179: return "dirty bass";
            case 180: return "pluck";
            default:  return nullptr;
        }
    }
}

void TimelineComponent::clipMenuAction (int clipId, int itemId)
{
    const auto clip = model.findClip (clipId);
    if (! clip.isValid())
        return;

    const double fadeIn = TreeRead::readDouble (clip, IDs::fadeIn);
    const double fadeOut = TreeRead::readDouble (clip, IDs::fadeOut);
    const double len = model.clipLenBeats (clipId);
    const auto warpMode = TreeRead::readString (clip, IDs::warpMode, "off");

    // The sidecar-backed tools and the melody tools report through their own
    // callbacks; the clips stay as they are until their results arrive.
    if (auto* voice = synthVoiceFor (itemId))
    {
        model.synthFromMelody (clipId, voice);
        return;
    }

    switch (itemId)
    {
        case 171: melodyTools.trimClipToVocal (clipId); return;
        case 172: melodyTools.splitClipAtVocal (clipId); return;
        case 188: melodyTools.transcribeClip (clipId); return;
        case 173: melodyTools.extractMelody (clipId); return;
        case 184: model.synthStackFromMelody (clipId, "acid"); return;
        case 185: model.clearMelody (clipId); return;
        case 186: model.previewMelody (clipId, "acid"); return;

        case 161:
            selectedClipId = clipId;
            splitSelectedAtPlayhead();
            return;

        case 187:
            mergeSelectedClips();
            return;

        case 101: model.setClipFades (clipId, 0.0, fadeOut); break;
        case 102: model.setClipFades (clipId, juce::jmin (shortFadeMaxBeats, len * shortFadeShare), fadeOut); break;
        case 103: model.setClipFades (clipId, len * longFadeShare, fadeOut); break;
        case 111: model.setClipFades (clipId, fadeIn, 0.0); break;
        case 112: model.setClipFades (clipId, fadeIn, juce::jmin (shortFadeMaxBeats, len * shortFadeShare)); break;
        case 113: model.setClipFades (clipId, fadeIn, len * longFadeShare); break;
        case 121: model.setClipGain (clipId, 0.5); break;
        case 122: model.setClipGain (clipId, 1.0); break;
        case 123: model.setClipGain (clipId, 2.0); break;
        case 124: model.normalizeClip (clipId); break;
        case 131: model.setClipLoop (clipId, ! TreeRead::readBool (clip, IDs::loop)); break;
        case 132: model.resetClipTrim (clipId); break;
        case 133: model.setClipReverse (clipId, ! TreeRead::readBool (clip, IDs::reverse)); break;
        case 141: model.duplicateClip (clipId); break;
        case 142:
            model.removeClip (clipId);
            selection.erase (clipId);
            selectedClipId = -1;
            model.setSelectedClip (-1);
            if (onClipSelected)
                onClipSelected (-1);
            break;
        case 151: model.setClipWarp (clipId, "off", 0.0); break;
        case 152: model.setClipWarp (clipId, "repitch", 0.0); break;
        case 153: model.setClipWarp (clipId, "stretch", 0.0); break;
        case 162: model.copyClip (clipId); break;
        case 163:
        {
            const bool wasPrimary = selectedClipId == clipId;
            model.cutClip (clipId);
            selection.erase (clipId);
            if (wasPrimary)
            {
                selectedClipId = -1;
                model.setSelectedClip (-1);
                if (onClipSelected)
                    onClipSelected (-1);
            }
            break;
        }
        case 181: model.setClipFollowTempo (clipId, warpMode != "stretch"); break;
        case 182: model.setTrackFollowTempo (model.trackIdForClip (clipId), true); break;
        case 183:
        {
            const double detected = model.clipDetectedBpm (clipId);
            if (detected > 0.0)
                model.setBpm (detected);
            break;
        }
        default: break;
    }

    settle (clipId);
}
