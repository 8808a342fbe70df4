/*
 * Keeps each track's input channel, channel count, arm and monitor flags as track properties, and
 * turns armed tracks with an input into recorder inputs, each writing a new WAV file in the chosen
 * folder. startRecording starts the recorder and then the transport; stopRecording pauses, stops
 * the recorder and hands its result to addRecordedTakes. That loads each usable take as a sample
 * and places a clip at its recorded position, all under one "Record" transaction.
 */
#include "model/ProjectModel.h"
#include "engine/AudioEngine.h"
#include "engine/AudioUnits.h"
#include "base/Log.h"

using namespace TreeRead;

// Track inputs, arming and the takes that recording turns into clips.

void ProjectModel::setTrackInput (int trackId, int firstChannel, int numChannels)
{
    // Any negative channel is stored as -1, meaning no input; the count is clamped, so 0 gives 1
    // and 8 gives 2.
    setTrackProp (trackId, IDs::inputChannel, firstChannel < 0 ? -1 : firstChannel);
    setTrackProp (trackId, IDs::inputChannels, juce::jlimit (1, 2, numChannels));
}

void ProjectModel::setTrackArmed (int trackId, bool shouldArm)       { setTrackProp (trackId, IDs::armed, shouldArm); }
void ProjectModel::setTrackMonitor (int trackId, bool shouldMonitor) { setTrackProp (trackId, IDs::monitorInput, shouldMonitor); }

std::vector<AudioRecorder::Input> ProjectModel::armedInputs (const juce::File& folder) const
{
    std::vector<AudioRecorder::Input> inputs;
    // One stamp for every take of a recording; getNonexistentChildFile keeps an existing file from
    // being reused.
    const auto stamp = juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S");
    for (const auto& track : tracks())
    {
        const int first = readInt (track, IDs::inputChannel, -1);
        // Only tracks that are armed and have an input channel record.
        if (! readBool (track, IDs::armed, false) || first < 0)
            continue;

        AudioRecorder::Input in;
        in.trackId = readInt (track, IDs::trackId, -1);
        in.firstChannel = first;
        in.numChannels = juce::jlimit (1, 2, readInt (track, IDs::inputChannels, 1));
        const auto name = juce::File::createLegalFileName (readString (track, IDs::name, "Track"));
        in.file = folder.getNonexistentChildFile (name + " take " + stamp, ".wav", false);
        inputs.push_back (in);
    }
    return inputs;
}

bool ProjectModel::startRecording (const juce::File& folder, juce::String& error)
{
    auto inputs = armedInputs (folder);
    if (inputs.empty())
    {
        error = "No armed track has an input";
        return false;
    }
    // An already existing folder passes.
    if (! folder.createDirectory())
    {
        error = "Cannot make " + folder.getFullPathName();
        return false;
    }
    if (! engine.getRecorder().start (inputs, engine.getSampleRate(), engine.getRecordLatency(), error))
        return false;
    // The transport starts only once the recorder has started.
    engine.play();
    Log::get().info ("Recording " + juce::String ((int) inputs.size()) + (inputs.size() == 1 ? " track" : " tracks"));
    return true;
}

bool ProjectModel::isRecording() const
{
    return engine.getRecorder().isRecording();
}

juce::Array<int> ProjectModel::stopRecording()
{
    // The transport pauses before the recorder stops.
    engine.pause();
    return addRecordedTakes (engine.getRecorder().stop());
}

juce::Array<int> ProjectModel::addRecordedTakes (const AudioRecorder::Result& result)
{
    if (result.error.isNotEmpty())
        Log::get().error ("Recording: " + result.error);

    juce::Array<int> clips;
    const double rate = engine.getSampleRate(), bpm = getBpm();
    undo.beginNewTransaction ("Record");
    for (const auto& take : result.takes)
    {
        // Empty takes and takes whose track has gone have their files deleted.
        if (take.frames <= 0 || ! findTrack (take.trackId).isValid())
        {
            take.file.deleteFile();
            continue;
        }
        const int sampleId = loadSampleFile (take.file, "recorded");
        // A take that fails to load is skipped and its file is kept.
        if (sampleId < 0)
            continue;
        // Whatever the folder suggests, a take is a recording.
        findSampleNode (sampleId).setProperty (IDs::source, "recorded", &undo);

        // The take's start in samples becomes beats at the current rate and tempo.
        const double start = AudioUnits::samplesToBeats ((double) take.startPosition, rate, bpm);
        const int clipId = addClip (take.trackId, sampleId, start, sampleLengthBeats (sampleId));
        if (clipId >= 0)
            clips.add (clipId);
    }
    // Closes the "Record" step so later edits start a transaction of their own.
    undo.beginNewTransaction();
    commitChanges();
    return clips;
}
