/*
 * Tests the SampleStore loading path from start to finish. WAV and compressed files are written to
 * temporary folders and loaded at a target rate, then each sample is checked for length, channel
 * count, pitch, path and id. Ids come from one counter that each successful load or addSynth
 * advances and that clear does not reset, so several tests trace exact id values. Damaged, cut,
 * over-long or oddly rated files must give null without using an id, and the reason is left in
 * getLastError. Tests that need ffmpeg or sox probe for them first and skip through
 * TESSIK_SKIP_MISSING when they are absent.
 */
#include "engine/SampleStore.h"
#include "engine/AudioFileCheck.h"
#include "EngineTestUtils.h"
#include <gtest/gtest.h>
#include <unistd.h>
#include "common/MissingTool.h"
#include <algorithm>
#include <cstring>
#include <iostream>
#include <set>

using namespace EngineTestUtils;

namespace
{
    // Returns true if the tool runs with either flag. The second spelling is tried only when the
    // first fails, because tools differ in which one they accept.
    bool haveTool (const char* name)
    {
        return runTool ({ name, "-version" }) || runTool ({ name, "--version" });
    }

    // Only this process's decode folders: other test processes decode in parallel.
    int decodeTempFiles()
    {
        // Counts entries in the system temp directory whose name contains tessik, then decode,
        // then this process id, in that order. Tests compare the count before and after a decode,
        // so a leftover shows as a rise.
        return juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getNumberOfChildFiles (juce::File::findFilesAndDirectories,
                                           "*tessik*decode*" + juce::String ((int) ::getpid()) + "*");
    }
}

TEST (SampleStore, ConvertsRateToTargetLengthAndKeepsChannels)
{
    TempDir tmp;
    SampleStore store;

    // Each case writes a sine at fileRate and expects its frame count after conversion to 44.1
    // kHz. The second case works out to ceil(1001 × 44100 / 48000) = ceil(919.69) = 920, and 22050
    // Hz doubles 1000 frames to 2000.
    struct Case { double fileRate; int channels; int frames; int expectedFrames; double expectedRate; };
    const Case cases[] = {
        { 48000.0, 2, 48000, 44100, 44100.0 },                   // ceil(48000 x 44100 / 48000)
        { 48000.0, 1, 1001, (int) std::ceil (1001 * 44100.0 / 48000.0), 44100.0 },
        { 22050.0, 3, 1000, 2000, 44100.0 },                     // more than two channels kept
        { 44100.0, 2, 777, 777, 44100.0 },
    };

    for (const auto& c : cases)
    {
        // The name carries both rate and channel count, so each case writes its own file rather
        // than overwriting one the store has already decoded.
        const auto f = tmp.file ("rate" + juce::String (c.fileRate) + "_" + juce::String (c.channels) + ".wav");
        ASSERT_TRUE (writeWav (f, sine (c.channels, c.frames, 440.0, c.fileRate), c.fileRate));
        const auto s = store.load (f, 44100.0);
        ASSERT_NE (s, nullptr);
        EXPECT_EQ (s->getNumSamples(), c.expectedFrames) << c.fileRate;
        EXPECT_EQ (s->getNumChannels(), c.channels);
        // The sample reports the target rate, not the rate of the file.
        EXPECT_DOUBLE_EQ (s->sampleRate, c.expectedRate);
        EXPECT_EQ (s->path, f.getFullPathName());
        EXPECT_EQ (s->name, f.getFileNameWithoutExtension());
    }

    // Conversion keeps the pitch: a 1 kHz tone at 48 kHz is still 1 kHz at 44.1 kHz.
    const auto f = tmp.file ("tone48k.wav");
    ASSERT_TRUE (writeWav (f, sine (1, 48000, 1000.0, 48000.0), 48000.0, 24));
    const auto s = store.load (f, 44100.0);
    ASSERT_NE (s, nullptr);
    // measureFrequency reads the samples as 44.1 kHz audio. A conversion that only relabelled the
    // rate would measure 1000 × 44100 / 48000 ≈ 919 Hz here.
    EXPECT_NEAR (measureFrequency (s->buffer.getReadPointer (0), s->getNumSamples(), 44100.0), 1000.0, 1.0);
    // Aligned: the converted tone starts at zero phase like the source.
    EXPECT_NEAR (s->buffer.getSample (0, 0), 0.0f, 1.0e-3f);
    // Frame 11 at 44.1 kHz is 11/44100 s into the tone. A one-frame shift would move this value by
    // up to about 0.07, far outside the 0.002 tolerance.
    EXPECT_NEAR (s->buffer.getSample (0, 11), 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * 11 / 44100.0), 2.0e-3f);
}

TEST (SampleStore, RateWithinOneHertzIsNotConverted)
{
    // juce::AudioBuffer carries no rate, so the rate given to sine only shapes the tone, and
    // convertRate works from the two rates passed to it.
    const juce::AudioBuffer<float> in = sine (1, 1000, 440.0, 44100.5);
    EXPECT_EQ (SampleStore::convertRate (in, 48000.0, 44100.0).getNumSamples(), 919);   // ceil(1000 / 1.08843)

    TempDir tmp;
    SampleStore store;
    // The WAV header stores integer rates, so use a 44101 Hz file against a 44100.5 target.
    const auto f = tmp.file ("near.wav");
    ASSERT_TRUE (writeWav (f, in, 44101.0));
    // 44101 against 44100.5 differs by 0.5 Hz, inside the one-hertz band. The 1000 frames
    // therefore pass through unchanged, and the sample takes the target rate as its own.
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

    // Loading the same file twice still gives two samples, with ids 1 and 2.
    const auto a = store.load (f, 44100.0);
    const auto b = store.load (f, 44100.0);
    ASSERT_TRUE (a != nullptr && b != nullptr);
    EXPECT_EQ (a->id, 1);
    EXPECT_EQ (b->id, 2);
    EXPECT_EQ (store.get (2), b);
    EXPECT_EQ (store.get (3), nullptr);

    // A missing file gives null and does not take id 3, as the getNextId check shows.
    EXPECT_EQ (store.load (tmp.file ("missing.wav"), 44100.0), nullptr);
    EXPECT_EQ (store.getNextId(), 3);

    // clear drops the store's references but keeps the counter, so the next load gets id 3 rather
    // than 1.
    store.clear();
    EXPECT_EQ (store.get (1), nullptr);
    EXPECT_EQ (a->getNumSamples(), 500);   // holders keep their audio
    EXPECT_EQ (store.load (f, 44100.0)->id, 3);

    juce::AudioBuffer<float> synth = constant (1, 64, 0.25f);
    // addSynth takes the buffer by move and leaves the caller's buffer empty. A synth sample has
    // no path and keeps its own rate without conversion.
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
    // An empty buffer builds no peaks, so both vectors stay empty and the length is zero.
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
    // peakMin[3] stays 0 even though the bin's only sample mixes to 0.5, so the expected range of
    // a bin reaches down to zero even when its audio is all positive.
    EXPECT_FLOAT_EQ (s.peakMin[3], 0.0f);
    EXPECT_FLOAT_EQ (s.peakMin[1003], -1.0f);   // sample 250: (1 - 3) / 2
    // The length is frames divided by the sample's rate, which is 44100 here because no rate was
    // set.
    EXPECT_NEAR (s.getLengthSeconds(), 500.0 / 44100.0, 1.0e-12);

    // Silent audio still gives 2000 bins, all of them zero.
    s.buffer.clear();
    s.buildPeaks();
    for (size_t i = 0; i < 2000; ++i)
        ASSERT_TRUE (s.peakMin[i] == 0.0f && s.peakMax[i] == 0.0f);
}

TEST (SampleStore, DecodesCompressedFormatsThroughTheirDecoders)
{
    if (! haveTool ("ffmpeg"))
        TESSIK_SKIP_MISSING ("ffmpeg missing");

    TempDir tmp;
    const auto src = tmp.file ("src.wav");
    ASSERT_TRUE (writeWav (src, sine (2, 44100, 440.0, 44100.0), 44100.0));

    SampleStore store;
    // Each extension makes ffmpeg choose the container and codec from the output file name.
    for (const juce::String ext : { "flac", "ogg", "mp3", "m4a", "aiff" })
    {
        const auto f = tmp.file ("tone." + ext);
        ASSERT_TRUE (runTool ({ "ffmpeg", "-nostdin", "-v", "error", "-y", "-i", src.getFullPathName(), f.getFullPathName() })) << ext;

        // The count is taken per format, so a leftover file points to the decoder that left it.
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

    // WAV needs no tool and is always covered. The other formats are made by converting the good
    // WAV with ffmpeg.
    juce::StringArray formats { "wav" };
    if (ffmpeg)
        formats.addArray ({ "flac", "ogg", "mp3", "m4a", "aiff" });
    else if (MissingTool::mustHaveEverything())
        FAIL() << "ffmpeg is missing: only WAV could be covered";

    // Says what it covered, so a run without ffmpeg is not taken for a full one.
    RecordProperty ("formats", formats.joinIntoString (" ").toStdString());
    std::cout << "[ formats  ] " << formats.joinIntoString (" ") << (ffmpeg ? "" : " (ffmpeg missing)") << std::endl;

    // The fixed seed makes the random-bytes damage the same on every run, so a failure repeats.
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
        // The size is taken from the intact file before any damage, so the cutting lambdas measure
        // from the full length.
        const auto size = (juce::int64) original.getSize();

        struct Damage { const char* what; std::function<void (juce::MemoryBlock&)> apply; };
        // The last-bytes cut removes only seven bytes, to check that a small loss at the end is
        // caught and not only gross damage.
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
            // Writing zero bytes may report failure, so an empty result is accepted and the file
            // is then created empty. This way every case loads a file that exists.
            ASSERT_TRUE (bad.replaceWithData (data.getData(), data.getSize()) || data.getSize() == 0);
            if (data.getSize() == 0)
                bad.create();

            // A refused file must not use an id, so the counter is read before the load and
            // compared after it.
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
    // A length of 0 marks a header the check refuses.
    for (const auto& c : cases)
        EXPECT_EQ (AudioFileCheck::mpegFrameLength (c.h), c.length);

    // A WAV whose data chunk claims more bytes than the file holds.
    juce::MemoryOutputStream wav;
    // Builds a 44-byte header: 12 bytes of RIFF and WAVE, 24 bytes of fmt chunk and 8 bytes of
    // data chunk header. The data chunk claims 400 bytes.
    wav.write ("RIFF", 4); wav.writeInt (36 + 400); wav.write ("WAVE", 4);
    wav.write ("fmt ", 4); wav.writeInt (16); wav.writeShort (1); wav.writeShort (2);
    wav.writeInt (44100); wav.writeInt (44100 * 4); wav.writeShort (4); wav.writeShort (16);
    wav.write ("data", 4); wav.writeInt (400);
    const auto head = wav.getMemoryBlock();
    // Pads a copy of the header with zero bytes up to the given total size.
    const auto fileOf = [&head] (size_t size)
    {
        juce::MemoryBlock file (head);
        file.ensureSize (size, true);
        return file;
    };
    // whole is 444 bytes, so the 400 claimed data bytes fit exactly after the header. short1 is
    // 443 bytes, one short of the claim. Each stream keeps its own copy of the block.
    juce::MemoryInputStream whole (fileOf (44 + 400), true), short1 (fileOf (44 + 399), true);
    EXPECT_TRUE (AudioFileCheck::chunkedDataFits (whole));
    EXPECT_FALSE (AudioFileCheck::chunkedDataFits (short1));

    EXPECT_TRUE (AudioFileCheck::pcmFits (44 + 400, 100, 2, 16));
    EXPECT_FALSE (AudioFileCheck::pcmFits (44 + 399, 100, 2, 16 + 8));
}

namespace
{
    // Gives the UTF-8 bytes of the text without a terminating null, so joined parts carry no stray
    // zero byte.
    juce::MemoryBlock bytesOf (const juce::String& text)
    {
        return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }

    // Writes value as four bytes, least significant first, starting at offset at. The block must
    // already hold at + 4 bytes.
    void putLittleEndian (juce::MemoryBlock& b, size_t at, juce::uint32 value)
    {
        for (int i = 0; i < 4; ++i)
            b[at + (size_t) i] = (char) ((value >> (8 * i)) & 0xff);
    }

    juce::MemoryBlock id3v1()
    {
        // 3 + 125 = 128 bytes, the fixed size of this tag.
        auto tag = bytesOf ("TAG" + juce::String::repeatedString ("x", 125));
        return tag;
    }

    // An APEv2 tag with a header and one item, as taggers append it.
    juce::MemoryBlock apeTag()
    {
        juce::MemoryBlock item;
        item.append ("\x05\0\0\0\0\0\0\0Title\0hello", 19);
        // Each part is 32 bytes and stores the item size plus 32, which is 19 + 32 = 51, at offset
        // 12. The whole tag is 32 + 19 + 32 = 83 bytes.
        const auto part = [&item] (juce::uint32 flags)
        {
            juce::MemoryBlock b;
            b.append ("APETAGEX", 8);
            // setSize with true zero-fills everything past the 8-byte marker, so any field left
            // unset reads as 0.
            b.setSize (32, true);
            putLittleEndian (b, 8, 2000);
            putLittleEndian (b, 12, (juce::uint32) item.getSize() + 32);
            putLittleEndian (b, 16, 1);
            putLittleEndian (b, 20, flags);
            return b;
        };
        // The header and footer differ only in their flags word, and the item sits between them.
        juce::MemoryBlock tag = part (0xa0000000u);
        tag.append (item.getData(), item.getSize());
        const auto footer = part (0x80000000u);
        tag.append (footer.getData(), footer.getSize());
        return tag;
    }

    juce::MemoryBlock lyrics3v2()
    {
        const juce::String text ("[00:01]la la la");
        // The 15-character text gives a length field of 00015. The body is then 11 + 3 + 5 + 15 =
        // 34 characters, followed by its size written as 000034 and the end marker.
        const auto body = "LYRICSBEGIN" + juce::String ("LYR") + juce::String (text.length()).paddedLeft ('0', 5) + text;
        return bytesOf (body + juce::String (body.length()).paddedLeft ('0', 6) + "LYRICS200");
    }

    // Concatenates the parts, in order, into one block.
    juce::MemoryBlock joined (std::initializer_list<juce::MemoryBlock> parts)
    {
        juce::MemoryBlock all;
        for (const auto& p : parts)
            all.append (p.getData(), p.getSize());
        return all;
    }

    // Runs the command through /bin/sh so that a command string can use pipes and redirection.
    bool shell (const juce::String& command)
    {
        return runTool ({ "/bin/sh", "-c", command });
    }
}

// Files as real tools write them: tags and stray bytes after an MP3's last
// frame, a WAV whose audio follows a large metadata chunk, WAVs written to a
// pipe (no sizes in the header), FLACs whose decoder recovers from an error.
// They load; the same files cut off inside their audio are still refused.
TEST (SampleStore, AcceptsWhatRealToolsWriteAndStillRefusesCutOffFiles)
{
    // ffmpeg builds the MP3, FLAC and metadata fixtures, and sox builds one of the piped WAVs.
    if (! haveTool ("ffmpeg") || ! haveTool ("sox"))
        TESSIK_SKIP_MISSING ("ffmpeg or sox missing");

    TempDir tmp;
    const auto src = tmp.file ("src.wav");
    ASSERT_TRUE (writeWav (src, sine (2, 44100, 440.0, 44100.0), 44100.0));
    // Quotes a path for the shell command strings below, which would otherwise split it at spaces.
    const auto q = [] (const juce::File& f) { return f.getFullPathName().quoted(); };

    const auto plainMp3 = tmp.file ("plain.mp3");
    ASSERT_TRUE (shell ("ffmpeg -nostdin -v error -y -i " + q (src) + " " + q (plainMp3)));
    const auto flac = tmp.file ("plain.flac");
    ASSERT_TRUE (shell ("ffmpeg -nostdin -v error -y -i " + q (src) + " " + q (flac)));
    // These are the raw bytes of a plain MP3 and a plain FLAC, which tags and junk are appended to
    // below.
    juce::MemoryBlock mp3Bytes, flacBytes;
    ASSERT_TRUE (plainMp3.loadFileAsData (mp3Bytes) && flac.loadFileAsData (flacBytes));

    // Writes the bytes to a named file in the temp folder and returns it. A failed write is
    // recorded but does not stop the test.
    const auto write = [&tmp] (const juce::String& name, const juce::MemoryBlock& data)
    {
        const auto f = tmp.file (name);
        EXPECT_TRUE (f.replaceWithData (data.getData(), data.getSize()));
        return f;
    };

    const auto metaFile = tmp.file ("meta.txt");
    // A 2,000,000-character comment in ffmpeg's metadata file format. When mapped onto the WAV, it
    // puts a metadata chunk of over 2 MB ahead of the audio.
    ASSERT_TRUE (metaFile.replaceWithText (";FFMETADATA1\ncomment=" + juce::String::repeatedString ("x", 2000000) + "\n"));

    juce::MemoryBlock zeroSizes;
    ASSERT_TRUE (src.loadFileAsData (zeroSizes));
    // Finds the data chunk id within the first 200 bytes of the WAV that writeWav produced.
    const auto dataChunk = std::string (static_cast<const char*> (zeroSizes.getData()), 200).find ("data");
    ASSERT_NE (dataChunk, std::string::npos);
    // Zeroes the RIFF size at offset 4 and the data chunk size just after its id, the way a writer
    // that cannot seek back leaves them.
    putLittleEndian (zeroSizes, 4, 0);
    putLittleEndian (zeroSizes, dataChunk + 4, 0);

    juce::MemoryBlock damagedFlac (flacBytes);
    // XORs eight bytes at the middle of the FLAC with 0x55, which damages the frame there while
    // the stream around it stays intact.
    for (size_t i = damagedFlac.getSize() / 2; i < damagedFlac.getSize() / 2 + 8; ++i)
        damagedFlac[i] = (char) (damagedFlac[i] ^ 0x55);

    // measureAt: where the tone is measured, away from a damaged frame.
    struct Fixture { const char* what; std::function<juce::File()> make; bool exactLength; bool cutIsDetectable; int measureAt = 8000; };
    // exactLength is false only for the MP3s, whose encoder pads the length. cutIsDetectable is
    // false for the WAVs that declare no sizes, where a shorter file looks just as complete.
    const Fixture fixtures[] = {
        { "mp3 with an ID3v1 tag", [&]
            {
                const auto f = tmp.file ("id3v1.mp3");
                EXPECT_TRUE (shell ("ffmpeg -nostdin -v error -y -i " + q (src) + " -write_id3v1 1 -metadata title=Tone " + q (f)));
                return f;
            }, false, true },
        { "mp3 with APE and ID3v1 tags", [&] { return write ("ape.mp3", joined ({ mp3Bytes, apeTag(), id3v1() })); }, false, true },
        { "mp3 with Lyrics3 and ID3v1 tags", [&] { return write ("lyrics.mp3", joined ({ mp3Bytes, lyrics3v2(), id3v1() })); }, false, true },
        { "mp3 with junk after the last frame", [&]
            { return write ("junk.mp3", joined ({ mp3Bytes, bytesOf (juce::String::repeatedString ("not audio\n", 30)) })); }, false, true },
        { "wav with 2 MB of metadata before its audio", [&]
            {
                const auto f = tmp.file ("meta.wav");
                EXPECT_TRUE (shell ("ffmpeg -nostdin -v error -y -i " + q (src) + " -i " + q (metaFile)
                                    + " -map_metadata 1 -c copy " + q (f)));
                EXPECT_GT (f.getSize(), 2000000);
                return f;
            }, true, true },
        { "wav written to a pipe by ffmpeg", [&]
            {
                const auto f = tmp.file ("ffpipe.wav");
                // Writing to stdout leaves ffmpeg no way to seek back and fill in the header
                // sizes, and cat only stores the stream.
                EXPECT_TRUE (shell ("ffmpeg -nostdin -v error -i " + q (src) + " -f wav - | cat > " + q (f)));
                return f;
            }, true, false },
        { "wav written to a pipe by sox", [&]
            {
                const auto f = tmp.file ("soxpipe.wav");
                // The first sox strips the WAV down to raw samples, and the second wraps them in a
                // WAV header written to a pipe.
                EXPECT_TRUE (shell ("sox " + q (src) + " -t raw - | sox -t raw -r 44100 -e signed -b 16 -c 2 - -t wav - | cat > " + q (f)));
                return f;
            }, true, false },
        { "wav with sizes left at 0", [&] { return write ("zero.wav", zeroSizes); }, true, false },
        { "flac with a damaged frame", [&] { return write ("damaged.flac", damagedFlac); }, true, true, 26000 },
        { "flac with a tag after the stream", [&] { return write ("tagged.flac", joined ({ flacBytes, id3v1() })); }, true, true },
    };

    SampleStore store;
    for (const auto& fixture : fixtures)
    {
        SCOPED_TRACE (fixture.what);
        // make runs the fixture's commands here, inside the trace, so a failed shell step is
        // reported against its own fixture.
        const auto file = fixture.make();
        const auto s = store.load (file, 44100.0);
        ASSERT_NE (s, nullptr);
        EXPECT_EQ (s->getNumChannels(), 2);
        if (fixture.exactLength)
            EXPECT_EQ (s->getNumSamples(), 44100);
        else
            EXPECT_NEAR (s->getNumSamples(), 44100, 4096);   // encoder padding
        // Each window is 16000 frames starting at measureAt: 8000 to 24000 by default, and 26000
        // to 42000 for the damaged FLAC so that it lies past the flipped bytes.
        EXPECT_NEAR (measureFrequency (s->buffer.getReadPointer (0, fixture.measureAt), 16000, 44100.0), 440.0, 2.0);

        if (fixture.cutIsDetectable)
        {
            // Cut inside the audio, which also takes any tag at the end.
            juce::MemoryBlock data;
            ASSERT_TRUE (file.loadFileAsData (data));
            // Keeps 60% of the file plus one byte; a 1000-byte file would keep 601. That cut falls
            // well inside the audio, so any trailing tag is lost too.
            data.setSize (data.getSize() * 6 / 10 + 1);
            const auto cut = write (juce::String ("cut_") + file.getFileName(), data);
            EXPECT_EQ (store.load (cut, 44100.0), nullptr);
        }
    }
}

namespace
{
    // A 16-bit mono WAV whose header declares `declaredRate`, the way a damaged
    // or hostile file can: JUCE writes a normal file, the rate fields are patched.
    juce::File wavDeclaringRate (TempDir& tmp, const juce::String& name, int frames, juce::uint32 declaredRate)
    {
        const auto f = tmp.file (name);
        // Writes a valid 44.1 kHz file first; only the two rate fields change afterwards.
        if (! writeWav (f, sine (1, frames, 440.0, 44100.0), 44100.0))
            return {};

        juce::MemoryBlock bytes;
        f.loadFileAsData (bytes);
        auto* data = static_cast<char*> (bytes.getData());
        const char* tag = "fmt ";
        // If the fmt chunk id is absent, search returns the end, at equals the size, and the
        // bounds check below returns an empty File.
        const auto* fmt = std::search (data, data + bytes.getSize(), tag, tag + 4);
        const auto at = (size_t) (fmt - data);
        if (at + 20 > bytes.getSize())
            return {};
        // The fields are little-endian on disk, with the sample rate 12 bytes past the chunk id
        // and the byte rate at 16. For 16-bit mono, the byte rate is twice the rate.
        const juce::uint32 rate = juce::ByteOrder::swapIfBigEndian (declaredRate);
        const juce::uint32 byteRate = juce::ByteOrder::swapIfBigEndian (declaredRate * 2u);
        std::memcpy (data + at + 12, &rate, 4);
        std::memcpy (data + at + 16, &byteRate, 4);
        f.replaceWithData (bytes.getData(), bytes.getSize());
        return f;
    }
}

TEST (SampleStore, RefusesDeclaredRatesOutsideTheAudioRangeWithItsReason)
{
    TempDir tmp;
    SampleStore store;

    struct Case { juce::uint32 rate; bool accepted; };
    // Accepted rates run from 8000 to 768000 inclusive, and one hertz past either end is refused.
    const Case cases[] = {
        { 1, false },          // 2 000 frames would become 88 million at 44.1 kHz
        { 7999, false },
        { 8000, true },
        { 768000, true },
        { 768001, false },
        { 4000000, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        const auto f = wavDeclaringRate (tmp, "rate" + juce::String ((int) c.rate) + ".wav", 2000, c.rate);
        ASSERT_TRUE (f.existsAsFile());
        const auto s = store.load (f, 44100.0);
        EXPECT_EQ (s != nullptr, c.accepted);

        if (c.accepted)
        {
            ASSERT_NE (s, nullptr);
            // An accepted rate converts the 2000 frames to 44.1 kHz. At 8000 Hz that gives 2000 ×
            // 44100 / 8000 = 11025 frames.
            EXPECT_EQ (s->getNumSamples(), (int) std::ceil (2000.0 * 44100.0 / c.rate));
            EXPECT_TRUE (store.getLastError().isEmpty());
        }
        else
        {
            // A refused file leaves its reason in getLastError, which is checked by the words it
            // contains.
            EXPECT_TRUE (store.getLastError().contains ("sample rate")) << store.getLastError();
        }
    }

    // The converted length is computed in 64 bits: a length past the int range
    // gives nothing rather than a wrapped, tiny or negative one.
    const auto huge = SampleStore::convertRate (sine (1, 100000, 440.0, 44100.0), 1.0, 44100.0);
    // 100000 frames at 1 Hz would become 4.41 billion frames at 44.1 kHz, which is beyond the int
    // range.
    EXPECT_EQ (huge.getNumSamples(), 0);
}

TEST (SampleStore, RefusesSamplesLongerThanTheCapBeforeDecodingThem)
{
    TempDir tmp;
    SampleStore store;

    // Silence compresses to almost nothing: a small FLAC can declare 20 minutes.
    auto writeFlac = [&] (const juce::String& name, double seconds)
    {
        const auto f = tmp.file (name);
        juce::FlacAudioFormat flac;
        std::unique_ptr<juce::FileOutputStream> out (f.createOutputStream());
        std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (out.get(), 8000.0, 1, 16, {}, 0));
        if (writer == nullptr)
            return juce::File();
        // createWriterFor takes over the stream only on success, so release hands it to the
        // writer. On failure, the unique_ptr still owns the stream and deletes it.
        out.release();
        juce::AudioBuffer<float> block (1, 8000);
        block.clear();
        // Writes whole one-second blocks of silence, so any fractional part of seconds is dropped.
        for (int i = 0; i < (int) seconds; ++i)
            writer->writeFromAudioSampleBuffer (block, 0, 8000);
        return f;
    };

    // Makes a file at the cap itself and one a second past it. Both files stay small because
    // silence compresses.
    const auto longest = writeFlac ("twenty.flac", SampleStore::maxSampleSeconds);
    const auto tooLong = writeFlac ("twentyone.flac", SampleStore::maxSampleSeconds + 1.0);
    ASSERT_TRUE (longest.existsAsFile() && tooLong.existsAsFile());

    // Loading at 8000 Hz, the file's own rate, means no conversion changes the length.
    EXPECT_EQ (store.load (tooLong, 8000.0), nullptr);
    EXPECT_TRUE (store.getLastError().contains ("longer than 20 minutes")) << store.getLastError();

    const auto s = store.load (longest, 8000.0);
    ASSERT_NE (s, nullptr);
    EXPECT_EQ (s->getNumSamples(), (int) (SampleStore::maxSampleSeconds * 8000.0));
}

TEST (SampleStore, OneFileListedManyTimesIsDecodedOnceAndShared)
{
    TempDir tmp;
    SampleStore store;
    const auto f = tmp.file ("loop.wav");
    ASSERT_TRUE (writeWav (f, sine (2, 48000, 440.0, 48000.0), 48000.0));
    const auto other = tmp.file ("other.wav");
    ASSERT_TRUE (writeWav (other, sine (2, 4800, 440.0, 48000.0), 48000.0));

    std::vector<LoadedSample::Ptr> loaded;
    // 300 loads of one file, of which only the first should decode.
    for (int i = 0; i < 300; ++i)
        loaded.push_back (store.load (f, 44100.0));

    const float* audio = loaded.front()->buffer.getReadPointer (0);
    std::set<int> ids;
    for (const auto& s : loaded)
    {
        ASSERT_NE (s, nullptr);
        ids.insert (s->id);
        EXPECT_EQ (s->buffer.getReadPointer (0), audio);     // the same memory, not a copy
        EXPECT_EQ (s->getNumSamples(), 44100);
        // The peak overview is shared as well and equals the first sample's.
        EXPECT_EQ (s->peakMax, loaded.front()->peakMax);
        EXPECT_EQ (s->path, f.getFullPathName());
    }
    EXPECT_EQ (ids.size(), loaded.size());                   // every entry still has its own id

    // Another file, or the same one at another rate, is its own audio.
    EXPECT_NE (store.load (other, 44100.0)->buffer.getReadPointer (0), audio);
    // A different target rate is a separate decode, even for the same file.
    EXPECT_NE (store.load (f, 48000.0)->buffer.getReadPointer (0), audio);

    // Sharers keep the audio alive when the first holder and the store let go.
    auto last = loaded.back();
    // With every other holder gone and the store cleared, only last holds the audio, and it must
    // still read as the tone.
    loaded.clear();
    store.clear();
    // Frame 5 of a 440 Hz tone at 44.1 kHz, with amplitude 0.5.
    EXPECT_NEAR (last->buffer.getSample (0, 5), 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * 5 / 44100.0), 5.0e-3f);

    // A file changed on disk since is decoded afresh.
    const auto first = store.load (f, 44100.0);
    // Waits over a second so the rewrite gets a later modification time, even where timestamps
    // have one-second resolution.
    juce::Thread::sleep (1100);
    ASSERT_TRUE (writeWav (f, sine (2, 9600, 440.0, 48000.0), 48000.0));
    const auto changed = store.load (f, 44100.0);
    ASSERT_NE (changed, nullptr);
    // 9600 frames at 48 kHz convert to 9600 × 44100 / 48000 = 8820.
    EXPECT_EQ (changed->getNumSamples(), 8820);
    // The earlier sample keeps its own audio after the file changes.
    EXPECT_EQ (first->getNumSamples(), 44100);
}

TEST (SampleStore, FfmpegDecodesIntoAPrivateFolderOfItsOwn)
{
    // A stand-in ffmpeg on PATH reports where it was asked to write and how
    // that folder is protected, then writes a real WAV there.
    TempDir tmp;
    const auto fixture = tmp.file ("fixture.wav");
    ASSERT_TRUE (writeWav (fixture, sine (2, 4410, 440.0, 44100.0), 44100.0));
    const auto report = tmp.file ("report.txt");
    const auto bin = tmp.file ("bin");
    ASSERT_TRUE (bin.createDirectory());
    const auto fake = bin.getChildFile ("ffmpeg");
    // The script takes its last argument as the output path. It writes four lines to the report:
    // that path, the octal mode of its folder, all of its arguments and its working directory. It
    // then copies the fixture WAV to the output path.
    fake.replaceWithText ("#!/bin/sh\n"
                          "for a; do out=\"$a\"; done\n"
                          "dir=$(dirname \"$out\")\n"
                          "{ echo \"$out\"; stat -c %a \"$dir\"; echo \"$*\"; pwd; } > '" + report.getFullPathName() + "'\n"
                          "cp '" + fixture.getFullPathName() + "' \"$out\"\n", false, false, "\n");
    ASSERT_TRUE (fake.setExecutePermission (true));

    // The real ffmpeg is still first on PATH at this point, and it is needed to make the m4a
    // input.
    if (! haveTool ("ffmpeg"))
        TESSIK_SKIP_MISSING ("ffmpeg");
    const auto input = tmp.file ("song.m4a");
    ASSERT_TRUE (runTool ({ "ffmpeg", "-nostdin", "-v", "error", "-y", "-i", fixture.getFullPathName(), input.getFullPathName() }));

    const auto oldPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
    ::setenv ("PATH", (bin.getFullPathName() + ":" + oldPath).toRawUTF8(), 1);
    SampleStore store;
    juce::AudioBuffer<float> out;
    double rate = 0.0;
    // decodeFile runs with the script first on PATH. PATH is restored straight after, before any
    // assertion can end the test.
    const bool decoded = store.decodeFile (input, out, rate);
    ::setenv ("PATH", oldPath.toRawUTF8(), 1);

    juce::StringArray lines;
    lines.addLines (report.loadFileAsString());
    // Fewer than four lines means the script did not run to the end, so the report is printed with
    // the failure.
    ASSERT_GE (lines.size(), 4) << report.loadFileAsString();
    const juce::File written (lines[0]);
    const auto folder = written.getParentDirectory();

    EXPECT_TRUE (decoded);
    // The 4410 frames are the fixture's, copied in by the script, so decodeFile read the file the
    // script wrote.
    EXPECT_EQ (out.getNumSamples(), 4410);
    EXPECT_NE (folder, juce::File::getSpecialLocation (juce::File::tempDirectory));   // never the shared folder itself
    // Mode 700 means only the owner may read, write or enter the folder.
    EXPECT_EQ (lines[1].trim(), "700");
    EXPECT_FALSE (lines[2].contains (" -y "));                                       // never told to overwrite
    EXPECT_EQ (juce::File (lines[3].trim()), folder);                                // nor run in the caller's folder
    EXPECT_FALSE (folder.exists());                                                  // gone once the call ends
}
