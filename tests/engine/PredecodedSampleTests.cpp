// Audio decoded ahead of time on a worker: the store hands it out instead of
// decoding again, but only for the file it was decoded from.
#include <gtest/gtest.h>
#include "engine/SampleStore.h"
#include "common/TestAudio.h"
#include "common/UniqueTempFolder.h"

TEST (PredecodedSamples, LoadTakesTheMatchingDecodeOnceWithAnIdOfItsOwn)
{
    const auto folder = makeUniqueTempFolder ("tessik-predecoded");
    const auto file = folder.getChildFile ("loop.wav");
    juce::AudioBuffer<float> audio (2, 4410);
    audio.clear();
    audio.setSample (0, 10, 0.5f);
    ASSERT_TRUE (TestAudio::writeWav (file, audio, 44100.0));

    // The worker's decode, with a marker sample the file does not hold.
    SampleStore worker;
    auto early = worker.load (file, 44100.0);
    ASSERT_NE (early, nullptr);
    early->buffer.setSample (1, 0, 0.75f);

    SampleStore store;
    store.reserveId();
    store.reserveId();
    store.addPredecoded (file, 44100.0, early);
    store.clear();   // a project load clears the store first: decodes stay

    auto taken = store.load (file, 44100.0);
    ASSERT_EQ (taken.get(), early.get()) << "no second decode";
    EXPECT_EQ (taken->id, 3) << "the id is the store's, not the worker's";
    EXPECT_EQ (store.get (3).get(), early.get());

    // Taken once: the next load of the same file is a sample of its own
    // that shares that audio rather than decoding the file again.
    auto again = store.load (file, 44100.0);
    ASSERT_NE (again, nullptr);
    EXPECT_NE (again.get(), early.get());
    EXPECT_EQ (again->id, 4);
    EXPECT_EQ (again->buffer.getReadPointer (1), early->buffer.getReadPointer (1));
    EXPECT_FLOAT_EQ (again->buffer.getSample (1, 0), 0.75f);

    // Another rate, or a file changed since the decode, is decoded afresh.
    auto other = worker.load (file, 44100.0);
    store.addPredecoded (file, 48000.0, other);
    EXPECT_NE (store.load (file, 44100.0).get(), other.get());
    store.clearPredecoded();
    store.addPredecoded (file, 44100.0, other);
    ASSERT_TRUE (TestAudio::writeWav (file, audio, 44100.0, 24));
    file.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::seconds (5));
    EXPECT_NE (store.load (file, 44100.0).get(), other.get());

    folder.deleteRecursively();
}
