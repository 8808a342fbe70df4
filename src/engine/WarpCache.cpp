#include "engine/WarpCache.h"
#include "engine/BackgroundTask.h"
#include "engine/Resampler.h"
#include "app/Log.h"
#include <juce_events/juce_events.h>
#include <rubberband/RubberBandStretcher.h>
#include <cmath>

namespace
{
    constexpr int stretchChunk = 4096;
    constexpr int shutdownWaitMs = 20000;

    juce::int64 renderLength (juce::int64 frames, double ratio)
    {
        return juce::jmax ((juce::int64) 1, (juce::int64) std::llround ((double) frames * ratio));
    }

    bool cancelled (const std::atomic<bool>* cancel)
    {
        return cancel != nullptr && cancel->load();
    }
}

// Shared between the cache and its render threads; outlives whichever ends last.
struct WarpCache::State
{
    juce::CriticalSection lock;
    std::map<juce::String, LoadedSample::Ptr> cache;
    std::set<juce::String> pending;
    std::set<juce::String> failed;
    Renderer renderer;

    std::atomic<bool> alive { true };     // read on the message thread before a completion runs
    std::atomic<bool> cancel { false };   // polled by renders so shutdown does not wait long
    std::atomic<int> running { 0 };
};

WarpCache::WarpCache() : state (std::make_shared<State>()) {}

WarpCache::~WarpCache()
{
    state->alive.store (false);
    state->cancel.store (true);

    // The threads own a reference to the state, so even a render that outlasts this
    // wait touches nothing destroyed; waiting just lets shutdown finish cleanly.
    waitUntilIdle (shutdownWaitMs);
}

juce::String WarpCache::makeKey (int sampleId, int mode, double ratio, int transpose)
{
    return juce::String (sampleId) + "|" + juce::String (mode) + "|"
         + juce::String ((juce::int64) std::llround (ratio * 1000.0)) + "|" + juce::String (transpose);
}

LoadedSample::Ptr WarpCache::getOrRender (const LoadedSample::Ptr& sample, int mode, double ratio, int transpose,
                                          std::function<void()> onDone)
{
    if (sample == nullptr || mode == none)
        return nullptr;

    const auto key = makeKey (sample->id, mode, ratio, transpose);
    Renderer renderer;
    {
        const juce::ScopedLock sl (state->lock);
        if (const auto it = state->cache.find (key); it != state->cache.end())
            return it->second;
        // A render that failed once is not tried again: its own completion asks again
        // through the rebuild it triggers, which would otherwise loop forever.
        if (state->pending.count (key) > 0 || state->failed.count (key) > 0)
            return nullptr;
        state->pending.insert (key);
        renderer = state->renderer;
    }

    state->running.fetch_add (1);
    auto shared = state;
    auto job = [shared, sample, mode, ratio, transpose, key, renderer, onDone = std::move (onDone)]
    {
        const auto result = renderer != nullptr ? renderer (sample, mode, ratio, transpose, &shared->cancel)
                                                : renderSample (sample, mode, ratio, transpose, &shared->cancel);
        {
            const juce::ScopedLock sl (shared->lock);
            if (result != nullptr)
                shared->cache[key] = result;
            else
                shared->failed.insert (key);
            shared->pending.erase (key);
        }

        if (result == nullptr && ! shared->cancel.load())
            Log::get().warn ("Warp render failed for " + sample->name);

        if (onDone != nullptr && ! shared->cancel.load())
        {
            juce::MessageManager::callAsync ([shared, onDone]
            {
                if (shared->alive.load())
                    onDone();
            });
        }

        shared->running.fetch_sub (1);
    };

    // The job owns everything it touches, and the destructor waits on `running`.
    if (! launchBackgroundTask (std::move (job)))
    {
        const juce::ScopedLock sl (state->lock);
        state->pending.erase (key);
        state->failed.insert (key);
        state->running.fetch_sub (1);
    }
    return nullptr;
}

bool WarpCache::isPending (const juce::String& key) const
{
    const juce::ScopedLock sl (state->lock);
    return state->pending.count (key) > 0;
}

bool WarpCache::hasFailed (const juce::String& key) const
{
    const juce::ScopedLock sl (state->lock);
    return state->failed.count (key) > 0;
}

bool WarpCache::isCached (const juce::String& key) const
{
    const juce::ScopedLock sl (state->lock);
    return state->cache.count (key) > 0;
}

int WarpCache::getNumRunning() const
{
    return state->running.load();
}

bool WarpCache::waitUntilIdle (int timeoutMs) const
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);
    while (state->running.load() > 0)
    {
        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;
        juce::Thread::sleep (2);
    }
    return true;
}

void WarpCache::setRendererForTesting (Renderer renderer)
{
    const juce::ScopedLock sl (state->lock);
    state->renderer = std::move (renderer);
}

//==============================================================================
LoadedSample::Ptr WarpCache::renderSample (const LoadedSample::Ptr& sample, int mode, double ratio, int transpose,
                                           const std::atomic<bool>* cancel)
{
    if (sample == nullptr || sample->getNumSamples() <= 0 || ! (ratio > 0.0) || ! std::isfinite (ratio))
        return nullptr;

    // Re-pitch moves pitch with speed; the transpose only distinguishes the key.
    auto rendered = mode == repitch ? renderRepitch (sample->buffer, ratio)
                                    : renderStretch (sample->buffer, sample->sampleRate, ratio, transpose, cancel);
    if (rendered.getNumSamples() <= 0 || cancelled (cancel))
        return nullptr;

    LoadedSample::Ptr result = new LoadedSample();
    result->id = sample->id;
    result->name = sample->name;
    result->sampleRate = sample->sampleRate;
    result->buffer = std::move (rendered);
    result->buildPeaks();
    return result;
}

juce::AudioBuffer<float> WarpCache::renderRepitch (const juce::AudioBuffer<float>& in, double ratio)
{
    const juce::int64 frames = in.getNumSamples();
    if (frames <= 0 || ! (ratio > 0.0))
        return {};

    const auto outLen = renderLength (frames, ratio);
    if (outLen > std::numeric_limits<int>::max())
        return {};
    const double speed = (double) frames / (double) outLen;
    return Resampler::lagrange (in, (int) outLen, speed);
}

juce::AudioBuffer<float> WarpCache::renderStretch (const juce::AudioBuffer<float>& in, double sampleRate,
                                                   double ratio, int transpose, const std::atomic<bool>* cancel)
{
    const int channels = juce::jmax (1, in.getNumChannels());
    const int frames = in.getNumSamples();
    if (frames <= 0 || in.getNumChannels() <= 0 || ! (ratio > 0.0) || sampleRate <= 0.0)
        return {};

    const auto outLen64 = renderLength (frames, ratio);
    if (outLen64 > std::numeric_limits<int>::max())
        return {};
    const int outLen = (int) outLen64;

    using RB = RubberBand::RubberBandStretcher;
    const RB::Options options = RB::OptionProcessOffline | RB::OptionEngineFiner | RB::OptionThreadingNever;
    const double pitchScale = std::pow (2.0, transpose / 12.0);
    RB stretcher ((size_t) std::lround (sampleRate), (size_t) channels, options, ratio, pitchScale);
    stretcher.setExpectedInputDuration ((size_t) frames);
    stretcher.setMaxProcessSize (stretchChunk);

    constexpr int maxChannels = 64;
    if (channels > maxChannels)
        return {};
    const float* inPtrs[maxChannels] = {};
    float* outPtrs[maxChannels] = {};

    juce::AudioBuffer<float> out (channels, outLen);
    out.clear();
    juce::AudioBuffer<float> scratch (channels, stretchChunk);
    int written = 0;

    const auto drain = [&]
    {
        for (;;)
        {
            const int available = stretcher.available();
            if (available <= 0)
                return;
            const int n = juce::jmin (available, stretchChunk);
            for (int ch = 0; ch < channels; ++ch)
                outPtrs[ch] = scratch.getWritePointer (ch);
            const int got = (int) stretcher.retrieve (outPtrs, (size_t) n);
            if (got <= 0)
                return;
            const int keep = juce::jmin (got, outLen - written);
            if (keep > 0)
                for (int ch = 0; ch < channels; ++ch)
                    out.copyFrom (ch, written, scratch, ch, 0, keep);
            written += juce::jmax (0, keep);
        }
    };

    // Offline mode pads and removes its own delay, so the output lines up with the input.
    for (int pass = 0; pass < 2; ++pass)
    {
        for (int pos = 0; pos < frames; pos += stretchChunk)
        {
            if (cancelled (cancel))
                return {};
            const int n = juce::jmin (stretchChunk, frames - pos);
            for (int ch = 0; ch < channels; ++ch)
                inPtrs[ch] = in.getReadPointer (juce::jmin (ch, in.getNumChannels() - 1), pos);
            const bool final = pos + n >= frames;
            if (pass == 0)
            {
                stretcher.study (inPtrs, (size_t) n, final);
            }
            else
            {
                stretcher.process (inPtrs, (size_t) n, final);
                drain();
            }
        }
    }
    drain();

    // Rubber Band delivers round(N x ratio) frames; a shortfall would stay as silence.
    return written > 0 ? out : juce::AudioBuffer<float>();
}
