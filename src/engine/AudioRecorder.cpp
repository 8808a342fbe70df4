/*
 * Records chosen device input channels into one 24-bit WAV file per input. The audio callback's
 * capture() copies each block into a ring buffer managed by an AbstractFifo. A Writer thread
 * drains up to 4096 frames at a time into the files, dropping the first `latency` frames of every
 * file. The callback reaches the session only through the live pointer: start() publishes it last,
 * and stop() clears it and waits for capturing to turn false before joining the writer, draining
 * the rest and closing the files. Frames that do not fit in a full FIFO are counted as dropped,
 * never waited for.
 */
#include "engine/AudioRecorder.h"
#include <thread>

namespace
{
    // Frames moved per drain() call, which is also the size of the scratch chunk.
    constexpr int writerChunk = 4096;
    constexpr int writerIdleMs = 5;
    constexpr int bitsPerSample = 24;
}

struct AudioRecorder::Session
{
    std::vector<Input> inputs;
    // Built in input order: one entry for a mono input and two for stereo, each holding a device
    // input index.
    std::vector<int> deviceChannels;            // per FIFO channel
    std::vector<std::unique_ptr<juce::AudioFormatWriter>> writers;
    // Frames written per file, counted after the latency skip.
    std::vector<juce::int64> written;
    juce::AbstractFifo fifo;
    juce::AudioBuffer<float> ring;
    std::vector<float*> ringChannels;           // taken once: both threads use raw pointers only
    juce::AudioBuffer<float> chunk;             // the writer's scratch
    int latency = 0;
    // Stays -1 until the first captured block stores its timeline position.
    std::atomic<juce::int64> firstPosition { -1 };
    std::atomic<juce::int64> dropped { 0 };
    juce::int64 skipped = 0;                    // writer: latency frames dropped so far

    Session (int capacity, int channels) : fifo (capacity), ring (channels, capacity), chunk (channels, writerChunk)
    {
        // Cleared so any ring channel the writer reads holds zeros rather than leftover memory.
        ring.clear();
        for (int ch = 0; ch < channels; ++ch)
            ringChannels.push_back (ring.getWritePointer (ch));
    }

    // Writer thread (and stop(), once the writer has gone): moves what the FIFO holds into the files.
    int drain (int delayMs)
    {
        // Moves at most one chunk per call and returns the frames consumed, so callers loop until
        // it returns 0.
        const int ready = juce::jmin (fifo.getNumReady(), writerChunk);
        if (ready <= 0)
            return 0;

        int s1, n1, s2, n2;
        fifo.prepareToRead (ready, s1, n1, s2, n2);
        for (int ch = 0; ch < ring.getNumChannels(); ++ch)
        {
            float* dest = chunk.getWritePointer (ch);
            if (n1 > 0) juce::FloatVectorOperations::copy (dest, ringChannels[(size_t) ch] + s1, n1);
            if (n2 > 0) juce::FloatVectorOperations::copy (dest + n1, ringChannels[(size_t) ch] + s2, n2);
        }
        // Frees the ring space before the disk writes, so capture can refill it meanwhile.
        fifo.finishedRead (n1 + n2);

        int from = 0;
        // Example: with a latency of 6000, the first 4096-frame drain skips everything and writes
        // nothing. The next one skips 1904 and writes 2192.
        if (skipped < latency)
        {
            from = (int) juce::jmin ((juce::int64) ready, (juce::int64) latency - skipped);
            skipped += from;
        }

        int channel = 0;
        for (size_t i = 0; i < inputs.size(); ++i)
        {
            // For a mono input both pointers name the same channel, and the writer reads only the
            // first numChannels of them.
            const float* channels[2] = { chunk.getReadPointer (channel) + from,
                                         chunk.getReadPointer (channel + inputs[i].numChannels - 1) + from };
            channel += inputs[i].numChannels;
            if (ready > from)
            {
                writers[i]->writeFromFloatArrays (channels, inputs[i].numChannels, ready - from);
                written[i] += ready - from;
            }
        }
        // Sleeps only after a chunk that held frames; stop() passes 0.
        if (delayMs > 0)
            juce::Thread::sleep (delayMs);
        return ready;
    }
};

class AudioRecorder::Writer : public juce::Thread
{
public:
    Writer (Session& s, std::atomic<int>& delay) : juce::Thread ("Tessik recorder"), session (s), delayMs (delay) {}
    // Joins the thread, waiting up to 10 s. stop() resets the Writer before draining, so only one
    // thread reads the FIFO at a time.
    ~Writer() override { stopThread (10000); }

    void run() override
    {
        // Waits writerIdleMs only when nothing was ready.
        while (! threadShouldExit())
            if (session.drain (delayMs.load()) == 0)
                wait (writerIdleMs);
    }

private:
    Session& session;
    std::atomic<int>& delayMs;
};

AudioRecorder::AudioRecorder() = default;

AudioRecorder::~AudioRecorder()
{
    stop();
}

bool AudioRecorder::start (const std::vector<Input>& inputs, double sampleRate, int latencySamples, juce::String& error)
{
    // Ends any running session first; its Result is discarded.
    stop();
    if (inputs.empty() || sampleRate <= 0.0)
    {
        error = "Nothing to record";
        return false;
    }

    int channels = 0;
    for (const auto& in : inputs)
        channels += juce::jlimit (1, 2, in.numChannels);

    // Capacity is fifoSeconds of audio in frames, covering every clamped channel.
    auto s = std::make_unique<Session> ((int) (fifoSeconds * sampleRate), channels);
    s->latency = juce::jmax (0, latencySamples);

    juce::WavAudioFormat wav;
    for (auto in : inputs)
    {
        in.numChannels = juce::jlimit (1, 2, in.numChannels);
        in.file.getParentDirectory().createDirectory();
        auto stream = in.file.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer;
        // Existing files are truncated, so no old bytes remain past the new recording.
        if (stream != nullptr && stream->setPosition (0) && stream->truncate().wasOk())
        {
            // The writer owns the stream once it exists.
            writer.reset (wav.createWriterFor (stream.get(), sampleRate, (unsigned int) in.numChannels,
                                               bitsPerSample, {}, 0));
            if (writer != nullptr)
                stream.release();
        }
        // The writers made so far are cleared, which closes their files, before those files and
        // this one are deleted.
        if (writer == nullptr)
        {
            error = "Cannot record into " + in.file.getFullPathName();
            s->writers.clear();
            for (const auto& made : s->inputs)
                made.file.deleteFile();
            in.file.deleteFile();
            return false;
        }
        for (int c = 0; c < in.numChannels; ++c)
            s->deviceChannels.push_back (in.firstChannel + c);
        s->inputs.push_back (in);
        s->writers.push_back (std::move (writer));
        s->written.push_back (0);
    }

    session = std::move (s);
    writer = std::make_unique<Writer> (*session, writerDelayMs);
    writer->startThread();
    // Published last, once every writer exists and the thread runs, so capture() never sees a
    // half-built session.
    live.store (session.get());
    return true;
}

AudioRecorder::Result AudioRecorder::stop()
{
    Result result;
    if (session == nullptr)
        return result;

    // The callback either saw the session and is still in capture(), or will not see it again.
    live.store (nullptr);
    while (capturing.load())
        std::this_thread::yield();

    // Joins the writer thread, so the drain below is the only reader.
    writer.reset();
    while (session->drain (0) > 0) {}
    session->writers.clear();   // flushes and closes the files

    // -1, meaning no block was ever captured, becomes position 0.
    const juce::int64 first = juce::jmax ((juce::int64) 0, session->firstPosition.load());
    for (size_t i = 0; i < session->inputs.size(); ++i)
        result.takes.push_back ({ session->inputs[i].trackId, session->inputs[i].file, first, session->written[i] });
    result.droppedFrames = session->dropped.load();
    if (result.droppedFrames > 0)
        result.error = "The disk fell behind: " + juce::String (result.droppedFrames) + " frames were not recorded";
    session.reset();
    return result;
}

juce::int64 AudioRecorder::getDroppedFrames() const noexcept
{
    const Session* s = live.load();
    // Read through live, so the result is 0 whenever no session is recording.
    return s != nullptr ? s->dropped.load() : 0;
}

void AudioRecorder::capture (const float* const* inputs, int numInputs, int numSamples, juce::int64 position) noexcept
{
    // Raised before live is read, so stop(), after clearing live, waits out any call already past
    // this point.
    capturing.store (true);
    Session* s = live.load();
    if (s != nullptr && numSamples > 0)
    {
        juce::int64 expected = -1;
        // Only the first block's position is kept; later exchanges fail because the value is no
        // longer -1.
        s->firstPosition.compare_exchange_strong (expected, position);

        // A full FIFO keeps what it has: the rest of this block is counted, never waited for.
        const int n = juce::jmin (numSamples, s->fifo.getFreeSpace());
        if (n < numSamples)
            s->dropped.fetch_add (numSamples - n);

        int s1, n1, s2, n2;
        s->fifo.prepareToWrite (n, s1, n1, s2, n2);
        for (size_t ch = 0; ch < s->ringChannels.size(); ++ch)
        {
            const int device = s->deviceChannels[ch];
            // A missing device channel or a null input array is written as silence, so every ring
            // channel advances by the same n frames.
            const float* src = (inputs != nullptr && device < numInputs) ? inputs[device] : nullptr;
            float* ring = s->ringChannels[ch];
            if (src != nullptr)
            {
                if (n1 > 0) juce::FloatVectorOperations::copy (ring + s1, src, n1);
                if (n2 > 0) juce::FloatVectorOperations::copy (ring + s2, src + n1, n2);
            }
            else
            {
                if (n1 > 0) juce::FloatVectorOperations::clear (ring + s1, n1);
                if (n2 > 0) juce::FloatVectorOperations::clear (ring + s2, n2);
            }
        }
        // Publishes only the n frames written; the dropped remainder of the block is lost.
        s->fifo.finishedWrite (n1 + n2);
    }
    capturing.store (false);
}
