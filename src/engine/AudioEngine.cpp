/*
 * Plays the published plan one device block at a time. renderBlock clears the outputs and splits
 * the block into chunks no longer than the prepared size. For each chunk, renderChunk mixes each
 * track's clips and monitored input, runs the track's processor, and sums the result into the
 * master buffer. It then advances the transport, runs the master processor, copies the master to
 * the outputs while metering, and finally adds the click and the preview. Transport and meters are
 * atomics any thread may touch. Plans and previews arrive through handovers, and collectRetired
 * frees retired ones on the message thread. prepare must size the buffers and click sounds before
 * any rendering, so the constructor runs it at the default rate.
 */
#include "engine/AudioEngine.h"
#include "engine/AudioUnits.h"
#include <cmath>

namespace
{
    // prepare never sizes the work buffers below this, even when a device reports a smaller or
    // zero block size.
    constexpr int minBlockSize = 32;
    constexpr float previewGain = 0.9f;

    // A short sine with a fast attack and an exponential decay: audible over a dense
    // mix without masking it.
    void makeClick (juce::AudioBuffer<float>& dest, double sampleRate, double frequency, float gain)
    {
        // At 44100 Hz, 0.03 s rounds to 1323 frames; the jmax keeps at least one frame at any
        // rate.
        const int n = juce::jmax (1, (int) std::lround (AudioEngine::clickSeconds * sampleRate));
        dest.setSize (1, n);
        float* d = dest.getWritePointer (0);
        // The attack is 1 ms (44 frames at 44100 Hz): the linear ramp i / attack reaches full
        // level there.
        const int attack = juce::jmax (1, (int) (0.001 * sampleRate));
        for (int i = 0; i < n; ++i)
        {
            const double t = i / sampleRate;
            // The decay constant is a quarter of the click (7.5 ms), so the last frame is near
            // e^-4, about 2% of the peak, and the click ends close to silence.
            const double env = juce::jmin (1.0, (double) i / attack) * std::exp (-t / (AudioEngine::clickSeconds * 0.25));
            d[i] = gain * (float) (env * std::sin (juce::MathConstants<double>::twoPi * frequency * t));
        }
    }

    // Returns the largest absolute sample in the first numSamples frames of channel ch, or 0 for a
    // channel the buffer lacks.
    float channelPeak (const juce::AudioBuffer<float>& buffer, int ch, int numSamples) noexcept
    {
        float level = 0.0f;
        if (ch < buffer.getNumChannels())
        {
            const float* d = buffer.getReadPointer (ch);
            for (int i = 0; i < numSamples; ++i)
                level = juce::jmax (level, std::abs (d[i]));
        }
        return level;
    }
}

AudioEngine::AudioEngine (bool openDevice)
{
    // Id -1 marks an empty slot; the id-based lookups search these slots.
    for (auto& l : trackLevels) l.store (0.0f);
    for (auto& id : trackIds)   id.store (-1);
    for (auto& p : trackPeaks)  p.store (0.0f, 0.0f);

    // Usable without a device: buffers and processors ready at the default rate.
    prepare (defaultSampleRate, defaultBlockSize);

    // Tests and tools without a message loop free retired plans on each publish only.
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        collector = std::make_unique<Collector> (*this);

    // Without a device, rendering happens only through explicit renderBlock calls.
    if (openDevice)
    {
        // Asks for no inputs and two outputs.
        deviceManager.initialiseWithDefaultDevices (0, 2);

        // The device may refuse the default rate or block size; audioDeviceAboutToStart then
        // prepares again with what the device really runs at.
        auto setup = deviceManager.getAudioDeviceSetup();
        setup.sampleRate = defaultSampleRate;
        setup.bufferSize = defaultBlockSize;
        deviceManager.setAudioDeviceSetup (setup, true);

        // Attached last, so the callback never sees buffers that the constructor has not yet
        // prepared.
        deviceManager.addAudioCallback (this);
        // Lets the destructor detach only what the constructor attached.
        deviceOpened = true;
    }
}

AudioEngine::~AudioEngine()
{
    if (deviceOpened)
    {
        // Detaching first stops the callback before the buffers, processors and handovers it reads
        // are destroyed.
        deviceManager.removeAudioCallback (this);
        deviceManager.closeAudioDevice();
    }
}

// Frees retired plans and previews every collectIntervalMs (500 ms), even when nothing new is
// published.
AudioEngine::Collector::Collector (AudioEngine& e) : engine (e)
{
    startTimer (collectIntervalMs);
}

AudioEngine::Collector::~Collector()
{
    stopTimer();
}

void AudioEngine::collectRetired()
{
    snapshotHolder.collect();
    previews.collect();
}

bool AudioEngine::hasDevice() const
{
    // Reflects the device manager's current device, which can differ from whether this engine
    // opened one.
    return deviceManager.getCurrentAudioDevice() != nullptr;
}

//==============================================================================
void AudioEngine::play() noexcept   { playing.store (true); }
void AudioEngine::pause() noexcept  { playing.store (false); }

void AudioEngine::stop() noexcept
{
    // Unlike pause, stop also rewinds to the start.
    playing.store (false);
    positionSamples.store (0);
}

// Negative positions clamp to 0.
void AudioEngine::seekSamples (juce::int64 position) noexcept { positionSamples.store (juce::jmax ((juce::int64) 0, position)); }
void AudioEngine::setBpm (double newBpm) noexcept             { bpm.store (newBpm); }

void AudioEngine::setLoop (bool enabled, double startBeats, double endBeats) noexcept
{
    loopStartBeats.store (juce::jmax (0.0, startBeats));
    loopEndBeats.store (juce::jmax (0.0, endBeats));
    // An empty or reversed range, such as 8 to 4 beats, is stored but leaves the loop off.
    loopEnabled.store (enabled && startBeats < endBeats);
}

void AudioEngine::setLoopEnabled (bool enabled) noexcept
{
    // Re-checks the stored range, so enabling a loop whose end is not after its start has no
    // effect.
    loopEnabled.store (enabled && loopEndBeats.load() > loopStartBeats.load());
}

void AudioEngine::setMetronome (bool on) noexcept             { metronomeOn.store (on); }
bool AudioEngine::isMetronomeOn() const noexcept              { return metronomeOn.load(); }

bool AudioEngine::isPlaying() const noexcept                  { return playing.load(); }
double AudioEngine::getBpm() const noexcept                   { return bpm.load(); }
double AudioEngine::getSampleRate() const noexcept            { return sampleRate.load(); }
bool AudioEngine::isLoopEnabled() const noexcept              { return loopEnabled.load(); }
double AudioEngine::getLoopStartBeats() const noexcept        { return loopStartBeats.load(); }
double AudioEngine::getLoopEndBeats() const noexcept          { return loopEndBeats.load(); }
juce::int64 AudioEngine::getPositionSamples() const noexcept  { return positionSamples.load(); }
float AudioEngine::getOutputLevel() const noexcept            { return masterLevel.load(); }
float AudioEngine::getMasterLevel() const noexcept            { return masterLevel.load(); }

double AudioEngine::getPlayheadBeats() const noexcept
{
    const double sr = sampleRate.load();
    // Without a valid rate there is no beat position to report.
    if (sr <= 0.0)
        return 0.0;
    return AudioUnits::samplesToBeats ((double) positionSamples.load(), sr, bpm.load());
}

float AudioEngine::getTrackLevel (int trackId) const noexcept
{
    // Linear search over the slots; an id that no slot currently plays reads as 0.
    for (int i = 0; i < maxTracks; ++i)
        if (trackIds[(size_t) i].load() == trackId)
            return trackLevels[(size_t) i].load();
    return 0.0f;
}

AudioEngine::StereoPeak AudioEngine::takeTrackPeaks (int trackId) noexcept
{
    for (int i = 0; i < maxTracks; ++i)
        if (trackIds[(size_t) i].load() == trackId)
            return trackPeaks[(size_t) i].take();
    return {};
}

AudioEngine::StereoPeak AudioEngine::takeMasterPeaks() noexcept { return masterPeak.take(); }
AudioEngine::StereoPeak AudioEngine::takeOutputPeaks() noexcept { return outputPeak.take(); }

// The louder of the two sides; both sides are emptied either way.
float AudioEngine::takeTrackPeak (int trackId) noexcept
{
    const auto p = takeTrackPeaks (trackId);
    return juce::jmax (p.left, p.right);
}

float AudioEngine::takeMasterPeak() noexcept  { const auto p = takeMasterPeaks(); return juce::jmax (p.left, p.right); }
float AudioEngine::takeOutputPeak() noexcept  { const auto p = takeOutputPeaks(); return juce::jmax (p.left, p.right); }

void AudioEngine::raisePeak (std::atomic<float>& peak, float level) noexcept
{
    float current = peak.load();
    // On failure, compare_exchange_weak reloads current. The loop therefore ends once the stored
    // peak is at least level, or the store succeeds. A concurrent take that resets to 0 only makes
    // the next attempt compare against 0.
    while (level > current && ! peak.compare_exchange_weak (current, level)) {}
}

//==============================================================================
void AudioEngine::playPreview (std::shared_ptr<const juce::AudioBuffer<float>> buffer)
{
    // Empty or missing audio publishes nothing, and a preview already playing continues.
    if (buffer == nullptr || buffer->getNumSamples() <= 0 || buffer->getNumChannels() <= 0)
        return;

    // Each preview carries its own position, so a new one always starts at its
    // beginning; the one it replaces is freed here once the callback is done with it.
    auto preview = std::make_shared<Preview>();
    preview->buffer = std::move (buffer);
    // Replaces any preview in progress at once.
    previews.publish (std::move (preview));
}

void AudioEngine::stopPreview()
{
    // Publishes only when something is out, so a redundant stop does no handover.
    if (previews.getPublished() != nullptr)
        previews.publish (nullptr);
}

bool AudioEngine::isPreviewing() const noexcept
{
    const Preview* preview = previews.getPublished();
    // The callback advances the position by whole chunks, even past the end, so a finished preview
    // reads as not previewing until another one replaces it.
    return preview != nullptr && preview->position.load() < preview->buffer->getNumSamples();
}

//==============================================================================
void AudioEngine::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    if (device != nullptr)
    {
        // Runs each time a device starts, so buffers, processors and clicks always match the
        // running rate and block size.
        prepare (device->getCurrentSampleRate(), device->getCurrentBufferSizeSamples());
        // The round trip that recordings are shifted by is reset from this device's latencies.
        setRecordLatency (device->getInputLatencyInSamples() + device->getOutputLatencyInSamples());
    }
}

void AudioEngine::prepare (double newSampleRate, int maxBlockSize)
{
    // A zero, negative or unchanged rate keeps the current rate but still resizes everything
    // below. Only a real change is broadcast, asynchronously, so listeners can rebuild plans.
    if (newSampleRate > 0.0 && newSampleRate != sampleRate.load())
    {
        sampleRate.store (newSampleRate);
        sampleRateChanges.sendChangeMessage();
    }

    const double sr = sampleRate.load();
    // A device announcing 16 frames gets 32-frame buffers.
    const int block = juce::jmax (minBlockSize, maxBlockSize);
    preparedBlockSize = block;

    masterBuffer.setSize (2, block, false, true, true);
    trackBuffer.setSize (2, block, false, true, true);

    // Prepares processing for all maxTracks slots up front so the callback never has to allocate
    // when a track is added.
    snapshotHolder.prepareTracks (sr, block, maxTracks);
    masterProcessor.prepare (sr, block, 2);
    // The normal click at 1000 Hz and the downbeat accent at 1600 Hz, louder.
    makeClick (clickSound, sr, 1000.0, clickGain);
    makeClick (accentSound, sr, 1600.0, accentGain);

    // Meters from before the new preparation would otherwise linger.
    for (auto& l : trackLevels) l.store (0.0f);
    for (auto& id : trackIds)   id.store (-1);
    for (auto& p : trackPeaks)  p.store (0.0f, 0.0f);
    masterPeak.store (0.0f, 0.0f);
    outputPeak.store (0.0f, 0.0f);
}

void AudioEngine::audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                                    float* const* outputChannelData, int numOutputChannels,
                                                    int numSamples, const juce::AudioIODeviceCallbackContext&)
{
    renderBlock (inputChannelData, numInputChannels, outputChannelData, numOutputChannels, numSamples);
}

// With no inputs, the recorder captures nothing and monitored tracks hear silence.
void AudioEngine::renderBlock (float* const* outputs, int numOutputChannels, int numSamples) noexcept
{
    renderBlock (nullptr, 0, outputs, numOutputChannels, numSamples);
}

void AudioEngine::renderBlock (const float* const* inputs, int numInputChannels,
                               float* const* outputs, int numOutputChannels, int numSamples) noexcept
{
    // Read before the outputs are cleared: a device may hand the same memory for both.
    if (playing.load())
        recorder.capture (inputs, numInputChannels, numSamples, positionSamples.load());

    // Decaying reverb and delay tails would otherwise turn denormal and stall the CPU.
    const juce::ScopedNoDenormals noDenormals;

    // The outputs are cleared up front. renderChunk writes only the first two channels, so any
    // further device channels stay silent.
    for (int ch = 0; ch < numOutputChannels; ++ch)
        if (outputs != nullptr && outputs[ch] != nullptr)
            juce::FloatVectorOperations::clear (outputs[ch], numSamples);

    // The plan and the preview stay alive until the end of the callback, however
    // many are published meanwhile.
    const SnapshotHolder::Reader plan (snapshotHolder.handover());
    // The preview handover keeps the current preview alive for the rest of the callback, even if a
    // new one is published meanwhile.
    const Handover<Preview>::Reader preview (previews);

    // A device that delivers more than it announced is served in prepared-size chunks.
    float chunkLevel = 0.0f;
    // For example, 600 frames with a prepared size of 256 render as chunks of 256, 256 and 88 at
    // offsets 0, 256 and 512.
    for (int offset = 0; offset < numSamples; offset += preparedBlockSize)
    {
        renderChunk (plan.get(), preview.get(), inputs, numInputChannels, outputs, numOutputChannels, offset,
                     juce::jmin (preparedBlockSize, numSamples - offset));
        // Each chunk overwrites masterLevel, so the maximum across chunks is kept here.
        chunkLevel = juce::jmax (chunkLevel, masterLevel.load());
    }
    // For a single chunk, renderChunk's own store already stands.
    if (numSamples > preparedBlockSize)
        masterLevel.store (chunkLevel);
}

juce::int64 AudioEngine::wrapPosition (juce::int64 newPos, juce::int64 loopStart, juce::int64 loopEnd) noexcept
{
    // With a loop from 1000 to 2000, 2300 wraps to 1000 + 1300 % 1000 = 1300. Positions before
    // loopEnd pass unchanged, even those before loopStart.
    if (loopStart < loopEnd && newPos >= loopEnd)
        return loopStart + (newPos - loopStart) % (loopEnd - loopStart);
    return newPos;
}

void AudioEngine::mixClipInto (const ScheduledClip& clip, juce::AudioBuffer<float>& dest,
                               juce::int64 blockStart, int numSamples) noexcept
{
    const LoadedSample* sample = clip.sample.get();
    // A clip with no sample or no length, or a destination with no channels, adds nothing.
    if (sample == nullptr || clip.length <= 0 || dest.getNumChannels() <= 0)
        return;

    const juce::int64 blockEnd = blockStart + numSamples;
    const juce::int64 clipEnd = clip.start + clip.length;
    // Half-open ranges: a clip ending exactly at blockStart does not touch the block.
    if (! (blockStart < clipEnd && clip.start < blockEnd))
        return;

    const juce::int64 n = sample->getNumSamples();
    const int c = sample->getNumChannels();
    if (n <= 0 || c <= 0)
        return;

    // An offset at or past the end of the audio leaves nothing to play: silence,
    // not the last frame held for the length of the clip.
    if (clip.srcOffset >= n)
        return;
    // A negative offset plays from the first frame.
    const juce::int64 off = juce::jmax ((juce::int64) 0, clip.srcOffset);
    // A srcLen below 1 means the rest of the sample. With 1000 frames and offset 200, that gives
    // 800; a srcLen of 5000 is also cut to 800.
    juce::int64 seg = clip.srcLen >= 1 ? clip.srcLen : n - off;
    seg = juce::jmin (seg, n - off);
    if (seg <= 0)
        return;

    const int outChannels = juce::jmin (2, dest.getNumChannels());
    // A mono sample reads channel 0 for both sides.
    const float* src[2] = { sample->buffer.getReadPointer (0),
                            sample->buffer.getReadPointer (juce::jmin (1, c - 1)) };
    // For a mono destination, only out[0] is written below.
    float* out[2] = { dest.getWritePointer (0), dest.getWritePointer (outChannels - 1) };

    // A clip that starts before the block (or before the timeline) plays from
    // where it has got to: its head is cut, never shifted.
    juce::int64 from = juce::jmax (clip.start, blockStart);
    const juce::int64 to = juce::jmin (clipEnd, blockEnd);

    // The envelope is only evaluated inside fades; elsewhere it is the clip gain.
    const juce::int64 headFade = juce::jmax (clip.fadeIn, clip.xfadeIn);
    // Frames from here to the clip's end take the envelope.
    const juce::int64 tailFadeStart = clip.length - juce::jmax (clip.fadeOut, clip.xfadeOut);

    // Position inside the segment (before reversal), advanced step by step instead
    // of a division per sample. The phase says where in the segment the clip starts.
    juce::int64 rel = from - clip.start;
    // With seg 100, rel 30 and phase 250, a looped clip starts reading at 280 % 100 = 80. C++ %
    // keeps the sign, so a negative phase is lifted back into range.
    juce::int64 pos = rel + clip.phase;
    if (clip.loop)
    {
        pos %= seg;
        if (pos < 0)
            pos += seg;
    }
    else if (pos < 0)
    {
        // A one-shot that starts before its segment is silent until it reaches it.
        const juce::int64 skip = juce::jmin (-pos, to - from);
        // For example, pos -50 over a 30-frame range skips all 30 frames, and the loop below never
        // runs.
        from += skip;
        rel += skip;
        pos += skip;
    }

    for (juce::int64 p = from; p < to; ++p, ++rel)
    {
        // The check comes before reading, so pos never indexes past the segment.
        if (pos >= seg)
        {
            if (! clip.loop)
                break;   // the rest of a one-shot clip is silent
            pos = 0;
        }

        // Reversal mirrors the step: with seg 100, pos 0 reads frame 99.
        const juce::int64 idx = clip.reverse ? seg - 1 - pos : pos;
        ++pos;

        // envelopeAt is called only inside the head or tail fade; elsewhere the plain clip gain
        // applies.
        const float g = (rel < headFade || rel >= tailFadeStart) ? clip.envelopeAt (rel) : clip.gain;
        const auto frame = (size_t) (off + idx);
        const auto at = (size_t) (p - blockStart);
        out[0][at] += src[0][frame] * g;
        if (outChannels > 1)
            out[1][at] += src[1][frame] * g;
    }
}

void AudioEngine::addClicks (const juce::AudioBuffer<float>& click, const juce::AudioBuffer<float>& accent,
                             float* const* outputs, int numOutputChannels, int offset,
                             juce::int64 blockStart, int numSamples, double sr, double tempo) noexcept
{
    // A zero or negative rate gives no beat grid.
    if (outputs == nullptr || numSamples <= 0 || sr <= 0.0)
        return;

    const double beatLength = AudioUnits::samplesPerBeat (sr, tempo);
    const int longest = juce::jmax (click.getNumSamples(), accent.getNumSamples());
    const juce::int64 blockEnd = blockStart + numSamples;

    // Every beat whose click still rings in the block: from the one that began up to
    // a click's length before it.
    auto beat = (juce::int64) std::floor ((double) (blockStart - longest) / beatLength);
    // The search starts one click length back so a click that began before the block still
    // finishes. With blockStart 1000 and 1323-frame clicks, floor(-323 / beatLength) is -1,
    // clamped to beat 0.
    beat = juce::jmax ((juce::int64) 0, beat);
    for (;; ++beat)
    {
        const juce::int64 start = AudioUnits::beatsToSamples ((double) beat, sr, tempo);
        // Beats are visited in order, so the first one starting at or after the block's end ends
        // the search.
        if (start >= blockEnd)
            break;

        // Beats 0, 4, 8 and so on take the accent.
        const auto& sound = beat % metronomeBeatsPerBar == 0 ? accent : click;
        const juce::int64 from = juce::jmax (start, blockStart);
        const juce::int64 to = juce::jmin (start + sound.getNumSamples(), blockEnd);
        // A click that ended before the block adds nothing.
        if (from >= to)
            continue;

        // The read starts as far into the click as it has already rung, so a click spanning two
        // blocks continues seamlessly.
        const float* src = sound.getReadPointer (0) + (from - start);
        for (int ch = 0; ch < juce::jmin (2, numOutputChannels); ++ch)
            if (outputs[ch] != nullptr)
                juce::FloatVectorOperations::add (outputs[ch] + offset + (from - blockStart), src, (int) (to - from));
    }
}

void AudioEngine::renderChunk (const PlayingPlan* plan, const Preview* preview,
                               const float* const* inputs, int numInputChannels,
                               float* const* outputs, int numOutputChannels, int offset, int n) noexcept
{
    // Without a published plan, only the master processor runs, on silence, letting its tails
    // decay.
    const EngineSnapshot* snap = plan != nullptr ? plan->snapshot.get() : nullptr;
    const int outCh = juce::jmin (2, numOutputChannels);
    // The master buffer is cleared every chunk, since tracks are added into it.
    masterBuffer.clear();

    const bool isPlayingNow = playing.load();
    // Read once, so every track in this chunk renders the same time range.
    const juce::int64 blockStart = positionSamples.load();
    const juce::int64 blockEnd = blockStart + n;

    // Counts the slots filled this chunk; the rest are marked empty below.
    int slot = 0;

    if (snap != nullptr)
    {
        // The limit is the smallest of the slot count, the snapshot's tracks and the plan's
        // processors.
        const int numTracks = juce::jmin (maxTracks, (int) snap->tracks.size(), (int) plan->processors.size());
        for (; slot < numTracks; ++slot)
        {
            const SnapshotTrack& track = snap->tracks[(size_t) slot];
            // A slot that now plays another track starts its peak afresh.
            const bool sameTrackInSlot = trackIds[(size_t) slot].load() == track.trackId;
            trackIds[(size_t) slot].store (track.trackId);
            trackBuffer.clear();

            // A track lined up with one its plugins delay more plays that much later.
            const juce::int64 trackStart = blockStart - track.delay;
            // Clips sound only while playing, but input monitoring and processing continue when
            // stopped.
            if (isPlayingNow)
                for (const auto& clip : track.clips)
                    mixClipInto (clip, trackBuffer, trackStart, n);

            // A monitored input goes through the track's strip, playing or not (a
            // mono input feeds both sides); a channel the device lacks is silent.
            if (track.monitorChannel >= 0 && inputs != nullptr)
                for (int ch = 0; ch < 2; ++ch)
                {
                    // With monitorChannel 2, a one-channel input feeds both sides from input 2; a
                    // two-channel input uses inputs 2 and 3.
                    const int device = track.monitorChannel + juce::jmin (ch, track.monitorChannels - 1);
                    if (device < numInputChannels && inputs[device] != nullptr)
                        trackBuffer.addFrom (ch, 0, inputs[device] + offset, n);
                }

            // Automation is read at the delayed track start, consistent with the clips.
            const AutoOverrides ov = track.lanes.empty() ? AutoOverrides {}
                                                         : sampleAutomation (track.lanes, trackStart);

            // Runs while stopped too, so effect tails and meters decay naturally. The
            // processor belongs to the track, wherever the plan puts it.
            TrackProcessor& processor = *plan->processors[(size_t) slot];
            // The strip and automation are applied before processing, so this chunk already uses
            // the current settings.
            processor.updateFrom (track.strip, ov);
            processor.process (trackBuffer, n);

            const float left = channelPeak (trackBuffer, 0, n), right = channelPeak (trackBuffer, 1, n);
            for (int ch = 0; ch < 2; ++ch)
                masterBuffer.addFrom (ch, 0, trackBuffer, ch, 0, n);
            trackLevels[(size_t) slot].store (juce::jmax (left, right));
            auto& peaks = trackPeaks[(size_t) slot];
            // The same track keeps accumulating until its next take; a new track in the slot
            // replaces the old peak outright.
            if (sameTrackInSlot)
            {
                raisePeak (peaks.side[0], left);
                raisePeak (peaks.side[1], right);
            }
            else
            {
                peaks.store (left, right);
            }
        }
    }

    for (int i = slot; i < maxTracks; ++i)
    {
        // Slots no track occupies read as empty and silent.
        trackIds[(size_t) i].store (-1);
        trackLevels[(size_t) i].store (0.0f);
        trackPeaks[(size_t) i].store (0.0f, 0.0f);
    }

    if (isPlayingNow)
    {
        // The transport advances only while playing; a wrap lands the next chunk inside the loop.
        juce::int64 newPos = blockEnd;
        if (loopEnabled.load())
        {
            const double sr = sampleRate.load(), tempo = bpm.load();
            const juce::int64 ls = AudioUnits::beatsToSamples (loopStartBeats.load(), sr, tempo);
            const juce::int64 le = AudioUnits::beatsToSamples (loopEndBeats.load(), sr, tempo);
            newPos = wrapPosition (newPos, ls, le);
        }
        positionSamples.store (newPos);
    }

    // Without a plan, the master keeps its previous strip settings.
    if (snap != nullptr)
        masterProcessor.updateFrom (snap->master, AutoOverrides {});
    masterProcessor.process (masterBuffer, n);

    float sideLevel[2] = { 0.0f, 0.0f };
    for (int ch = 0; ch < outCh; ++ch)
    {
        if (outputs == nullptr || outputs[ch] == nullptr)
            continue;
        const float* src = masterBuffer.getReadPointer (ch);
        float* dst = outputs[ch] + offset;
        float level = 0.0f;
        for (int i = 0; i < n; ++i)
        {
            // Copies rather than adds into the outputs, which were cleared at the start of the
            // block.
            dst[i] = src[i];
            level = juce::jmax (level, std::abs (src[i]));
        }
        sideLevel[ch] = level;
    }
    // A mono device shows its one channel on both sides.
    if (outCh == 1)
        sideLevel[1] = sideLevel[0];
    // The master level drives getOutputLevel and getMasterLevel.
    masterLevel.store (juce::jmax (sideLevel[0], sideLevel[1]));
    for (int ch = 0; ch < 2; ++ch)
    {
        // Both accumulators see the same levels, but each has its own reader, so a take by one
        // reader never empties the other.
        raisePeak (masterPeak.side[ch], sideLevel[ch]);
        raisePeak (outputPeak.side[ch], sideLevel[ch]);
    }

    // The click and the preview are added after metering and outside the master
    // chain, as monitor signals.
    if (isPlayingNow && metronomeOn.load())
        addClicks (clickSound, accentSound, outputs, numOutputChannels, offset,
                   blockStart, n, sampleRate.load(), bpm.load());

    if (preview != nullptr)
    {
        const juce::AudioBuffer<float>& buf = *preview->buffer;
        const juce::int64 pos = preview->position.load();
        const int frames = buf.getNumSamples();
        const int channels = buf.getNumChannels();
        // Returning here is safe because the preview is the chunk's last step.
        if (pos >= frames || frames <= 0 || channels <= 0)
            return;

        for (int ch = 0; ch < outCh; ++ch)
        {
            if (outputs == nullptr || outputs[ch] == nullptr)
                continue;
            // A mono preview feeds both sides.
            const float* src = buf.getReadPointer (juce::jmin (ch, channels - 1));
            float* dst = outputs[ch] + offset;
            // Stops at the buffer's end even when the chunk runs longer.
            for (int i = 0; i < n && pos + i < frames; ++i)
                dst[i] += src[pos + i] * previewGain;
        }
        // Advances by the whole chunk even past the end, so isPreviewing turns false once the last
        // frames have played.
        preview->position.store (pos + n);
    }
}
