#pragma once

#include "engine/LoadedSample.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include <map>

// Decoded audio of every sample in the library, by id. Message thread only;
// other threads receive LoadedSample pointers, never the map.
class SampleStore
{
public:
    SampleStore();

    // Decodes the whole file, converted to targetRate. Null when the file cannot be
    // decoded or is empty; no id is used up then, and getLastError() says why.
    // A file this store already decoded (same path, size, modification time and
    // rate) is not decoded again: the new sample shares its audio. Running out of
    // memory fails the one file, never the program.
    LoadedSample::Ptr load (const juce::File& file, double targetRate);

    // Why the last load or decodeFile failed ("" after a success).
    juce::String getLastError() const { return lastError; }

    // Audio rates a file may declare; anything else is damaged or hostile.
    static constexpr double minFileRate = 8000.0;
    static constexpr double maxFileRate = 768000.0;

    // The longest sample accepted, checked before any audio is allocated.
    static constexpr double maxSampleSeconds = 1200.0;
    static constexpr int maxFileChannels = 8;

    LoadedSample::Ptr get (int id) const;

    // Stores program-made audio unconverted; the buffer is moved in.
    LoadedSample::Ptr addSynth (const juce::String& name, juce::AudioBuffer<float> buffer, double sampleRate);

    // Forgets every sample (and what it knew of decoded files); ids keep counting up.
    void clear();

    const std::map<int, LoadedSample::Ptr>& getAll() const noexcept { return samples; }
    int getNextId() const noexcept { return nextId; }

    // Uses up one id without storing audio. Project loading gives a library entry
    // whose file is missing its own id this way, so no later sample can take it.
    int reserveId() noexcept { return nextId++; }

    // Audio decoded ahead of time by another SampleStore on a worker thread
    // (opening a project, adding many files), so the message thread does not
    // decode: load() takes a matching entry (same path, size, modification time
    // and target rate) instead of decoding the file again. clear() keeps these.
    void addPredecoded (const juce::File& file, double targetRate, LoadedSample::Ptr sample);
    void clearPredecoded();

    // Decodes a file into a buffer at its own rate (M4A through ffmpeg).
    // False for unreadable, damaged, empty or over-long files and rates outside
    // minFileRate..maxFileRate.
    bool decodeFile (const juce::File& file, juce::AudioBuffer<float>& out, double& fileRate);

    // Lagrange resampling of every channel to ceil(length / (sourceRate / targetRate)) frames
    // (an empty buffer when that length does not fit).
    static juce::AudioBuffer<float> convertRate (const juce::AudioBuffer<float>& in, double sourceRate, double targetRate);

    static bool needsExternalDecoder (const juce::File& file);

private:
    bool decodeWithReader (juce::AudioFormatReader& reader, juce::AudioBuffer<float>& out, double& fileRate);
    bool decodeWithFfmpeg (const juce::File& file, juce::AudioBuffer<float>& out, double& fileRate);
    LoadedSample::Ptr decodeNew (const juce::File& file, double targetRate);
    bool fail (const juce::String& reason);

    juce::AudioFormatManager formatManager;
    std::map<int, LoadedSample::Ptr> samples;
    std::map<juce::String, LoadedSample::Ptr> predecoded;
    std::map<juce::String, LoadedSample::Ptr> decodedFiles;   // by file key, for sharing
    juce::String lastError;
    int nextId = 1;

    JUCE_DECLARE_NON_COPYABLE (SampleStore)
};
