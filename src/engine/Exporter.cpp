/*
 * Renders an engine plan offline into WAV files, either one stem per track or one mixed file; it
 * also has a rescaling copy pass and a one-shot buffer writer. Rendering moves along the timeline
 * chunk by chunk. Each track's TrackRender keeps its processor state across chunks, and a
 * WorkerPool spreads the tracks of a chunk over threads. Every file goes through a WavFileWriter,
 * which writes a hidden temporary file and renames it onto the target only in finish(). Plugin
 * latency is handled by rendering extra frames at the start and dropping them in writePast.
 * Cancellation is polled before each chunk, and a failed allocation becomes a failed RenderResult.
 */
#include "engine/Exporter.h"
#include "engine/AudioEngine.h"
#include "engine/AudioUnits.h"
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace
{
    // A few threads kept for the length of one export. run() hands out the
    // indices of one round of jobs to them and to the calling thread, and returns
    // when every job of the round is done.
    class WorkerPool
    {
    public:
        // threads counts the calling thread, so only threads - 1 helpers are started; a count of 1
        // starts none.
        explicit WorkerPool (int threads)
        {
            try
            {
                for (int i = 1; i < threads; ++i)
                    workers.emplace_back ([this] { loop(); });
            }
            catch (const std::system_error&)
            {
                // Fewer helpers; the calling thread still does every job left.
            }
        }

        ~WorkerPool()
        {
            {
                const std::lock_guard<std::mutex> guard (lock);
                // quit is set under the lock so that a helper between its predicate check and its
                // wait cannot miss the notify.
                quit = true;
            }
            wake.notify_all();
            // A helper only checks quit while waiting, so each one finishes the work loop it is in
            // before it exits.
            for (auto& t : workers)
                t.join();
        }

        // The job state is shared, so only one thread may call this at a time. The job is held by
        // pointer and only has to outlive this call, which waits until every index is done.
        void run (int count, const std::function<void (int)>& job)
        {
            {
                const std::lock_guard<std::mutex> guard (lock);
                current = &job;
                next = 0;
                total = count;
                unfinished = count;
                // A change of round is what wakes the helpers. A helper still busy from an earlier
                // round simply picks up the newest one.
                ++round;
            }
            wake.notify_all();
            // The caller claims indices too, so a round completes even when no helper could be
            // started.
            work();

            std::unique_lock<std::mutex> guard (lock);
            // The caller may run out of indices while helpers are still running theirs; this waits
            // until the last one has finished.
            finished.wait (guard, [this] { return unfinished == 0; });
            // A helper that wakes late finds current null and goes back to waiting without
            // touching a finished job.
            current = nullptr;
        }

    private:
        // Claims one index at a time under the lock and runs it outside the lock, so jobs run in
        // parallel. It returns once no index is left.
        void work()
        {
            for (;;)
            {
                int index = 0;
                const std::function<void (int)>* job = nullptr;
                {
                    const std::lock_guard<std::mutex> guard (lock);
                    if (current == nullptr || next >= total)
                        return;
                    index = next++;
                    job = current;
                }

                (*job) (index);

                const std::lock_guard<std::mutex> guard (lock);
                // Only the last job to finish wakes run().
                if (--unfinished == 0)
                    finished.notify_all();
            }
        }

        void loop()
        {
            unsigned seen = 0;
            for (;;)
            {
                {
                    std::unique_lock<std::mutex> guard (lock);
                    // seen holds the last round this helper took up, so a spurious wakeup does not
                    // start an old round again.
                    wake.wait (guard, [&] { return quit || round != seen; });
                    if (quit)
                        return;
                    seen = round;
                }
                work();
            }
        }

        std::mutex lock;
        std::condition_variable wake, finished;
        std::vector<std::thread> workers;
        const std::function<void (int)>* current = nullptr;
        int next = 0, total = 0, unfinished = 0;
        unsigned round = 0;
        bool quit = false;
    };

    // One track rendered chunk by chunk: its processor keeps its state from one
    // chunk to the next, so the result equals rendering the track in one piece.
    // The chunk buffer is lent by the worker slot that renders it.
    struct TrackRender
    {
        // Holds a reference to the plan's track, so the plan must outlive the render. The strip is
        // copied so that its audible flag can be forced on.
        explicit TrackRender (const SnapshotTrack& t) : track (t), strip (t.strip)
        {
            processor.prepare (Exporter::exportRate, Exporter::blockSize, Exporter::numChannels);
            // Mute and solo are for listening; an export renders every track.
            strip.audible = true;
        }

        void render (juce::int64 start, int numSamples, juce::AudioBuffer<float>& chunk)
        {
            // The view covers only the first numSamples frames of the lent buffer, so a short
            // final chunk processes no frames past its end.
            juce::AudioBuffer<float> view (chunk.getArrayOfWritePointers(), chunk.getNumChannels(), 0, numSamples);
            view.clear();
            // Reading the track from delay frames earlier makes it play late by its delay.
            // Example: a delay of 256 at chunk start 0 reads clips from timeline frame -256.
            // Automation is sampled at the same shifted positions.
            const juce::int64 trackStart = start - track.delay;
            for (const auto& clip : track.clips)
                AudioEngine::mixClipInto (clip, view, trackStart, numSamples);
            Exporter::processInBlocks (processor, strip, view, &track.lanes, trackStart);
        }

        const SnapshotTrack& track;
        MixerStrip strip;
        TrackProcessor processor;
    };

    // Rounds a requested chunk up to whole blocks, from 1 to 65536 blocks; a request of 0 or less
    // takes the default chunkSize. Example: with 512-frame blocks, 1000 becomes 1024.
    int chunkFramesFor (int wanted)
    {
        if (wanted <= 0)
            return Exporter::chunkSize;
        const int blocks = juce::jlimit (1, 1 << 16, (wanted + Exporter::blockSize - 1) / Exporter::blockSize);
        return blocks * Exporter::blockSize;
    }

    bool isCancelled (const Exporter::Options& options)
    {
        // A null cancel flag means the export cannot be cancelled.
        return options.cancel != nullptr && options.cancel->load();
    }

    // A WAV written chunk by chunk into a temporary file beside the target, which
    // takes the target's name only once everything is written: until then the
    // target keeps whatever it held, and the temporary file goes on any failure.
    // The first failure is kept as the reason.
    class WavFileWriter
    {
    public:
        // Any failure here leaves error set and stops further setup. write() and finish() test
        // error first, so a writer that was never created is never used.
        WavFileWriter (const juce::File& file, int channels, int bits = Exporter::bitsPerSample)
            : target (file), numChannels (channels), bitsPerSample (bits)
        {
            if (channels <= 0)
            {
                error = "nothing to write to " + target.getFileName();
                return;
            }
            if (target.isDirectory())
            {
                error = target.getFileName() + " is a folder";
                return;
            }
            if (! target.getParentDirectory().isDirectory())
            {
                error = "the folder " + target.getParentDirectory().getFullPathName() + " does not exist";
                return;
            }

            // The hidden temporary file is made beside the target, so the final rename stays
            // within one folder.
            temp = std::make_unique<juce::TemporaryFile> (target, juce::TemporaryFile::useHiddenFile);
            auto stream = std::make_unique<juce::FileOutputStream> (temp->getFile(), 32768);
            if (! stream->openedOk())
            {
                error = "cannot write in " + target.getParentDirectory().getFullPathName();
                return;
            }

            juce::WavAudioFormat wav;
            writer.reset (wav.createWriterFor (stream.get(), Exporter::exportRate, (unsigned int) channels,
                                               bitsPerSample, {}, 0));
            if (writer == nullptr)
            {
                error = "cannot make a WAV writer for " + target.getFileName();
                return;
            }
            stream.release();   // the writer owns it now
        }

        bool write (const juce::AudioBuffer<float>& buffer, int numSamples)
        {
            if (error.isEmpty() && ! writer->writeFromAudioSampleBuffer (buffer, 0, numSamples))
                error = "could not write " + target.getFileName() + " (is the disk full?)";
            // frames keeps counting after a failure; it only feeds the size check in finish().
            frames += numSamples;
            return error.isEmpty();
        }

        bool finish()
        {
            if (error.isNotEmpty())
                return false;
            writer.reset();   // completes the header and closes the file

            // A full disk shows only as a short file: the data alone must be there.
            const juce::int64 dataBytes = frames * numChannels * (bitsPerSample / 8);
            // Example: 48000 frames of 2 channels at 24 bits need 288000 bytes of data, header not
            // counted.
            if (temp->getFile().getSize() < dataBytes)
            {
                error = "could not write " + target.getFileName() + " (is the disk full?)";
                return false;
            }

            // After a successful rename nothing is left at the temporary path. On any earlier
            // return, the TemporaryFile deletes the partial file when it is destroyed.
            if (std::rename (temp->getFile().getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
            {
                error = "could not replace " + target.getFullPathName();
                return false;
            }
            return true;
        }

        const juce::String& getError() const noexcept { return error; }

    private:
        juce::File target;
        int numChannels = 0;
        int bitsPerSample = Exporter::bitsPerSample;
        std::unique_ptr<juce::TemporaryFile> temp;
        std::unique_ptr<juce::AudioFormatWriter> writer;
        juce::int64 frames = 0;
        juce::String error;
    };

    // Writes the frames of a chunk (timeline start, n frames) from frame skip on.
    bool writePast (WavFileWriter& writer, juce::AudioBuffer<float>& chunk, juce::int64 start, int n, juce::int64 skip)
    {
        // from is the chunk offset of the first frame at or past skip, clamped to 0..n. Example: a
        // chunk at 0 with n 4096 and skip 320 writes frames 320..4095, and the next chunk writes
        // from 0.
        const int from = (int) juce::jlimit ((juce::int64) 0, (juce::int64) n, skip - start);
        if (from >= n)
            return true;
        // A view over the chunk's own channel memory starting at from, with no copy.
        juce::AudioBuffer<float> part (chunk.getArrayOfWritePointers(), chunk.getNumChannels(), from, n - from);
        return writer.write (part, n - from);
    }

    RenderResult failed (const juce::String& reason, int written = 0)
    {
        return { false, written, reason };
    }
}

//==============================================================================
juce::int64 Exporter::totalSamplesFor (double lengthBeats, double bpm)
{
    // Non-finite lengths render nothing. Otherwise one extra second of frames at the export rate
    // is added after the last beat.
    if (! std::isfinite (lengthBeats))
        return 0;
    return AudioUnits::beatsToSamples (lengthBeats, exportRate, bpm) + (juce::int64) exportRate;
}

int Exporter::threadCount (int maxThreads, size_t numTracks)
{
    // maxThreads of 0 or less means one thread per CPU. The result is clamped between 1 and the
    // track count, so 8 CPUs and 3 tracks give 3, and no tracks still give 1.
    const int cores = maxThreads > 0 ? maxThreads : juce::SystemStats::getNumCpus();
    return (int) juce::jlimit ((size_t) 1, (size_t) juce::jmax (1, cores), juce::jmax ((size_t) 1, numTracks));
}

juce::String Exporter::sanitize (const juce::String& name)
{
    // Keeps ASCII letters, digits, underscores and hyphens, turns spaces into underscores and
    // drops everything else. Example: "Lead Vox #2" gives "Lead_Vox_2"; a name made only of
    // dropped characters gives an empty string.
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
    // Example: position 3 and "Bass" give "03_Bass.wav". Positions of 100 or more get no padding.
    return juce::String (position).paddedLeft ('0', 2) + "_" + sanitize (trackName) + ".wav";
}

//==============================================================================
void Exporter::processInBlocks (TrackProcessor& processor, const MixerStrip& strip,
                                juce::AudioBuffer<float>& buffer, const std::vector<AutoLane>* lanes,
                                juce::int64 startSample)
{
    // Without automation the strip is applied once per call. With automation, the lanes are
    // sampled at the start of each block, so changes move in block-sized steps.
    const bool automated = lanes != nullptr && ! lanes->empty();
    if (! automated)
        processor.updateFrom (strip, AutoOverrides {});

    const int total = buffer.getNumSamples();
    for (int pos = 0; pos < total; pos += blockSize)
    {
        const int len = juce::jmin (blockSize, total - pos);
        if (automated)
            processor.updateFrom (strip, sampleAutomation (*lanes, startSample + pos));

        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), pos, len);
        processor.process (view, len);
    }
}

// Adds the clips into the buffer as it is, from timeline frame 0, then processes it in blocks from
// position 0. The track's delay is not applied.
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
RenderResult Exporter::renderStems (const RenderPlan& plan, const juce::File& folder, const Options& options)
{
    const juce::int64 total = plan.totalSamples;
    if (total <= 0 || plan.snapshot == nullptr)
        return failed ("nothing to render");
    if (! folder.isDirectory() && ! folder.createDirectory())
        return failed ("could not create the folder " + folder.getFullPathName());

    const auto& snapshot = *plan.snapshot;
    const int numTracks = (int) snapshot.tracks.size();
    // The thread count also sets how many tracks render side by side and how many chunk buffers
    // are allocated.
    const int threads = threadCount (options.maxThreads, (size_t) numTracks);
    const int chunk = chunkFramesFor (options.chunkFrames);
    // Total track-frames, used only to scale progress.
    const double work = (double) numTracks * (double) total;
    int written = 0;
    juce::String firstError;

    try
    {
        WorkerPool pool (threads);
        // One chunk buffer per thread slot: job k of a round always uses chunks[k], so no two
        // concurrent jobs share a buffer.
        std::vector<juce::AudioBuffer<float>> chunks ((size_t) threads, juce::AudioBuffer<float> (numChannels, chunk));

        // A group of tracks at a time, one per thread, each streamed to its file.
        for (int first = 0; first < numTracks; first += threads)
        {
            const int count = juce::jmin (threads, numTracks - first);
            std::vector<std::unique_ptr<TrackRender>> renders;
            std::vector<std::unique_ptr<WavFileWriter>> writers;
            for (int k = 0; k < count; ++k)
            {
                const int i = first + k;
                renders.push_back (std::make_unique<TrackRender> (snapshot.tracks[(size_t) i]));
                writers.push_back (std::make_unique<WavFileWriter> (
                    folder.getChildFile (stemFileName (i + 1, plan.trackNames[i])), numChannels));
            }

            // Every stem comes out late by the most any track's plugins delay
            // it; those first frames are rendered and dropped.
            const juce::int64 skip = snapshot.latency - chainLatency (snapshot.master);
            // Stems drop only the track-side latency, since a stem never passes through the
            // master. Example: a skip of 256 with total 48000 renders 48256 frames and writes the
            // last 48000.
            for (juce::int64 start = 0; start < total + skip; start += chunk)
            {
                // Returning here destroys this group's writers along with their temporary files.
                // Stems finished by earlier groups stay in place.
                if (isCancelled (options))
                    return failed (cancelledText, written);

                const int n = (int) juce::jmin ((juce::int64) chunk, total + skip - start);
                // The job captures start and n by reference; this is sound because run() returns
                // only after every job is done.
                pool.run (count, [&] (int k)
                {
                    renders[(size_t) k]->render (start, n, chunks[(size_t) k]);
                    // A failed write is kept inside its writer and reported by finish() at the end
                    // of the group.
                    writePast (*writers[(size_t) k], chunks[(size_t) k], start, n, skip);
                });

                if (options.progress)
                    options.progress (juce::jmin (1.0, ((double) first * (double) total + (double) (start + n) * count) / work));
            }

            // Later groups still render after a failed stem; only the first error is kept as the
            // reason.
            for (auto& writer : writers)
            {
                if (writer->finish())
                    ++written;
                else if (firstError.isEmpty())
                    firstError = writer->getError();
            }
        }
    }
    catch (const std::bad_alloc&)
    {
        return failed ("not enough memory", written);
    }

    // written still reports how many stems succeeded when the export as a whole fails.
    if (written < numTracks)
        return failed (firstError, written);
    return { true, written, {} };
}

RenderResult Exporter::renderMixdown (const RenderPlan& plan, const juce::File& file, const Options& options)
{
    const juce::int64 total = plan.totalSamples;
    if (total <= 0 || plan.snapshot == nullptr)
        return failed ("nothing to render");

    const auto& snapshot = *plan.snapshot;
    const int numTracks = (int) snapshot.tracks.size();
    const int threads = threadCount (options.maxThreads, (size_t) numTracks);
    const int chunk = chunkFramesFor (options.chunkFrames);

    try
    {
        // Opened first: a target that cannot be written costs no rendering.
        WavFileWriter writer (file, numChannels, options.floatFile ? 32 : bitsPerSample);
        // A target that cannot be opened returns before any track processor is prepared.
        if (writer.getError().isNotEmpty())
            return failed (writer.getError());
        // The peak is taken over every rendered frame after the master, including the latency
        // frames that are dropped.
        float peak = 0.0f;

        // Every track's processor lives for the whole export (its effects
        // carry their tails from chunk to chunk); chunk buffers are per worker.
        std::vector<std::unique_ptr<TrackRender>> renders;
        for (const auto& track : snapshot.tracks)
            renders.push_back (std::make_unique<TrackRender> (track));

        TrackProcessor masterProcessor;
        masterProcessor.prepare (exportRate, blockSize, numChannels);

        std::vector<juce::AudioBuffer<float>> chunks ((size_t) threads, juce::AudioBuffer<float> (numChannels, chunk));
        juce::AudioBuffer<float> mix (numChannels, chunk);
        // Declared after the buffers and renders, so it is destroyed first: its helpers are joined
        // before anything a job uses goes away.
        WorkerPool pool (threads);

        // The mix comes out late by the plugins' latency: those first frames are rendered and dropped.
        const juce::int64 skip = snapshot.latency;
        // The mix drops the whole latency, master plugins included. Example: tracks at 256 and a
        // master at 64 give 320 dropped frames.
        for (juce::int64 start = 0; start < total + skip; start += chunk)
        {
            if (isCancelled (options))
                return failed (cancelledText);

            const int n = (int) juce::jmin ((juce::int64) chunk, total + skip - start);
            juce::AudioBuffer<float> mixView (mix.getArrayOfWritePointers(), numChannels, 0, n);
            // Only the first n frames are cleared and used; on the last chunk, n can be smaller
            // than chunk.
            mixView.clear();

            // A group of tracks at a time, one per thread, added in track
            // order: the sum is the same for any number of threads.
            for (int first = 0; first < numTracks; first += threads)
            {
                const int count = juce::jmin (threads, numTracks - first);
                // Chunk buffers are reused by each group, so they are added into the mix before
                // the next run overwrites them.
                pool.run (count, [&] (int k) { renders[(size_t) (first + k)]->render (start, n, chunks[(size_t) k]); });

                for (int k = 0; k < count; ++k)
                    for (int ch = 0; ch < numChannels; ++ch)
                        mixView.addFrom (ch, 0, chunks[(size_t) k], ch, 0, n);
            }

            // With no lanes, the master strip is applied once per chunk and start is not used.
            processInBlocks (masterProcessor, snapshot.master, mixView, nullptr, start);
            for (int ch = 0; ch < numChannels; ++ch)
                peak = juce::jmax (peak, mixView.getMagnitude (ch, 0, n));

            if (! writePast (writer, mixView, start, n, skip))
                return failed (writer.getError());

            if (options.progress)
                options.progress ((double) (start + n) / (double) (total + skip));
        }

        if (writer.finish())
            return { true, 1, {}, peak };
        return failed (writer.getError());
    }
    catch (const std::bad_alloc&)
    {
        return failed ("not enough memory");
    }
}

// Copies a WAV chunk by chunk into a new WAV at the default bit depth, scaled by gain, and reports
// the peak after scaling. Example: gain 0.5 on a source peaking at 1.6 reports 0.8.
RenderResult Exporter::convertMixdown (const juce::File& floatSource, const juce::File& target, float gain,
                                       const Options& options)
{
    juce::WavAudioFormat wav;
    // The stream is released to the reader, which owns it once opened; the true argument has the
    // format delete it if opening fails.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (floatSource.createInputStream().release(), true));
    if (reader == nullptr)
        return failed ("cannot read the rendered mix");

    try
    {
        // The channel count follows the source; a source with no channels fails in the writer's
        // constructor.
        const int channels = (int) reader->numChannels;
        WavFileWriter writer (target, channels);
        if (writer.getError().isNotEmpty())
            return failed (writer.getError());

        const juce::int64 total = reader->lengthInSamples;
        juce::AudioBuffer<float> buffer (channels, chunkSize);
        float peak = 0.0f;
        for (juce::int64 start = 0; start < total; start += chunkSize)
        {
            if (isCancelled (options))
                return failed (cancelledText);
            const int n = (int) juce::jmin ((juce::int64) chunkSize, total - start);
            if (! reader->read (&buffer, 0, n, start, true, true))
                return failed ("cannot read the rendered mix");
            // A gain of exactly 1 skips the multiply.
            if (gain != 1.0f)
                buffer.applyGain (0, n, gain);
            for (int ch = 0; ch < channels; ++ch)
                peak = juce::jmax (peak, buffer.getMagnitude (ch, 0, n));
            if (! writer.write (buffer, n))
                return failed (writer.getError());
            if (options.progress)
                options.progress ((double) (start + n) / (double) juce::jmax ((juce::int64) 1, total));
        }
        // An empty source writes nothing in the loop and still produces an empty WAV at the
        // target.
        if (writer.finish())
            return { true, 1, {}, peak };
        return failed (writer.getError());
    }
    catch (const std::bad_alloc&)
    {
        return failed ("not enough memory");
    }
}

//==============================================================================
bool Exporter::writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer)
{
    // The whole buffer is written at the export rate and default depth. Because of the
    // short-circuit, finish() is skipped after a failed write, the target is left as it was and
    // the temporary file is removed.
    WavFileWriter writer (file, buffer.getNumChannels());
    return writer.write (buffer, buffer.getNumSamples()) && writer.finish();
}
