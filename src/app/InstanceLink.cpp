/*
 * Keeps one running instance per folder. becomePrimary takes an exclusive, non-blocking flock on
 * instance.lock, recreates instance.fifo and starts a thread that polls the FIFO. A process that
 * cannot get the lock calls handOver instead, which writes one line per file path, or a wake-up
 * line, into the FIFO. The thread gathers the bytes into whole lines and posts each one to the
 * message thread. There, the shared alive flag stops delivery once the destructor has begun.
 */
#include "app/InstanceLink.h"
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    constexpr int pollMs = 500;
    // Sent when there are no files; run turns it back into the empty string, so an empty hand-over
    // still reaches the receiver.
    const char* const wakeUp = "-";   // a line that names no file
}

InstanceLink::InstanceLink (const juce::File& f) : juce::Thread ("Tessik instance link"), folder (f) {}

InstanceLink::~InstanceLink()
{
    // Cleared first, so messages that run has already queued with callAsync do nothing once this
    // object is gone.
    alive->store (false);
    // Two poll periods give the thread time to see the exit request after its current poll times
    // out.
    stopThread (2 * pollMs);
    if (fifoFd >= 0)
    {
        ::close (fifoFd);
        ::unlink (folder.getChildFile ("instance.fifo").getFullPathName().toRawUTF8());
    }
    if (lockFd >= 0)
        ::close (lockFd);   // releases the lock
}

bool InstanceLink::becomePrimary (Receiver onMessage)
{
    // Already primary: a second call keeps the first receiver and ignores the new one.
    if (lockFd >= 0)
        return true;
    if (! folder.createDirectory())
        return false;

    const auto lockPath = folder.getChildFile ("instance.lock").getFullPathName();
    const int fd = ::open (lockPath.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // LOCK_NB makes a held lock fail at once, so a second launch learns at once that it is not
    // primary instead of waiting.
    if (::flock (fd, LOCK_EX | LOCK_NB) != 0)
    {
        ::close (fd);
        return false;
    }
    lockFd = fd;

    // Holding the lock, any FIFO left here is a crashed run's: replace it.
    const auto fifoPath = folder.getChildFile ("instance.fifo").getFullPathName();
    ::unlink (fifoPath.toRawUTF8());
    if (::mkfifo (fifoPath.toRawUTF8(), 0600) == 0)
        // Read and write: the FIFO never reports end-of-file between senders.
        fifoFd = ::open (fifoPath.toRawUTF8(), O_RDWR | O_NONBLOCK | O_CLOEXEC);

    receiver = std::move (onMessage);
    // Without a FIFO the lock is still held and true is returned, but nothing listens, so later
    // handOver calls fail to open it.
    if (fifoFd >= 0)
        startThread();
    return true;
}

bool InstanceLink::handOver (const juce::Array<juce::File>& files) const
{
    const auto fifoPath = folder.getChildFile ("instance.fifo").getFullPathName();
    // Non-blocking: with no reader the open fails at once instead of hanging.
    const int fd = ::open (fifoPath.toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;

    juce::String text;
    for (auto& f : files)
        text << f.getFullPathName().replaceCharacters ("\r\n", "  ") << "\n";
    if (files.isEmpty())
        text << wakeUp << "\n";

    const auto* data = text.toRawUTF8();
    const auto size = (ssize_t) text.getNumBytesAsUTF8();
    const bool ok = ::write (fd, data, (size_t) size) == size;
    ::close (fd);
    return ok;
}

void InstanceLink::run()
{
    juce::MemoryOutputStream pending;

    while (! threadShouldExit())
    {
        pollfd p { fifoFd, POLLIN, 0 };
        if (::poll (&p, 1, pollMs) <= 0 || (p.revents & POLLIN) == 0)
            continue;

        char buffer[4096];
        const auto n = ::read (fifoFd, buffer, sizeof (buffer));
        if (n <= 0)
            continue;
        pending.write (buffer, (size_t) n);

        // Complete lines only; a partial one waits for the rest.
        auto text = pending.toString();
        const int end = text.lastIndexOfChar ('\n');
        if (end < 0)
            continue;
        const auto lines = juce::StringArray::fromLines (text.substring (0, end));
        pending.reset();
        // Keeps the bytes after the last newline: with "a\nb\nc" pending, a and b are delivered
        // and c waits.
        pending << text.substring (end + 1);

        for (auto line : lines)
        {
            line = line.trim();
            if (line.isEmpty())
                continue;
            const auto message = line == wakeUp ? juce::String() : line;
            // The flag and the receiver are captured by value, so the lambda stays valid even if
            // the link is destroyed before it runs.
            juce::MessageManager::callAsync ([flag = alive, receive = receiver, message]
            {
                if (flag->load() && receive)
                    receive (message);
            });
        }
    }
}
