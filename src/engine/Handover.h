#pragma once

#include <juce_core/juce_core.h>
#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

// Hands immutable objects (render plans, preview buffers) from the message
// thread to the audio thread without locks, and frees them only once the audio
// thread has let go.
//
// The reader announces the object it reads in a hazard slot for the length of
// one read (one audio callback). A publish moves the object it replaces to a
// retired list; collect() frees every retired object except the one the slot
// names. Nothing is freed on the reader's side, and however many objects are
// published during one read, the one being read stays alive.
//
// publish(), collect() and the publisher's getters: the message thread (one
// publishing thread). acquire()/release() or a Reader: one reading thread at a
// time (the audio callback); they never allocate, lock or free.
template <typename Object>
class Handover
{
public:
    using Ptr = std::shared_ptr<const Object>;

    Handover() = default;

    // The reader must have stopped; whatever is left goes with the handover.
    ~Handover() = default;

    //==============================================================================
    // Publisher side (message thread).

    // Makes next (null allowed) the object readers get from now on, retires the
    // one it replaces, and frees what the reader has moved past.
    void publish (Ptr next)
    {
        if (published != nullptr)
            retired.push_back (std::move (published));

        published = std::move (next);
        current.store (published.get(), std::memory_order_seq_cst);
        collect();
    }

    // Frees the retired objects the reader does not hold. The load of the
    // slot comes after the store of the new object in publish(): a reader that
    // still names a retired object got it before the swap and keeps it alive.
    void collect()
    {
        if (retired.empty())
            return;

        const Object* held = inUse.load (std::memory_order_seq_cst);
        retired.erase (std::remove_if (retired.begin(), retired.end(),
                                       [held] (const Ptr& p) { return p.get() != held; }),
                       retired.end());
    }

    // The published object: what the reader gets next.
    const Object* getPublished() const noexcept   { return published.get(); }
    Ptr getShared() const                         { return published; }

    // Replaced objects not freed yet (at most the one the reader holds, once collected).
    size_t numRetired() const noexcept            { return retired.size(); }

    //==============================================================================
    // Reader side (one thread at a time, the audio callback).

    // The published object, kept alive until release(); may be null. The slot is
    // set before the pointer is confirmed still published, so a publisher that
    // swapped it meanwhile sees the slot and keeps it, and one that swaps it
    // later keeps it too.
    const Object* acquire() noexcept
    {
        const Object* object = current.load (std::memory_order_seq_cst);
        for (;;)
        {
            inUse.store (object, std::memory_order_seq_cst);
            const Object* again = current.load (std::memory_order_seq_cst);
            if (again == object)
                return object;
            object = again;
        }
    }

    void release() noexcept
    {
        inUse.store (nullptr, std::memory_order_seq_cst);
    }

    // One read: acquires on construction, releases on destruction.
    class Reader
    {
    public:
        explicit Reader (Handover& h) noexcept : handover (h), object (h.acquire()) {}
        ~Reader() noexcept { handover.release(); }

        const Object* get() const noexcept { return object; }
        const Object* operator->() const noexcept { return object; }
        explicit operator bool() const noexcept { return object != nullptr; }

    private:
        Handover& handover;
        const Object* object;

        JUCE_DECLARE_NON_COPYABLE (Reader)
    };

private:
    Ptr published;
    std::vector<Ptr> retired;
    std::atomic<const Object*> current { nullptr };
    std::atomic<const Object*> inUse { nullptr };   // the hazard slot

    static_assert (std::atomic<const Object*>::is_always_lock_free, "the audio thread must never wait");

    JUCE_DECLARE_NON_COPYABLE (Handover)
};
