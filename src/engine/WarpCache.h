#pragma once

#include "engine/LoadedSample.h"
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>

// Renders warped copies of samples (re-pitch or time-stretch) on background
// threads and keeps every finished render by key. Requests and completions run
// on the message thread; the containers are shared with the render threads
// through a reference-counted state, so a render that outlives the cache (or the
// model that owns it) finds nothing destroyed and its completion is dropped.
class WarpCache
{
public:
    enum Mode { none = 0, repitch = 1, stretch = 2 };

    WarpCache();
    // Cancels running renders and waits for them to stop; their completions never run.
    ~WarpCache();

    // The cached render, or null while it renders (onDone is posted to the message
    // thread when it finishes, successful or not) or when it failed before: a key
    // that failed once is not rendered again, so a bad sample cannot start an
    // endless render / rebuild loop. Message thread.
    LoadedSample::Ptr getOrRender (const LoadedSample::Ptr& sample, int mode, double ratio, int transpose,
                                   std::function<void()> onDone);

    // "id|mode|round(ratio*1000)|transpose"
    static juce::String makeKey (int sampleId, int mode, double ratio, int transpose);

    // Synchronous renders; null / empty on failure. The cancel flag, when given, is
    // polled so a render can stop early.
    static LoadedSample::Ptr renderSample (const LoadedSample::Ptr& sample, int mode, double ratio, int transpose,
                                           const std::atomic<bool>* cancel = nullptr);
    static juce::AudioBuffer<float> renderRepitch (const juce::AudioBuffer<float>& in, double ratio);
    static juce::AudioBuffer<float> renderStretch (const juce::AudioBuffer<float>& in, double sampleRate,
                                                   double ratio, int transpose,
                                                   const std::atomic<bool>* cancel = nullptr);

    bool isPending (const juce::String& key) const;
    bool hasFailed (const juce::String& key) const;
    bool isCached (const juce::String& key) const;
    int getNumRunning() const;

    // Blocks until no render runs (tests, shutdown). False on timeout.
    bool waitUntilIdle (int timeoutMs) const;

    // Test hook: replaces the renderer used by background jobs (null restores it).
    using Renderer = std::function<LoadedSample::Ptr (const LoadedSample::Ptr&, int, double, int, const std::atomic<bool>*)>;
    void setRendererForTesting (Renderer renderer);

private:
    struct State;
    std::shared_ptr<State> state;

    JUCE_DECLARE_NON_COPYABLE (WarpCache)
};
