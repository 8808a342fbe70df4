// The clip context menu's dispatcher: one model operation per item.
#include "arrange/TimelineComponent.h"
#include "model/ProjectModel.h"
#include "melody/MelodyTools.h"

namespace
{
    // Short fades take a quarter of the clip's length but never more than one beat; long fades
    // take half of it. Example: a 2-beat clip gets a short fade of min (1, 0.5) = 0.5 beats, and
    // an 8-beat clip gets min (1, 2) = 1 beat.
    constexpr double shortFadeMaxBeats = 1.0;
    constexpr double shortFadeShare = 0.25;
    constexpr double longFadeShare = 0.5;

    // Items 174 to 180 each name a synth voice. Any other item gives nullptr, which lets
    // clipMenuAction go on to its switches.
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
    // A clip that disappeared after the menu opened (through undo or another tool) makes the whole
    // action a no-op.
    if (! model.findClip (clipId).isValid())
        return;

    // The sidecar-backed tools and the melody tools report through their own
    // callbacks; the clips stay as they are until their results arrive.
    if (auto* voice = synthVoiceFor (itemId))
    {
        model.synthFromMelody (clipId, voice);
        return;
    }

    // The items that return from this switch neither change the selection nor open an undo
    // transaction here.
    switch (itemId)
    {
        case 171: melodyTools.trimClipToVocal (clipId); return;
        case 172: melodyTools.splitClipAtVocal (clipId); return;
        case 188: melodyTools.transcribeClip (clipId); return;
        case 173: melodyTools.extractMelody (clipId); return;
        case 184: model.synthStackFromMelody (clipId, "acid"); return;
        case 185: model.clearMelody (clipId); return;
        case 186: model.previewMelody (clipId, "acid"); return;

        // Split acts on the primary clip, so the clicked clip becomes primary first; the selection
        // set itself is left as it is.
        case 161:
            selectedClipId = clipId;
            splitSelectedAtPlayhead();
            return;

        case 187: mergeSelectedClips(); return;
        case 189: showRepeatDialog(); return;

        default: break;
    }

    // These act on the selection the clip belongs to, or on the clip alone.
    const bool onSelection = itemId == 141 || itemId == 142 || itemId == 162 || itemId == 163;
    // Clicking a clip that is outside the selection replaces the selection with that clip. These
    // four items therefore never act on clips apart from the one that was clicked.
    if (onSelection && selection.count (clipId) == 0)
        selectClip (clipId);

    switch (itemId)
    {
        case 141: duplicateSelection(); return;
        case 142: removeSelectedClip(); return;
        case 162: copySelected(); return;
        case 163: cutSelected(); return;

        // Follow-tempo is turned on for the clip's whole track, not only for this clip.
        case 182: model.setTrackFollowTempo (model.trackIdForClip (clipId), true); settle (clipId); return;
        case 183:
        {
            // A detected tempo of zero or less means none was found, and the project tempo stays
            // as it is.
            const double detected = model.clipDetectedBpm (clipId);
            if (detected > 0.0)
                model.setBpm (detected);
            settle (clipId);
            return;
        }
        default: break;
    }

    // The rest change each clip of the selection (or the clip alone), as one undo step.
    juce::Array<int> targets;
    // A clicked clip that is selected together with others applies the item to the whole
    // selection. A lone or unselected clip applies it only to itself.
    if (selection.count (clipId) > 0 && selection.size() > 1)
        targets = selectionArray();
    else
        targets.add (clipId);

    // Toggles follow the clicked clip: every target takes its new state.
    const auto clicked = model.findClip (clipId);
    // Both toggles are read once from the clicked clip, before any change, so mixed states
    // converge. If the clicked clip loops, every target stops looping, including targets that were
    // not looping.
    const bool loopTo = ! TreeRead::readBool (clicked, IDs::loop);
    const bool reverseTo = ! TreeRead::readBool (clicked, IDs::reverse);

    // A transaction boundary before and after the loop puts every target's change into one undo
    // step and keeps later edits out of it.
    model.getUndoManager().beginNewTransaction();
    for (int id : targets)
    {
        if (itemId == 131)
            model.setClipLoop (id, loopTo);
        else if (itemId == 133)
            model.setClipReverse (id, reverseTo);
        else
            applyClipMenuItem (id, itemId);
    }
    model.getUndoManager().beginNewTransaction();

    // Commits the pending changes, and reads the clicked clip's lane back if the commit did not
    // name it.
    settle (clipId);
}

void TimelineComponent::applyClipMenuItem (int clipId, int itemId)
{
    // The current fades, length and warp mode are read first, so an item that sets one side's fade
    // keeps the other side's fade.
    const auto clip = model.findClip (clipId);
    if (! clip.isValid())
        return;

    const double fadeIn = TreeRead::readDouble (clip, IDs::fadeIn);
    const double fadeOut = TreeRead::readDouble (clip, IDs::fadeOut);
    const double len = model.clipLenBeats (clipId);
    const auto warpMode = TreeRead::readString (clip, IDs::warpMode, "off");

    switch (itemId)
    {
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
        case 132: model.resetClipTrim (clipId); break;
        case 151: model.setClipWarp (clipId, "off", 0.0); break;
        case 152: model.setClipWarp (clipId, "repitch", 0.0); break;
        case 153: model.setClipWarp (clipId, "stretch", 0.0); break;
        // Follow-tempo is set to true for any warp mode other than "stretch", and to false in
        // "stretch".
        case 181: model.setClipFollowTempo (clipId, warpMode != "stretch"); break;
        default: break;
    }
}
