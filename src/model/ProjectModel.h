#pragma once

#include "model/IDs.h"
#include "model/TreeRead.h"
#include "model/SnapshotCache.h"
#include "model/ProjectIndex.h"
#include "model/ProjectChange.h"
#include "engine/EngineSnapshot.h"
#include "engine/PluginUnit.h"
#include "engine/SampleStore.h"
#include "engine/WarpCache.h"
#include "engine/MelodySynth.h"
#include "engine/AudioRecorder.h"
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

class AudioEngine;

// The project document and its controller: owns the project tree, the undo
// history, the decoded samples and the warp cache. Every change to the project
// goes through a member function here, which changes the tree only (passing the
// undo manager to each tree change). The changes of one message-loop turn are
// flushed together: one fresh render plan is published to the engine when they
// can alter the sound, then the listeners hear what changed
// (ProjectModelChanges.cpp).
// Message thread only; the audio thread sees nothing but published snapshots.
//
// The model includes only engine/ and base/. Work that needs the sidecar (the
// assistant, sample analysis, melody and vocal tools, reference import) lives
// in services beside the model that take it by reference; the model never
// knows them, and tells them of sample loads through SampleListener.
//
// The members are split by topic over several files: ProjectModel.cpp (core,
// tracks, master, markers, tempo, undo), ProjectModelClips.cpp,
// ProjectModelAutomation.cpp, ProjectModelFx.cpp, ProjectModelFiles.cpp,
// ProjectModelMelody.cpp and ProjectModelSnapshot.cpp. Further topics add their
// own block below and their own ProjectModel<Topic>.cpp; every member is defined
// in this folder.
class ProjectModel : private juce::Timer
{
public:
    explicit ProjectModel (AudioEngine& engine);
    ~ProjectModel() override;

    //==============================================================================
    // Change notification (ProjectModelChanges.cpp). Every change to the tree,
    // undo and redo included, is gathered into one ProjectChange that reaches the
    // listeners once per message-loop turn, right after the one plan published
    // for it; commitChanges() does both at once (the end of a plan, a template,
    // a load, an undo, and headless code without a message loop that needs the
    // plan now).
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void projectChanged (const ProjectChange&) = 0;
    };
    void addListener (Listener*);
    void removeListener (Listener*);
    void commitChanges();
    // What has changed since the last notification (empty when nothing has).
    const ProjectChange& getPendingChange() const noexcept;
    // The plan must be built again although the tree did not change (a warp
    // render arrived, audio entered the store, the sample rate changed): it is
    // published with the next flush.
    void requestPublish();

    //==============================================================================
    // Constants
    static constexpr int undoMaxUnits = 30000;
    static constexpr int undoMinTransactions = 30;
    static constexpr int undoGroupingMs = 350;

    static constexpr double minClipLengthBeats = 0.05;
    static constexpr double minWindowBeats = 0.1;
    static constexpr double loopToleranceBeats = 0.01;
    static constexpr double splitMarginBeats = 0.001;
    static constexpr double joinToleranceBeats = 0.05;
    static constexpr double normalizeTargetDb = -0.3;
    static constexpr double normalizeSilence = 1.0e-6;
    static constexpr float bounceCeiling = 0.99f;
    static constexpr double minBounceRate = 8000.0;

    // Bounds that keep a damaged document from producing an invalid render plan:
    // timeline positions and lengths beyond this many beats are clamped, a bounce
    // longer than AudioUnits::maxRenderSeconds is refused, and a warp needing a
    // ratio outside [1 / maxWarpRatio, maxWarpRatio] plays the clip unwarped.
    static constexpr double maxTimelineBeats = 100000.0;
    static constexpr double maxWarpRatio = 8.0;

    // The tempo the model works with: a document's value read into this range
    // (below 1 bpm counts as 1, as in every beat conversion).
    static constexpr double minBpm = 1.0;
    static constexpr double maxBpm = 999.0;

    static const juce::StringArray trackColours;

    //==============================================================================
    // Document access
    juce::ValueTree getState() const { return state; }
    juce::ValueTree tracks() const;
    juce::ValueTree library() const;
    juce::ValueTree markers() const;
    juce::ValueTree master() const;
    double getBpm() const;   // within minBpm..maxBpm

    AudioEngine& getEngine() noexcept { return engine; }
    juce::UndoManager& getUndoManager() noexcept { return undo; }

    // A gesture (a drag of a slider, a fader, a point, a note) is one undo step
    // however long it lasts: the step opens on press and closes on release, and
    // the timer that otherwise closes a step every undoGroupingMs waits. Nested
    // gestures count; an unbalanced end is ignored.
    void beginGesture (const juce::String& name = {});
    void endGesture();
    bool isInGesture() const noexcept { return gestureDepth > 0; }
    SampleStore& getSampleStore() noexcept { return sampleStore; }
    const SampleStore& getSampleStore() const noexcept { return sampleStore; }
    WarpCache& getWarpCache() noexcept { return warpCache; }

    // Lookups by id in constant time (ProjectIndex); the first match in document
    // order wins, an invalid tree when nothing matches.
    juce::ValueTree findTrack (int trackId) const;
    juce::ValueTree findClip (int clipId) const;
    juce::ValueTree findSampleNode (int sampleId) const;
    juce::ValueTree findMarker (int markerId) const;
    int trackIdForClip (int clipId) const;
    juce::String sampleNameForClip (int clipId) const;
    bool trackHasDefaultName (int trackId) const;
    double projectLengthBeats() const;

    //==============================================================================
    // Tracks and master
    int addTrack (const juce::String& name);
    // A name no track has yet: the base itself, else "base 2", "base 3", ...
    // for the names the program gives (a role, a stem, a voice).
    juce::String uniqueTrackName (const juce::String& base) const;
    void removeTrack (int trackId);
    void setTrackName (int trackId, const juce::String& name);
    void setTrackProp (int trackId, const juce::Identifier& property, const juce::var& value);
    void setTrackVol (int trackId, double v);
    void setTrackPan (int trackId, double v);
    void setTrackMute (int trackId, bool shouldMute);
    void setTrackSolo (int trackId, bool shouldSolo);
    void setTrackEqLow (int trackId, double db);
    void setTrackEqMid (int trackId, double db);
    void setTrackEqHigh (int trackId, double db);
    void setTrackMidFreq (int trackId, double hz);
    void setMasterVol (double v);
    void setMasterEqLow (double db);
    void setMasterEqMid (double db);
    void setMasterEqHigh (double db);
    static void applyMixDefaults (juce::ValueTree node);

    // Markers (no effect on the sound, so no new plan)
    int addMarker (const juce::String& name, double beat);
    void renameMarker (int markerId, const juce::String& name);
    void setMarkerBeat (int markerId, double beat);
    void removeMarker (int markerId);

    // Tempo and transport
    void setBpm (double bpm);
    void seekToBeat (double beat);
    static juce::int64 beatToSample (double beat, double sampleRate, double bpm);

    // Undo; the timer closes the current step every 350 ms.
    void performUndo();
    void performRedo();
    bool canUndo() const { return undo.canUndo(); }
    bool canRedo() const { return undo.canRedo(); }
    void timerCallback() override;

    // Selection, clipboard and flags
    void setSelectedClip (int clipId) { selectedClip = clipId; }
    int getSelectedClip() const noexcept { return selectedClip; }
    bool hasClipboard() const { return clipboard.isValid(); }
    void setFollowTempoOnDrop (bool shouldFollow) { dropFollowsTempo = shouldFollow; }
    bool followTempoOnDrop() const noexcept { return dropFollowsTempo; }

    //==============================================================================
    // Clip editing (ProjectModelClips.cpp)
    double sampleLengthBeats (int sampleId) const;
    double clipLenBeats (int clipId) const;
    double clipDetectedBpm (int clipId) const;

    int addClip (int trackId, int sampleId, double startBeats, double lenBeats);
    int duplicateClip (int clipId);
    int splitClip (int clipId, double atBeat);
    int pasteClipTo (int trackId, double beat);
    void removeClip (int clipId);
    void removeClips (const juce::Array<int>& clipIds);
    void copyClip (int clipId);
    void cutClip (int clipId);
    void mergeClips (const juce::Array<int>& clipIds);

    // Several clips at once (ProjectModelClipGroups.cpp): the arrangement's
    // selection. Each call is one undo step.
    // The group's first start and last end; false when none of the clips exists.
    bool clipsExtent (const juce::Array<int>& clipIds, double& startBeats, double& endBeats) const;
    // The track's position from the top (0 first), -1 when it does not exist.
    int rowOfTrack (int trackId) const;
    // Moves the group by whole rows and by beats, keeping its layout; the move is
    // cut short so no clip goes before beat 0 or past the first or last track.
    void moveClips (const juce::Array<int>& clipIds, int rowDelta, double beatDelta);
    // Copies of the group `times` times (at most 4096), each `periodBeats` after the last; the new ids.
    juce::Array<int> repeatClips (const juce::Array<int>& clipIds, double periodBeats, int times);
    // The clipboard holds the group's layout: pasting puts its first clip's
    // start at the beat and its top row on the track.
    void copyClips (const juce::Array<int>& clipIds);
    void cutClips (const juce::Array<int>& clipIds);
    juce::Array<int> pasteClipsAt (int trackId, double beat);
    int clipboardSize() const;

    void moveClip (int clipId, int targetTrackId, double newStartBeats);
    void trimClipLeft (int clipId, double deltaBeats);
    void resizeClipRight (int clipId, double newLenBeats);
    void resetClipTrim (int clipId);
    void setClipSourceOffset (int clipId, double beats);

    void setClipGain (int clipId, double gain);
    void normalizeClip (int clipId);
    void setClipFades (int clipId, double fadeInBeats, double fadeOutBeats);
    void setClipLoop (int clipId, bool shouldLoop);
    void setClipReverse (int clipId, bool shouldReverse);
    void setClipTranspose (int clipId, int semitones);
    void setClipWarp (int clipId, const juce::String& mode, double sourceBpm);
    void setClipFollowTempo (int clipId, bool shouldFollow);
    void setTrackFollowTempo (int trackId, bool shouldFollow);

    // The gain that brings a peak to -0.3 dBFS, limited to 0..2; 1 for silence.
    static double normalizeGainForPeak (double peak);

    //==============================================================================
    // Automation (ProjectModelAutomation.cpp)
    static int autoTargetIndex (const juce::String& target);
    static void autoTargetRange (const juce::String& target, float& minimum, float& maximum, float& defaultValue);

    juce::ValueTree automationLane (int trackId, const juce::String& target, bool create = false);
    int addAutomationPoint (int trackId, const juce::String& target, double beat, double value);
    void setAutomationPoint (int trackId, const juce::String& target, int pointIndex, double beat, double value);
    void removeAutomationPoint (int trackId, const juce::String& target, int pointIndex);
    bool setAutomationLane (int trackId, const juce::String& target, const juce::var& points);

    //==============================================================================
    // Effect chains (ProjectModelFx.cpp); a negative track id addresses the master.
    juce::ValueTree getFxChain (int trackId);
    int addFx (int trackId, const juce::String& type);
    void removeFx (int trackId, int index);
    void moveFx (int trackId, int index, int delta);
    void setFxParam (int trackId, int unitIndex, int paramIndex, double value);
    void setFxBypass (int trackId, int unitIndex, bool shouldBypass);
    void applyFxPreset (int trackId, const juce::String& presetName);
    static void applyFxDefaults (juce::ValueTree unit, const juce::String& type);
    static const juce::StringArray fxPresetNames;

    //==============================================================================
    // Plugin units (ProjectModelPlugins.cpp). A unit stores the plugin's format,
    // identifier, name, its state as loaded (base64, kept byte for byte) and the
    // parameter values set since ("index=value;...", plain values).
    // Adds a plugin unit with the plugin's own initial state: its index, or -1 with the reason.
    int addPlugin (int trackId, const juce::String& format, const juce::String& identifier, int uid,
                   const juce::String& name, juce::String& error);
    // Sets a plugin parameter, by its name or index, to a plain value (clamped
    // to the parameter's range). False with the reason.
    bool setPluginParam (int trackId, int unitIndex, const juce::String& param, double value, juce::String& error);
    // The prepared plugin of a unit at the engine's rate, as playback uses it;
    // null (with the reason) when it is missing.
    std::shared_ptr<PluginUnit> pluginFor (const juce::ValueTree& unit, juce::String& error);
    static bool isPluginUnit (const juce::ValueTree& unit);
    // Replaces the plugins of a plan with fresh instances in the same state (an export).
    void freshPlugins (EngineSnapshot& snapshot, double sampleRate);
    // Frames a plugin is prepared for at most per call; longer blocks are split.
    static constexpr int pluginBlockSize = 512;

    //==============================================================================
    // Sample library (ProjectModelLibrary.cpp)

    // One audio file found in the samples folder, not necessarily in the library.
    struct BrowserEntry
    {
        juce::File file;
        juce::String name;     // file name without extension
        juce::String key;
        juce::String mode;
        juce::String bucket;
        double bpm = 0.0;      // 0 when the name gives none
    };

    // Browser buckets in display order: "Drums", "Bass", "Synths", "Vocals", "Other".
    static const juce::StringArray kBucketOrder;

    // Environment variable that, when set, replaces the samples folder (tests, portable setups).
    static constexpr const char* samplesFolderEnvVar = "TESSIK_SAMPLES_DIR";

    int loadSampleFile (const juce::File& file, const juce::String& fallbackSource);
    int loadSampleFromPath (const juce::String& path);

    // Told at once, on the message thread, whenever loadSampleFile has put a
    // file into the library (imports, the browser, reference stems; not the
    // samples of a project being opened), so the sample analyser can follow.
    struct SampleListener
    {
        virtual ~SampleListener() = default;
        virtual void sampleLoaded (int sampleId, const juce::File& file) = 0;
    };
    void addSampleListener (SampleListener*);
    void removeSampleListener (SampleListener*);

    static void parseFilenameMeta (const juce::String& name, double& bpm, juce::String& key, juce::String& mode);
    static bool parseKeyToken (const juce::String& token, juce::String& key, juce::String& mode);
    static juce::String guessSource (const juce::File& file, const juce::String& fallback);
    static juce::String autoBucket (const juce::String& role, const juce::String& name, const juce::String& source);
    static juce::String refineRole (const juce::String& name, const juce::String& role);
    static juce::String bucketFor (const juce::ValueTree& sample);
    static juce::String sampleSearchText (const juce::ValueTree& sample);

    static juce::File samplesFolder();
    std::vector<BrowserEntry> scanSamplesFolder() const;
    bool isFileInLibrary (const juce::File& file) const;
    int pullSamples (const juce::String& pack, double bpm, const juce::String& bucket, int count);
    void removeSample (int sampleId);

    void setSampleSource (int sampleId, const juce::String& text);
    void setSampleTags (int sampleId, const juce::String& text);
    void setSampleBucket (int sampleId, const juce::String& text);
    void setSampleBpm (int sampleId, double bpm);
    void setSampleKey (int sampleId, const juce::String& text);

    //==============================================================================
    // Techno arrangement (ProjectModelTechno.cpp)

    // Kind of sound on a track, deciding which song sections it plays in.
    enum TechnoCat { technoKick = 0, technoPerc, technoBass, technoLead, technoPad, technoVocal, technoOther };
    enum TransitionType { transitionRiser = 0, transitionImpact, transitionSweep, transitionDownlifter };

    // Section markers in song order and their starts as fractions of the song;
    // technoBounds has one more entry (1.0) closing the last section.
    static const juce::StringArray technoSectionNames;
    static const std::vector<double> technoBounds;

    void applyTechnoTemplate (int bars);
    void arrangeTechno (int bars);
    static TechnoCat technoCategory (const juce::String& role, const juce::String& trackName);
    static std::vector<int> technoSections (TechnoCat category);
    static juce::String transitionName (int type);
    int addTransition (TransitionType type, int trackId, double atBeat, double bars);

    //==============================================================================
    // Project files (ProjectModelFiles.cpp)
    // Audio made inside the application (merged clips, synth renders, transitions)
    // is written as WAV files into the project's samples folder first, and the
    // saved entries point at them; the project file itself is replaced last. The
    // folder follows the file being written, so "save as" takes the audio along.
    bool saveToFile (const juce::File& file);
    bool loadFromFile (const juce::File& file);

    // "NAME Samples" beside the project file NAME.tessik.
    static juce::File samplesFolderFor (const juce::File& projectFile);
    void bumpCounters();

    // Replaces `target` only after `writer` has written the whole content to a
    // temporary file beside it; on any failure the old file stays as it was.
    static bool writeFileSafely (const juce::File& target, const std::function<bool (juce::OutputStream&)>& writer);

    // Parses project text; an invalid tree unless it is a PROJECT document that
    // stays within the size and nesting a project can have.
    static juce::ValueTree parseProjectText (const juce::String& text);

    //==============================================================================
    // Render plan (ProjectModelSnapshot.cpp)
    std::shared_ptr<EngineSnapshot> buildSnapshot (double sampleRate);
    static MixerStrip readStrip (const juce::ValueTree& node);
    ScheduledClip makeScheduled (const juce::ValueTree& clip, double sampleRate, double bpm);
    double effectiveSrcBpm (const juce::ValueTree& clip) const;

    // The warp render a clip plays at this tempo. False when it plays its stored
    // sample as it is: warp off, no known source tempo, a ratio beyond
    // maxWarpRatio, or nothing to change. Playback and export share this rule.
    struct WarpRequest
    {
        int mode = WarpCache::none;
        double ratio = 1.0;
        int transpose = 0;
    };
    bool warpRequestFor (const juce::ValueTree& clip, double bpm, WarpRequest& request) const;

    // For offline renders (export, merge), which must sound like playback once
    // every warp render is in: each warped clip gets its finished render (waited
    // for, or made on this thread), and audio held at another rate than the
    // render's is converted to it once. A clip whose render cannot be made plays
    // unwarped, as in playback, and is listed in unwarpedClips.
    struct OfflineAudio
    {
        std::map<const LoadedSample*, std::pair<LoadedSample::Ptr, LoadedSample::Ptr>> converted;   // source -> (source, converted)
        juce::Array<int> unwarpedClips;
        bool madeRenders = false;   // renders made here, which playback does not know of yet
    };
    ScheduledClip makeOfflineScheduled (const juce::ValueTree& clip, double sampleRate, double bpm, OfflineAudio& audio);
    // The clips of a TRACK node in that form, sorted and crossfaded like a track plan.
    std::vector<ScheduledClip> makeOfflineClips (const juce::ValueTree& track, double sampleRate, double bpm,
                                                 OfflineAudio& audio);

    // Plans of unchanged tracks are reused between builds. Code that changes what
    // a clip plays without changing the tree or the sample store calls this
    // first, then requestPublish().
    void invalidateSnapshotCache() { snapshotCache.invalidateAll(); }

    //==============================================================================
    // Melodies and their synthesis (ProjectModelMelody.cpp). Extraction asks the
    // sidecar (MelodyTools); note edits change no sound, so they do not rebuild.
    juce::ValueTree getClipMelody (int clipId) const;
    std::vector<SynthNote> collectMelodyNotes (int clipId) const;
    juce::Array<int> clipsWithMelody() const;              // newest extraction first
    juce::int64 melodyExtractedAt (int clipId) const;
    int addNote (int clipId, int pitch, double startBeats, double lenBeats);
    void setNote (int clipId, int noteIndex, int pitch, double startBeats, double lenBeats);
    void removeNote (int clipId, int noteIndex);
    void clearMelody (int clipId);
    void previewMelody (int clipId, const juce::String& voice);
    void stopPreview();
    bool isPreviewing() const;
    void synthFromMelody (int clipId, const juce::String& voice);
    void synthStackFromMelody (int clipId, const juce::String& voice);
    void renderNotesToTrack (std::vector<SynthNote> notes, const juce::String& voice, int semitones,
                             double startBeat, const juce::String& key);

    // Rounds beats to the nearest sixteenth, halves away from zero.
    static double quantiseToSixteenth (double beats);

    // Moves the track's clips in turn onto `lanes` new tracks (2 to 6) named after it.
    void spreadTrackToLanes (int trackId, int lanes);

    //==============================================================================
    // Recording (ProjectModelRecording.cpp). A track records from its input (none,
    // a mono input or a stereo pair) when armed; these are saved with the track
    // and absent from older files, which load as "no input".
    void setTrackInput (int trackId, int firstChannel, int numChannels);   // firstChannel < 0: none
    void setTrackArmed (int trackId, bool armed);
    void setTrackMonitor (int trackId, bool monitor);
    // What the armed tracks with an input would record, one new WAV each in folder.
    std::vector<AudioRecorder::Input> armedInputs (const juce::File& folder) const;
    // Starts the recorder on the armed tracks and the transport from the playhead.
    // False (with a reason) when no armed track has an input or a file cannot be made.
    bool startRecording (const juce::File& folder, juce::String& error);
    bool isRecording() const;
    // Stops the transport and the recorder; every take becomes a library sample
    // (source "recorded") and a clip at the record start on its track, one undo
    // step. Returns the new clips' ids; a FIFO overrun is logged as an error.
    juce::Array<int> stopRecording();
    juce::Array<int> addRecordedTakes (const AudioRecorder::Result& result);

    //==============================================================================
    // Standard MIDI files (ProjectModelMidi.cpp).
    // The clip's melody as a type-1 file: the project tempo, 4/4, one track of
    // notes on channel 1 at ticksPerQuarter. False (with a reason) when the clip has
    // no notes or the file cannot be written.
    static constexpr int midiTicksPerQuarter = 480;
    juce::MidiFile melodyToMidi (int clipId) const;
    bool exportMelodyMidi (int clipId, const juce::File& target, juce::String& error) const;

    // Reads a .mid file's notes (every track and channel) as a melody, quantised to
    // sixteenths like extracted notes, renders it with the acid voice onto a new
    // clip with that melody and returns the clip's id, all one undo step. The clip
    // goes at the start of a new track, or after the last clip of trackId when that
    // names a track. A project without clips takes the file's tempo. -1 (with a
    // reason) for a file that is not MIDI or holds no notes.
    int importMidiMelody (const juce::File& source, int trackId, juce::String& error);

    //==============================================================================
    // Document state for the window: unsaved changes since the last save or open,
    // and a generation that changes whenever the whole project is replaced, so
    // replies meant for the old project can be dropped.
    // Every undoable edit, undo and redo counts; writes the model makes without
    // the undo manager (analysis results, id remapping on load) do not.
    bool hasUnsavedChanges() const;
    void markSaved();
    // Restored work that was never saved to its file (crash recovery).
    void markUnsaved() noexcept { unsavedChanges = true; }
    int getProjectGeneration() const noexcept { return projectGeneration; }

    // How the window last showed the project (zoom, scroll, the view, the loop,
    // the panels): saved in the file with it, read back on open, and never part
    // of the undo history or a change of the project. Invalid when unknown.
    void setViewState (const juce::ValueTree& view) { viewState = view.createCopy(); }
    juce::ValueTree getViewState() const { return viewState; }
    static const juce::Identifier viewNode;
    // Replaces the project with an empty one (no tracks), clearing undo.
    void newProject();

private:
    //==============================================================================
    // PROJECT with its empty TRACKS, LIBRARY, MARKERS and a default MASTER.
    static juce::ValueTree makeEmptyProject();
    // The whole project was replaced (load, new): nothing unsaved, a new
    // generation, no selection (ProjectModelDocument.cpp).
    void documentReplaced();

    juce::ValueTree clipsOfTrack (int trackId) const;
    // Removes (with undo) every child of this type whose id property equals id.
    void removeChildrenWithId (juce::ValueTree parent, const juce::Identifier& type,
                               const juce::Identifier& idProperty, int id);
    // Whether text contains any of the words; the name rules of the library and the arrangement share it.
    static bool containsAny (const juce::String& text, std::initializer_list<const char*> words);
    // Hands out the counter's value; the counter never wraps round to reuse ids.
    static int takeId (int& counter);
    // A missing or empty warp mode plays the clip unwarped, as "off" does.
    static bool isWarpOff (const juce::String& mode);
    juce::ValueTree masterOrTrack (int trackId) const;
    // Builds the plan at the engine's rate and hands it to the engine.
    void publishPlan();
    void setMasterProp (const juce::Identifier& property, const juce::var& value);
    void setClipProp (int clipId, const juce::Identifier& property, const juce::var& value);
    // The clip's tempo, else its sample's detected tempo; 0 when neither is known.
    // Constant time: the sample is found through the index.
    double knownSourceBpm (const juce::ValueTree& clip) const;
    LoadedSample::Ptr audioForClip (const juce::ValueTree& clip, double sampleRate, double bpm);
    // The clip's positions at this rate and tempo, playing `audio`.
    static ScheduledClip scheduleClip (const juce::ValueTree& clip, const LoadedSample::Ptr& audio,
                                       double sampleRate, double bpm);
    // The warp render keys the clips of the project need at this tempo.
    std::set<juce::String> neededWarpKeys (double bpm) const;
    SnapshotTrack buildTrackPlan (const juce::ValueTree& track, double sampleRate, double bpm);
    void attachPlugins (MixerStrip& strip, const juce::ValueTree& owner, double sampleRate, bool fresh);
    PluginHost pluginHost;
    juce::StringArray reportedMissing;   // plugins already logged as missing
    bool bounceClips (const std::vector<juce::ValueTree>& clips);

    // Project files (ProjectModelFiles.cpp): writes the audio of every library entry
    // made inside the application into `folder` and points the entry of `library`
    // (a copy of the library about to be saved) at its file. False when a file
    // could not be written.
    bool writeRenders (juce::ValueTree library, const juce::File& folder);

    // Whether the sample is audio made in the application (ProjectModelFiles.cpp).
    bool isRender (const LoadedSample& sample) const;

    // Melody synthesis (ProjectModelMelody.cpp).
    struct SynthLayer
    {
        juce::String voice;
        int semitones = 0;
    };
    // Renders the clip's melody once per layer, each to a new track, under one undo step.
    void synthLayersFromMelody (int clipId, const juce::String& transactionName, const std::vector<SynthLayer>& layers);

    //==============================================================================
    AudioEngine& engine;
    juce::ValueTree state;
    juce::UndoManager undo { undoMaxUnits, undoMinTransactions };
    SampleStore sampleStore;
    WarpCache warpCache;
    juce::ValueTree clipboard;
    int selectedClip = -1;
    int gestureDepth = 0;
    juce::ValueTree viewState;
    int nextTrackId = 1;
    int nextClipId = 1;
    int nextMarkerId = 1;
    bool dropFollowsTempo = false;
    SnapshotCache snapshotCache;   // per-track plans of the last build
    ProjectIndex index;            // tracks, clips and samples by id
    bool unsavedChanges = false;
    // Render files written or loaded in this run, by full path, with the sample id
    // whose audio each holds; sample ids are never reused, so a file is never
    // overwritten with another sound.
    std::map<juce::String, int> renderFileOwners;
    int projectGeneration = 0;
    juce::ListenerList<SampleListener> sampleListeners;

    // Gathers tree changes into the pending ProjectChange and, on the next
    // message-loop turn, publishes one plan for them and sends the change
    // (ProjectModelChanges.cpp). A new sample rate asks for a plan too.
    struct ChangeGatherer : private juce::ValueTree::Listener, private juce::AsyncUpdater,
                            private juce::ChangeListener
    {
        explicit ChangeGatherer (ProjectModel&);
        ~ChangeGatherer() override;
        void note (const juce::ValueTree& node, const juce::Identifier* property);
        void requestPublish();
        void flush();
        void changeListenerCallback (juce::ChangeBroadcaster*) override;
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
        void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override;
        void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override;
        void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override;
        void valueTreeRedirected (juce::ValueTree&) override;
        void handleAsyncUpdate() override;
        ProjectModel& owner;
        ProjectChange pending;
        bool publishRequested = false;
        juce::ListenerList<ProjectModel::Listener> listeners;
    };
    std::unique_ptr<ChangeGatherer> changes;

    // Marks the document changed whenever the undo manager reports a change
    // (ProjectModelDocument.cpp). Declared last: it listens to `undo` and goes first.
    struct DocumentWatcher : private juce::ChangeListener
    {
        explicit DocumentWatcher (ProjectModel&);
        ~DocumentWatcher() override;
        void changeListenerCallback (juce::ChangeBroadcaster*) override;
        ProjectModel& owner;
    };
    DocumentWatcher documentWatcher { *this };

    JUCE_DECLARE_WEAK_REFERENCEABLE (ProjectModel)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProjectModel)
};
