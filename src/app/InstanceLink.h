#pragma once

#include <juce_events/juce_events.h>
#include <atomic>
#include <functional>
#include <memory>

// One Tessik per user: the first process holds a lock on FOLDER/instance.lock
// and reads FOLDER/instance.fifo on a thread of its own; a later launch finds
// the lock taken, writes what it was asked to open into the FIFO and quits.
// (JUCE's own hand-over does nothing on Linux, and its lock is shared by every
// user and home folder of the machine.) Messages reach the message thread.
class InstanceLink : private juce::Thread
{
public:
    explicit InstanceLink (const juce::File& folder);
    ~InstanceLink() override;

    // A message is an absolute file path, or the empty string for "come to the front".
    using Receiver = std::function<void (const juce::String&)>;

    // True when no other instance holds the folder: this one then listens.
    bool becomePrimary (Receiver onMessage);
    bool isPrimary() const noexcept { return lockFd >= 0; }

    // Passes the files (none: just a wake-up) to the instance that listens;
    // false when none does.
    bool handOver (const juce::Array<juce::File>& files) const;

private:
    void run() override;

    juce::File folder;
    int lockFd = -1;
    int fifoFd = -1;
    Receiver receiver;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);

    JUCE_DECLARE_NON_COPYABLE (InstanceLink)
};
