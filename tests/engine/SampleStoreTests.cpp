#include "engine/SampleStore.h"
#include "engine/AudioFileCheck.h"
#include "EngineTestUtils.h"
#include <gtest/gtest.h>
#include <unistd.h>

using namespace EngineTestUtils;

namespace
{
    bool haveTool (const char* name)
    {
        return runTool ({ name, "-version" }) || runTool ({ name, "--version" });
    }

    // Only this process's decode files: other test processes decode in parallel.
    int decodeTempFiles()
    {
        return juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getNumberOfChildFiles (juce::File::findFiles,
                                           ".tessik_decode_" + juce::String ((int) ::getpid()) + "_*");
    }
}

TEST (SampleStore, ConvertsRateToTargetLengthAndKeepsChannels)
{
    TempDir tmp;
    SampleStore store;

    struct Case { double fileRate; int channels; int frames; int expectedFrames; double expectedRate; };
    const Case cases[] = {
        { 48000.0, 2, 48000, 44100, 44100.0 },                   // ceil(48000 x 44100 / 48000)
        { 48000.0, 1, 1001, (int) std::ceil (1001 * 44100.0 / 48000.0), 44100.0 },
        { 22050.0, 3, 1000, 2000, 44100.0 },                     // more than two channels kept
        { 44100.0, 2, 777, 777, 44100.0 },
    };

    for (const auto& c : cases)
    {
        const auto f = tmp.file ("rate" + juce::String (c.fileRate) + "_" + juce::String (c.channels) + ".wav");
        ASSERT_TRUE (writeWav (f, sine (c.channels, c.frames, 440.0, c.fileRate), c.fileRate));
        const auto s = store.load (f, 44100.0);
        ASSERT_NE (s, nullptr);
        EXPECT_EQ (s->getNumSamples(), c.expectedFrames) << c.fileRate;
        EXPECT_EQ (s->getNumChannels(), c.channels);
        EXPECT_DOUBLE_EQ (s->sampleRate, c.expectedRate);
        EXPECT_EQ (s->path, f.getFullPathName());
        EXPECT_EQ (s->name, f.getFileNameWithoutExtension());
    }

    // Conversion keeps the pitch: a 1 kHz tone at 48 kHz is still 1 kHz at 44.1 kHz.
    const auto f = tmp.file ("tone48k.wav");
    ASSERT_TRUE (writeWav (f, sine (1, 48000, 1000.0, 48000.0), 48000.0, 24));
    const auto s = store.load (f, 44100.0);
    ASSERT_NE (s, nullptr);
    EXPECT_NEAR (measureFrequency (s->buffer.getReadPointer (0), s->getNumSamples(), 44100.0), 1000.0, 1.0);
    // Aligned: the converted tone starts at zero phase like the source.
    EXPECT_NEAR (s->buffer.getSample (0, 0), 0.0f, 1.0e-3f);
    EXPECT_NEAR (s->buffer.getSample (0, 11), 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * 11 / 44100.0), 2.0e-3f);
}

TEST (SampleStore, RateWithinOneHertzIsNotConverted)
{
    const juce::AudioBuffer<float> in = sine (1, 1000, 440.0, 44100.5);
    EXPECT_EQ (SampleStore::convertRate (in, 48000.0, 44100.0).getNumSamples(), 919);   // ceil(1000 / 1.08843)

    TempDir tmp;
    SampleStore store;
    // The WAV header stores integer rates, so use a 44101 Hz file against a 44100.5 target.
    const auto f = tmp.file ("near.wav");
    ASSERT_TRUE (writeWav (f, in, 44101.0));
    const auto s = store.load (f, 44100.5);
    ASSERT_NE (s, nullptr);
    EXPECT_EQ (s->getNumSamples(), 1000);
    EXPECT_DOUBLE_EQ (s->sampleRate, 44100.5);
}

TEST (SampleStore, IdsCountUpAcrossClearAndFailuresUseNone)
{
    TempDir tmp;
    SampleStore store;
    const auto f = tmp.file ("a.wav");
    ASSERT_TRUE (writeWav (f, sine (2, 500, 440.0, 44100.0), 44100.0));

    const auto a = store.load (f, 44100.0);
    const auto b = store.load (f, 44100.0);
    ASSERT_TRUE (a != nullptr && b != nullptr);
    EXPECT_EQ (a->id, 1);
    EXPECT_EQ (b->id, 2);
    EXPECT_EQ (store.get (2), b);
    EXPECT_EQ (store.get (3), nullptr);

    EXPECT_EQ (store.load (tmp.file ("missing.wav"), 44100.0), nullptr);
    EXPECT_EQ (store.getNextId(), 3);

    store.clear();
    EXPECT_EQ (store.get (1), nullptr);
    EXPECT_EQ (a->getNumSamples(), 500);   // holders keep their audio
    EXPECT_EQ (store.load (f, 44100.0)->id, 3);

    juce::AudioBuffer<float> synth = constant (1, 64, 0.25f);
    const auto s = store.addSynth ("Melody", std::move (synth), 48000.0);
    EXPECT_EQ (synth.getNumSamples(), 0);
    EXPECT_EQ (s->id, 4);
    EXPECT_EQ (s->name, "Melody");
    EXPECT_TRUE (s->path.isEmpty());
    EXPECT_DOUBLE_EQ (s->sampleRate, 48000.0);
    EXPECT_EQ (s->getNumSamples(), 64);
    EXPECT_EQ (store.get (4), s);
}

TEST (LoadedSample, PeaksOverviewHasFixedBinsOfTheMonoMix)
{
    LoadedSample s;
    s.buildPeaks();
    EXPECT_TRUE (s.peakMax.empty());
    EXPECT_DOUBLE_EQ (s.getLengthSeconds(), 0.0);

    // Short sound: 2000 bins regardless, empty bins hold 0; channels average.
    s.buffer.setSize (2, 500);
    for (int i = 0; i < 500; ++i)
    {
        s.buffer.setSample (0, i, 1.0f);
        s.buffer.setSample (1, i, i == 250 ? -3.0f : 0.0f);
    }
    s.buildPeaks();
    ASSERT_EQ (s.peakMin.size(), 2000u);
    ASSERT_EQ (s.peakMax.size(), 2000u);
    // 0.25 samples per bin: bin 4k + 3 holds sample k, the others are empty.
    EXPECT_FLOAT_EQ (s.peakMax[0], 0.0f);
    EXPECT_FLOAT_EQ (s.peakMax[3], 0.5f);
    EXPECT_FLOAT_EQ (s.peakMin[3], 0.0f);
    EXPECT_FLOAT_EQ (s.peakMin[1003], -1.0f);   // sample 250: (1 - 3) / 2
    EXPECT_NEAR (s.getLengthSeconds(), 500.0 / 44100.0, 1.0e-12);

    s.buffer.clear();
    s.buildPeaks();
    for (size_t i = 0; i < 2000; ++i)
        ASSERT_TRUE (s.peakMin[i] == 0.0f && s.peakMax[i] == 0.0f);
}

TEST (SampleStore, DecodesCompressedFormatsThroughTheirDecoders)
{
    if (! haveTool ("ffmpeg"))
        GTEST_SKIP() << "ffmpeg missing";

    TempDir tmp;
    const auto src = tmp.file ("src.wav");
    ASSERT_TRUE (writeWav (src, sine (2, 44100, 440.0, 44100.0), 44100.0));

    SampleStore store;
    for (const juce::String ext : { "flac", "ogg", "mp3", "m4a", "aiff" })
    {
        const auto f = tmp.file ("tone." + ext);
        ASSERT_TRUE (runTool ({ "ffmpeg", "-nostdin", "-v", "error", "-y", "-i", src.getFullPathName(), f.getFullPathName() })) << ext;

        const auto tempCountBefore = decodeTempFiles();
        const auto s = store.load (f, 44100.0);
        ASSERT_NE (s, nullptr) << ext;
        EXPECT_EQ (s->getNumChannels(), 2) << ext;
        // Codecs add padding; the length stays within a few frames of a second.
        EXPECT_NEAR (s->getNumSamples(), 44100, 4096) << ext;
        // Measured away from the codecs' priming and padding at both ends.
        EXPECT_NEAR (measureFrequency (s->buffer.getReadPointer (0, 8000), 28000, 44100.0), 440.0, 2.0) << ext;

        EXPECT_LE (decodeTempFiles(), tempCountBefore) << "decoder left a temporary file behind for " << ext;
    }
}

TEST (SampleStore, DamagedFilesReturnNullForEveryFormat)
{
    const bool ffmpeg = haveTool ("ffmpeg");
    TempDir tmp;
    const auto src = tmp.file ("src.wav");
    ASSERT_TRUE (writeWav (src, sine (2, 44100, 440.0, 44100.0), 44100.0));

    juce::StringArray formats { "wav" };
    if (ffmpeg)
        formats.addArray ({ "flac", "ogg", "mp3", "m4a", "aiff" });

    juce::Random random (1234);
    SampleStore store;
    const int tempFilesBefore = decodeTempFiles();

    for (const auto& ext : formats)
    {
        const auto good = tmp.file ("good." + ext);
        if (ext == "wav")
            ASSERT_TRUE (src.copyFileTo (good));
        else
            ASSERT_TRUE (runTool ({ "ffmpeg", "-nostdin", "-v", "error", "-y", "-i", src.getFullPathName(), good.getFullPathName() }));
        juce::MemoryBlock original;
        ASSERT_TRUE (good.loadFileAsData (original));
        const auto size = (juce::int64) original.getSize();

        struct Damage { const char* what; std::function<void (juce::MemoryBlock&)> apply; };
        const Damage damages[] = {
            { "empty", [] (juce::MemoryBlock& d) { d.setSize (0); } },
            { "header only", [] (juce::MemoryBlock& d) { d.setSize (juce::jmin ((size_t) 40, d.getSize())); } },
            { "cut in half", [size] (juce::MemoryBlock& d) { d.setSize ((size_t) size / 2); } },
            { "last bytes missing", [size] (juce::MemoryBlock& d) { d.setSize ((size_t) size - 7); } },
            { "random bytes", [&random, size] (juce::MemoryBlock& d)
                { for (size_t i = 0; i < (size_t) size; ++i) d[i] = (char) random.nextInt (256); } },
        };

        for (const auto& damage : damages)
        {
            juce::MemoryBlock data (original);
            damage.apply (data);
            const auto bad = tmp.file (juce::String ("bad_") + damage.what + "." + ext);
            ASSERT_TRUE (bad.replaceWithData (data.getData(), data.getSize()) || data.getSize() == 0);
            if (data.getSize() == 0)
                bad.create();

            const int nextBefore = store.getNextId();
            EXPECT_EQ (store.load (bad, 44100.0), nullptr) << ext << ": " << damage.what;
            EXPECT_EQ (store.getNextId(), nextBefore);
        }

        // The intact file still loads.
        EXPECT_NE (store.load (good, 44100.0), nullptr) << ext;
    }
    EXPECT_LE (decodeTempFiles(), tempFilesBefore) << "a failed decode left its temporary file";
}

TEST (AudioFileCheck, MpegFrameLengths)
{
    struct Case { juce::uint8 h[4]; int length; };
    const Case cases[] = {
        { { 0xff, 0xfb, 0x90, 0x00 }, 417 },   // MPEG1 layer III 128 kbit/s 44.1 kHz
        { { 0xff, 0xfb, 0x92, 0x00 }, 418 },   // same, padded
        { { 0xff, 0xfb, 0x94, 0x00 }, 384 },   // 48 kHz
        { { 0xff, 0xf3, 0x80, 0x00 }, 208 },   // MPEG2 layer III 64 kbit/s 22.05 kHz
        { { 0xff, 0xfb, 0xf0, 0x00 }, 0 },     // bad bitrate index
        { { 0xff, 0xfb, 0x9c, 0x00 }, 0 },     // reserved rate
        { { 0x00, 0xfb, 0x90, 0x00 }, 0 },     // no sync
    };
    for (const auto& c : cases)
        EXPECT_EQ (AudioFileCheck::mpegFrameLength (c.h), c.length);

    // A WAV whose data chunk claims more bytes than the file holds.
    juce::MemoryOutputStream wav;
    wav.write ("RIFF", 4); wav.writeInt (36 + 400); wav.write ("WAVE", 4);
    wav.write ("fmt ", 4); wav.writeInt (16); wav.writeShort (1); wav.writeShort (2);
    wav.writeInt (44100); wav.writeInt (44100 * 4); wav.writeShort (4); wav.writeShort (16);
    wav.write ("data", 4); wav.writeInt (400);
    const auto head = wav.getMemoryBlock();
    EXPECT_TRUE (AudioFileCheck::chunkedDataFits (head, 44 + 400));
    EXPECT_FALSE (AudioFileCheck::chunkedDataFits (head, 44 + 399));

    EXPECT_TRUE (AudioFileCheck::pcmFits (44 + 400, 100, 2, 16));
    EXPECT_FALSE (AudioFileCheck::pcmFits (44 + 399, 100, 2, 16 + 8));
}
