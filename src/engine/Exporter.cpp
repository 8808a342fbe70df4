#include "engine/Exporter.h"
#include "engine/AudioEngine.h"
#include "model/ProjectModel.h"
#include "app/Log.h"
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <thread>

using namespace TreeRead;

namespace
{
    juce::int64 rescale (juce::int64 frames, double fromRate, double toRate)
    {
        return (juce::int64) std::llround ((double) frames * toRate / fromRate);
    }

    int workerCount (size_t numTracks)
    {
        return (int) juce::jlimit ((size_t) 1, (size_t) 8,
                                   juce::jmin ((size_t) juce::SystemStats::getNumCpus(), numTracks));
    }

    // Calls job (worker, track) for every track; worker w takes tracks w, w + W, ...
    // in order, so each worker's share (and any sum it keeps) is deterministic.
    template <typename Job>
    void forEachTrack (int numTracks, int workers, Job&& job)
    {
        std::vector<std::thread> threads;
        for (int w = 1; w < workers; ++w)
            threads.emplace_back ([&job, w, workers, numTracks]
            {
                for (int i = w; i < numTracks; i += workers)
                    job (w, i);
            });

        for (int i = 0; i < numTracks; i += workers)
            job (0, i);

        for (auto& t : threads)
            t.join();
    }

    juce::String trackNameAt (const juce::ValueTree& tracks, int index)
    {
        int i = 0;
        for (const auto& t : tracks)
        {
            if (! t.hasType (IDs::TRACK))
                continue;
            if (i++ == index)
                return readString (t, IDs::name);
        }
        return "track";
    }
}

//==============================================================================
Exporter::Exporter (ProjectModel& m) : model (m) {}

juce::int64 Exporter::totalSamplesFor (double lengthBeats, double bpm)
{
    const double frames = lengthBeats * 2646000.0 / juce::jmax (1.0, bpm);
    if (! std::isfinite (frames))
        return 0;
    return (juce::int64) std::llround (frames) + (juce::int64) exportRate;
}

juce::int64 Exporter::totalSamples() const
{
    return totalSamplesFor (model.projectLengthBeats(), model.getBpm());
}

juce::String Exporter::sanitize (const juce::String& name)
{
    juce::String out;
    for (auto c : name)
    {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                       || c == '_' || c == '-' || c == ' ';
        if (keep)
            out << juce::String::charToString (c == ' ' ? (juce::juce_wchar) '_' : c);
    }
    return out;
}

juce::String Exporter::stemFileName (int position, const juce::String& trackName)
{
    return juce::String (position).paddedLeft ('0', 2) + "_" + sanitize (trackName) + ".wav";
}

//==============================================================================
std::vector<ScheduledClip> Exporter::buildClips (const juce::ValueTree& trackNode, double bpm,
                                                 std::map<const LoadedSample*, LoadedSample::Ptr>& converted)
{
    std::vector<ScheduledClip> clips;
    auto& store = model.getSampleStore();

    for (const auto& c : trackNode.getChildWithName (IDs::CLIPS))
    {
        if (! c.hasType (IDs::CLIP))
            continue;

        auto sc = model.makeScheduled (c, exportRate, bpm);
        if (sc.sample == nullptr)
            continue;

        ProjectModel::WarpRequest request;
        const auto stored = store.get (readInt (c, IDs::sampleId, -1));
        if (model.warpRequestFor (c, bpm, request) && sc.sample == stored)
        {
            // The background render failed or is still running: an export never
            // falls back to unwarped audio, so render it here.
            auto render = WarpCache::renderSample (stored, request.mode, request.ratio, request.transpose);
            if (render == nullptr)
            {
                Log::get().warn ("Export: clip " + juce::String (readInt (c, IDs::clipId, -1))
                                 + " left out, its warp render failed");
                continue;
            }
            sc.sample = render;
        }

        const double rate = sc.sample->sampleRate;
        if (rate > 0.0 && std::abs (rate - exportRate) >= 1.0)
        {
            // The export reads frames one for one at 44100 Hz, so audio held at
            // another rate is converted once here, and source positions with it.
            auto& out = converted[sc.sample.get()];
            if (out == nullptr)
            {
                out = new LoadedSample();
                out->id = sc.sample->id;
                out->name = sc.sample->name;
                out->sampleRate = exportRate;
                out->buffer = SampleStore::convertRate (sc.sample->buffer, rate, exportRate);
            }
            sc.srcOffset = rescale (sc.srcOffset, rate, exportRate);
            sc.srcLen = rescale (sc.srcLen, rate, exportRate);
            sc.sample = out;
        }

        clips.push_back (std::move (sc));
    }

    sortAndCrossfade (clips);
    return clips;
}

std::shared_ptr<EngineSnapshot> Exporter::buildExportSnapshot()
{
    // The first build starts every warp render the project needs (their
    // completions rebuild playback too); the export then waits for them.
    model.buildSnapshot (exportRate);
    if (! model.getWarpCache().waitUntilIdle (warpWaitMs))
        Log::get().warn ("Export: warp renders still running, rendering the missing ones now");

    auto snapshot = model.buildSnapshot (exportRate);
    const double bpm = model.getBpm();
    std::map<const LoadedSample*, LoadedSample::Ptr> converted;

    size_t index = 0;
    for (const auto& t : model.tracks())
    {
        if (! t.hasType (IDs::TRACK))
            continue;
        if (index >= snapshot->tracks.size())
            break;
        snapshot->tracks[index++].clips = buildClips (t, bpm, converted);
    }

    return snapshot;
}

//==============================================================================
void Exporter::processInBlocks (TrackProcessor& processor, const MixerStrip& strip,
                                juce::AudioBuffer<float>& buffer, const std::vector<AutoLane>* lanes)
{
    const bool automated = lanes != nullptr && ! lanes->empty();
    if (! automated)
        processor.updateFrom (strip, AutoOverrides {});

    const int total = buffer.getNumSamples();
    for (int pos = 0; pos < total; pos += blockSize)
    {
        const int len = juce::jmin (blockSize, total - pos);
        if (automated)
            processor.updateFrom (strip, sampleAutomation (*lanes, pos));

        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), pos, len);
        processor.process (view, len);
    }
}

void Exporter::renderTrack (const SnapshotTrack& track, juce::AudioBuffer<float>& buffer)
{
    for (const auto& clip : track.clips)
        AudioEngine::mixClipInto (clip, buffer, 0, buffer.getNumSamples());

    TrackProcessor processor;
    processor.prepare (exportRate, blockSize, numChannels);

    // Mute and solo are for listening; an export renders every track.
    MixerStrip strip = track.strip;
    strip.audible = true;
    processInBlocks (processor, strip, buffer, &track.lanes);
}

//==============================================================================
int Exporter::exportStems (const juce::File& folder)
{
    folder.createDirectory();

    const auto snapshot = buildExportSnapshot();
    const juce::int64 total = totalSamples();
    if (total <= 0)
        return 0;
    if (total > std::numeric_limits<int>::max())
    {
        Log::get().error ("Export failed: the project is too long");
        return 0;
    }

    const int numTracks = (int) snapshot->tracks.size();
    const int workers = workerCount ((size_t) numTracks);
    std::vector<juce::AudioBuffer<float>> buffers;

    try
    {
        for (int w = 0; w < workers; ++w)
            buffers.emplace_back (numChannels, (int) total);
    }
    catch (const std::bad_alloc&)
    {
        Log::get().error ("Export failed: not enough memory");
        return 0;
    }

    std::vector<juce::File> files;
    const auto trackNodes = model.tracks();
    for (int i = 0; i < numTracks; ++i)
        files.push_back (folder.getChildFile (stemFileName (i + 1, trackNameAt (trackNodes, i))));

    std::atomic<int> written { 0 };
    forEachTrack (numTracks, workers, [&] (int w, int i)
    {
        auto& buffer = buffers[(size_t) w];
        buffer.clear();
        renderTrack (snapshot->tracks[(size_t) i], buffer);
        if (writeWav (files[(size_t) i], buffer))
            written.fetch_add (1);
    });

    return written.load();
}

bool Exporter::exportMixdown (const juce::File& file)
{
    const auto snapshot = buildExportSnapshot();
    const juce::int64 total = totalSamples();
    if (total <= 0)
        return false;
    if (total > std::numeric_limits<int>::max())
    {
        Log::get().error ("Export failed: the project is too long");
        return false;
    }

    const int numTracks = (int) snapshot->tracks.size();
    const int workers = workerCount ((size_t) numTracks);

    // Per worker: a track buffer and a partial mix (worker 0's partial mix is the
    // final one). Partial mixes are added in worker order, so the result does not
    // depend on thread timing.
    std::vector<juce::AudioBuffer<float>> trackBuffers, mixes;
    try
    {
        for (int w = 0; w < workers; ++w)
        {
            trackBuffers.emplace_back (numChannels, (int) total);
            mixes.emplace_back (numChannels, (int) total);
            mixes.back().clear();
        }
    }
    catch (const std::bad_alloc&)
    {
        Log::get().error ("Export failed: not enough memory");
        return false;
    }

    forEachTrack (numTracks, workers, [&] (int w, int i)
    {
        auto& buffer = trackBuffers[(size_t) w];
        buffer.clear();
        renderTrack (snapshot->tracks[(size_t) i], buffer);
        for (int ch = 0; ch < numChannels; ++ch)
            mixes[(size_t) w].addFrom (ch, 0, buffer, ch, 0, (int) total);
    });

    auto& mix = mixes[0];
    for (size_t w = 1; w < mixes.size(); ++w)
        for (int ch = 0; ch < numChannels; ++ch)
            mix.addFrom (ch, 0, mixes[w], ch, 0, (int) total);

    trackBuffers.clear();
    mixes.resize (1);

    TrackProcessor masterProcessor;
    masterProcessor.prepare (exportRate, blockSize, numChannels);
    processInBlocks (masterProcessor, snapshot->master, mix, nullptr);

    return writeWav (file, mix);
}

//==============================================================================
bool Exporter::writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer)
{
    const int channels = buffer.getNumChannels();
    if (channels <= 0 || file.isDirectory() || ! file.getParentDirectory().isDirectory())
        return false;

    // Until the final rename the target keeps whatever it held before; the
    // temporary file is deleted on every failure path.
    juce::TemporaryFile temp (file, juce::TemporaryFile::useHiddenFile);

    {
        auto stream = std::make_unique<juce::FileOutputStream> (temp.getFile(), 32768);
        if (! stream->openedOk())
            return false;

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), exportRate, (unsigned int) channels, bitsPerSample, {}, 0));
        if (writer == nullptr)
            return false;
        stream.release();   // the writer owns it now

        if (! writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()))
            return false;
    }   // the writer completes the header and closes the file here

    // A full disk shows only as a short file: the data alone must be there.
    const juce::int64 dataBytes = (juce::int64) buffer.getNumSamples() * channels * (bitsPerSample / 8);
    if (temp.getFile().getSize() < dataBytes)
        return false;

    return std::rename (temp.getFile().getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()) == 0;
}
