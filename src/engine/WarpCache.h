#pragma once

#include "engine/LoadedSample.h"
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>

// Renders warped copies of samples (re-pitch or time-stretch) on background
// threads and keeps the finished renders the project still needs, by key.
// Requests are queued and rendered by at most one thread per core; renders no
// longer needed are dropped (their audio lives on while a snapshot or an export
// still holds it) and unfinished ones that became obsolete are cancelled.
// Requests and completions run on the message thread; the containers are shared
// with the render threads through a reference-counted state, so a render that
// outlives the cache (or the model that owns it) finds nothing destroyed and its
// completion is dropped.
class WarpCache
{
public:
    enum Mode { none = 0, repitch = 1, stretch = 2 };

    // maxConcurrentRenders 0: one render per core.
    explicit WarpCache (int maxConcurrentRenders = 0);
    // Cancels running renders and waits for them to stop; their completions never run.
    ~WarpCache();

    // The cached render, or null while it is queued or renders (onDone is posted to
    // the message thread when it finishes, successful or not) or when it failed
    // before: a key that failed once is not rendered again, so a bad sample cannot
    // start an endless render / rebuild loop. Message thread.
    LoadedSample::Ptr getOrRender (const LoadedSample::Ptr& sample, int mode, double ratio, int transpose,
                                   std::function<void()> onDone);

    // For offline renders (export, merge) that must not go on without the render:
    // the cached one, or the running one waited for, or one rendered on the calling
    // thread (a key that failed before is tried once more). Null when rendering
    // fails. Blocks; message thread.
    LoadedSample::Ptr renderNow (const LoadedSample::Ptr& sample, int mode, double ratio, int transpose);

    // Keeps only what these keys need: other finished renders leave the cache,
    // queued or running renders of other keys are cancelled, and failures of other
    // keys are forgotten. Message thread.
    void retainOnly (const std::set<juce::String>& keys);

    // "id|mode|round(ratio*1000)|transpose"
    static juce::String makeKey (int sampleId, int mode, double ratio, int transpose);

    // Synchronous renders; null / empty on failure. The cancel flag, when given, is
    // polled so a render can stop early.
    static LoadedSample::Ptr renderSample (const LoadedSample::Ptr& sample, int mode, double ratio, int transpose,
                                           const std::atomic<bool>* cancel = nullptr);
    static juce::AudioBuffer<float> renderRepitch (const juce::AudioBuffer<float>& in, double ratio);
    // `beforeChunk`, when given, hears before each input chunk how many frames the
    // two passes (study, then process) have taken so far.
    static juce::AudioBuffer<float> renderStretch (const juce::AudioBuffer<float>& in, double sampleRate,
                                                   double ratio, int transpose,
                                                   const std::atomic<bool>* cancel = nullptr,
                                                   const std::function<void (juce::int64)>& beforeChunk = {});

    bool isPending (const juce::String& key) const;
    bool hasFailed (const juce::String& key) const;
    bool isCached (const juce::String& key) const;
    // Renders queued or running.
    int getNumRunning() const;
    int getMaxConcurrentRenders() const noexcept;
    // Bytes of audio in the finished renders the cache holds.
    size_t getCachedBytes() const;

    // Blocks until no render is queued or runs (tests, tools, shutdown). False on timeout.
    bool waitUntilIdle (int timeoutMs) const;

    // Test hook: replaces the renderer used by background jobs (null restores it).
    using Renderer = std::function<LoadedSample::Ptr (const LoadedSample::Ptr&, int, double, int, const std::atomic<bool>*)>;
    void setRendererForTesting (Renderer renderer);

private:
    struct Job;
    struct State;
    std::shared_ptr<State> state;

    JUCE_DECLARE_NON_COPYABLE (WarpCache)
};
