#include "engine/WarpCache.h"
#include "base/BackgroundTask.h"
#include "engine/Resampler.h"
#include "base/Log.h"
#include <juce_events/juce_events.h>
#include <rubberband/RubberBandStretcher.h>
#include <algorithm>
#include <cmath>
#include <deque>
#include <thread>

namespace
{
    constexpr int stretchChunk = 4096;
    constexpr int maxDrainStalls = 10000;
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

// One requested render: queued until a worker (or renderNow) takes it.
struct WarpCache::Job
{
    juce::String key;
    LoadedSample::Ptr sample;
    int mode = none;
    double ratio = 1.0;
    int transpose = 0;
    std::function<void()> onDone;
    std::atomic<bool> cancel { false };   // obsolete, or the cache is going away
    bool started = false;                  // under the lock
};

// Shared between the cache and its render threads; outlives whichever ends last.
struct WarpCache::State
{
    juce::CriticalSection lock;
    std::map<juce::String, LoadedSample::Ptr> cache;
    std::map<juce::String, std::shared_ptr<Job>> pending;   // queued or running, by key
    std::deque<std::shared_ptr<Job>> queue;                 // not started yet, oldest first
    std::set<juce::String> failed;
    Renderer renderer;
    int maxWorkers = 1;
    int workers = 0;                       // threads (and renderNow calls) rendering, under the lock

    std::atomic<bool> alive { true };     // read on the message thread before a completion runs
    std::atomic<int> outstanding { 0 };   // jobs queued or running

    // Renders one job and files the result; no lock held while rendering.
    void run (const std::shared_ptr<Job>& job, const Renderer& with, const std::shared_ptr<State>& self)
    {
        const auto result = with != nullptr ? with (job->sample, job->mode, job->ratio, job->transpose, &job->cancel)
                                            : renderSample (job->sample, job->mode, job->ratio, job->transpose, &job->cancel);
        const bool cancelled = job->cancel.load();
        {
            const juce::ScopedLock sl (lock);
            // A cancelled render was dropped from `pending` already (and its key may
            // have been asked for again since): it files nothing.
            if (! cancelled)
            {
                if (result != nullptr)
                    cache[job->key] = result;
                else
                    failed.insert (job->key);
            }
            if (const auto it = pending.find (job->key); it != pending.end() && it->second == job)
                pending.erase (it);
        }

        if (cancelled)
            return;

        if (result == nullptr)
            Log::get().warn ("Warp render failed for " + job->sample->name);

        if (job->onDone != nullptr)
        {
            auto onDone = job->onDone;
            juce::MessageManager::callAsync ([self, onDone]
            {
                if (self->alive.load())
                    onDone();
            });
        }
    }

    // Background thread: takes queued jobs until none is left.
    static void workerLoop (const std::shared_ptr<State>& self)
    {
        for (;;)
        {
            std::shared_ptr<Job> job;
            Renderer with;
            {
                const juce::ScopedLock sl (self->lock);
                if (self->queue.empty())
                {
                    --self->workers;
                    return;
                }
                job = self->queue.front();
                self->queue.pop_front();
                job->started = true;
                with = self->renderer;
            }

            self->run (job, with, self);
            self->outstanding.fetch_sub (1);
        }
    }

    // Starts a worker when jobs wait and fewer than maxWorkers render. Call without the lock.
    static void startWorkers (const std::shared_ptr<State>& self)
    {
        for (;;)
        {
            {
                const juce::ScopedLock sl (self->lock);
                if (self->queue.empty() || self->workers >= self->maxWorkers)
                    return;
                ++self->workers;
            }

            if (! launchBackgroundTask ([self] { workerLoop (self); }))
            {
                // No thread to be had: unless another worker will take them, the
                // queued jobs would wait for ever, so they fail now.
                const juce::ScopedLock sl (self->lock);
                if (--self->workers == 0)
                {
                    for (auto& job : self->queue)
                    {
                        self->failed.insert (job->key);
                        self->pending.erase (job->key);
                        self->outstanding.fetch_sub (1);
                    }
                    self->queue.clear();
                }
                return;
            }
        }
    }
};

WarpCache::WarpCache (int maxConcurrentRenders) : state (std::make_shared<State>())
{
    state->maxWorkers = maxConcurrentRenders > 0 ? maxConcurrentRenders
                                                 : juce::jmax (1, juce::SystemStats::getNumCpus());
}

WarpCache::~WarpCache()
{
    state->alive.store (false);
    {
        const juce::ScopedLock sl (state->lock);
        for (auto& [key, job] : state->pending)
            job->cancel.store (true);
        state->outstanding.fetch_sub ((int) state->queue.size());
        state->queue.clear();
        state->pending.clear();
    }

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
    {
        const juce::ScopedLock sl (state->lock);
        if (const auto it = state->cache.find (key); it != state->cache.end())
            return it->second;
        // A render that failed once is not tried again: its own completion asks again
        // through the rebuild it triggers, which would otherwise loop forever.
        if (state->pending.count (key) > 0 || state->failed.count (key) > 0)
            return nullptr;

        auto job = std::make_shared<Job>();
        job->key = key;
        job->sample = sample;
        job->mode = mode;
        job->ratio = ratio;
        job->transpose = transpose;
        job->onDone = std::move (onDone);
        state->pending[key] = job;
        state->queue.push_back (job);
        state->outstanding.fetch_add (1);
    }

    State::startWorkers (state);
    return nullptr;
}

LoadedSample::Ptr WarpCache::renderNow (const LoadedSample::Ptr& sample, int mode, double ratio, int transpose)
{
    if (sample == nullptr || mode == none)
        return nullptr;

    const auto key = makeKey (sample->id, mode, ratio, transpose);
    std::shared_ptr<Job> job;
    Renderer with;

    for (;;)
    {
        {
            const juce::ScopedLock sl (state->lock);
            if (const auto it = state->cache.find (key); it != state->cache.end())
                return it->second;

            const auto it = state->pending.find (key);
            const bool running = it != state->pending.end() && it->second->started;

            // Rendering here takes a worker's place, so no more renders run at once
            // than there are cores; otherwise wait for a running one to finish.
            if (! running && state->workers < state->maxWorkers)
            {
                ++state->workers;
                with = state->renderer;
                if (it != state->pending.end())
                {
                    job = it->second;
                    job->started = true;
                    state->queue.erase (std::find (state->queue.begin(), state->queue.end(), job));
                }
                else
                {
                    job = std::make_shared<Job>();
                    job->key = key;
                    job->sample = sample;
                    job->mode = mode;
                    job->ratio = ratio;
                    job->transpose = transpose;
                    job->started = true;
                    state->pending[key] = job;
                    state->outstanding.fetch_add (1);
                }
                state->failed.erase (key);
                break;
            }
        }
        juce::Thread::sleep (2);
    }

    state->run (job, with, state);
    state->outstanding.fetch_sub (1);
    {
        const juce::ScopedLock sl (state->lock);
        --state->workers;
    }
    State::startWorkers (state);

    const juce::ScopedLock sl (state->lock);
    const auto it = state->cache.find (key);
    return it != state->cache.end() ? it->second : nullptr;
}

void WarpCache::retainOnly (const std::set<juce::String>& keys)
{
    const juce::ScopedLock sl (state->lock);

    for (auto it = state->cache.begin(); it != state->cache.end();)
        it = keys.count (it->first) > 0 ? std::next (it) : state->cache.erase (it);

    for (auto it = state->failed.begin(); it != state->failed.end();)
        it = keys.count (*it) > 0 ? std::next (it) : state->failed.erase (it);

    for (auto it = state->pending.begin(); it != state->pending.end();)
    {
        if (keys.count (it->first) > 0)
        {
            ++it;
            continue;
        }

        auto& job = it->second;
        job->cancel.store (true);
        if (! job->started)
        {
            state->queue.erase (std::find (state->queue.begin(), state->queue.end(), job));
            state->outstanding.fetch_sub (1);
        }
        it = state->pending.erase (it);
    }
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
    return state->outstanding.load();
}

int WarpCache::getMaxConcurrentRenders() const noexcept
{
    return state->maxWorkers;
}

size_t WarpCache::getCachedBytes() const
{
    const juce::ScopedLock sl (state->lock);
    size_t bytes = 0;
    for (const auto& [key, render] : state->cache)
        bytes += (size_t) render->getNumSamples() * (size_t) render->getNumChannels() * sizeof (float);
    return bytes;
}

bool WarpCache::waitUntilIdle (int timeoutMs) const
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);
    while (state->outstanding.load() > 0)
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
                                                   double ratio, int transpose, const std::atomic<bool>* cancel,
                                                   const std::function<void (juce::int64)>& beforeChunk)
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

    // Takes what the stretcher has ready. Returns its last answer to available():
    // 0 means nothing ready yet, -1 that it has delivered everything.
    const auto retrieveReady = [&]
    {
        for (;;)
        {
            const int available = stretcher.available();
            if (available <= 0)
                return available;
            const int n = juce::jmin (available, stretchChunk);
            for (int ch = 0; ch < channels; ++ch)
                outPtrs[ch] = scratch.getWritePointer (ch);
            const int got = (int) stretcher.retrieve (outPtrs, (size_t) n);
            if (got <= 0)
                return 0;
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
            if (beforeChunk)
                beforeChunk ((juce::int64) pass * frames + pos);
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
                retrieveReady();
            }
        }
    }

    // After the last input the stretcher may still be working through what it
    // holds: "nothing ready yet" is not the end, only -1 is. A stretcher that
    // stalls without ever saying so is given up on rather than waited for.
    for (int stalls = 0; retrieveReady() == 0; ++stalls)
    {
        if (cancelled (cancel) || stalls >= maxDrainStalls)
            break;
        std::this_thread::yield();
    }

    // Rubber Band delivers round(N x ratio) frames. A render missing its tail
    // would loop with a gap of silence: it counts as failed.
    return written >= outLen ? out : juce::AudioBuffer<float>();
}
