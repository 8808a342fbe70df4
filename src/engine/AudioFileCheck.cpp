/*
 * Decides whether an audio file that a reader has opened is whole, by choosing a structural check
 * from the reader's format name: chunk sizes and PCM payload for WAV/AIFF, a full decode that
 * counts samples for FLAC, the last page in the file's tail for Ogg, and frame chaining between
 * leading and trailing tags for MP3. The RIFF/FORM chunk walk in findAudioChunk serves both the
 * size check and openStreamedWav, which wraps a WAV with placeholder sizes in a stream that
 * rewrites its two size fields on every read. mp4BoxesFit is a separate entry point that
 * looksComplete does not call. Any format name it does not match counts as complete.
 */
#include "engine/AudioFileCheck.h"
#include <FLAC/stream_decoder.h>
#include <cstring>
#include <vector>

namespace
{
    // Size of the RIFF/FORM header (id, size, form type), the only header space pcmFits allows
    // for.
    constexpr int minWavHeader = 12;
    // Because no page is longer than this, the tail of a longer file always holds the whole last
    // page, header included.
    constexpr juce::int64 oggTailBytes = 70000;   // a page is at most 65307 bytes

    // Leaves the last `bytes` bytes in out, or the whole file when it is shorter; false when the
    // file cannot be opened or the read comes up short. Example: a 100000-byte file with bytes
    // 70000 starts at 30000 and fills 70000 bytes.
    bool readTail (const juce::File& file, juce::int64 bytes, juce::MemoryBlock& out)
    {
        juce::FileInputStream in (file);
        if (! in.openedOk())
            return false;
        const auto size = in.getTotalLength();
        const auto start = juce::jmax ((juce::int64) 0, size - bytes);
        in.setPosition (start);
        out.setSize ((size_t) (size - start));
        return in.read (out.getData(), (int) out.getSize()) == (int) out.getSize();
    }

    // Shared by the three decoder callbacks through the client-data pointer: expected comes from
    // STREAMINFO (0 when the length is unknown), decoded sums frame block sizes, and error records
    // any reported error.
    struct FlacCount
    {
        juce::uint64 expected = 0;
        juce::uint64 decoded = 0;
        bool error = false;
    };

    FLAC__StreamDecoderWriteStatus flacWrite (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                              const FLAC__int32* const[], void* data)
    {
        // A block size is samples per channel, the same unit as total_samples, so the two can be
        // compared directly.
        static_cast<FlacCount*> (data)->decoded += frame->header.blocksize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    void flacMetadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* meta, void* data)
    {
        if (meta->type == FLAC__METADATA_TYPE_STREAMINFO)
            static_cast<FlacCount*> (data)->expected = meta->data.stream_info.total_samples;
    }

    void flacError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* data)
    {
        // Only recorded; decoding goes on, and flacComplete weighs the flag only when the expected
        // length is unknown.
        static_cast<FlacCount*> (data)->error = true;
    }
}

bool AudioFileCheck::looksComplete (const juce::File& file, const juce::AudioFormatReader& reader)
{
    const auto format = reader.getFormatName();
    const auto size = file.getSize();

    // WAV and AIFF must pass both the chunk walk and the payload check. Ogg reads only the tail,
    // while MP3 loads the whole file into memory.
    if (format.startsWithIgnoreCase ("WAV") || format.startsWithIgnoreCase ("AIFF"))
    {
        juce::FileInputStream in (file);
        return in.openedOk() && chunkedDataFits (in)
            && pcmFits (size, reader.lengthInSamples, (int) reader.numChannels, (int) reader.bitsPerSample);
    }

    if (format.startsWithIgnoreCase ("FLAC"))
        return flacComplete (file);

    if (format.startsWithIgnoreCase ("Ogg"))
    {
        juce::MemoryBlock tail;
        return readTail (file, oggTailBytes, tail) && oggComplete (tail, size);
    }

    if (format.startsWithIgnoreCase ("MP3"))
    {
        juce::MemoryBlock data;
        return file.loadFileAsData (data) && mp3Complete (data);
    }

    return true;
}

bool AudioFileCheck::pcmFits (juce::int64 fileSize, juce::int64 frames, int channels, int bitsPerSample)
{
    // Zero frames, channels or bit depth counts as incomplete, so a header that declares no audio
    // fails.
    if (frames <= 0 || channels <= 0 || bitsPerSample <= 0)
        return false;
    // Bytes per sample are rounded up. For 1000 frames of 24-bit stereo: 1000 * 2 * 3 = 6000
    // bytes, which must fit within fileSize - 12.
    const juce::int64 payload = frames * channels * ((bitsPerSample + 7) / 8);
    return payload <= fileSize - minWavHeader;
}

AudioFileCheck::AudioChunk AudioFileCheck::findAudioChunk (juce::InputStream& in)
{
    AudioChunk chunk;
    const juce::int64 fileSize = in.getTotalLength();
    char head[12] = {};
    // A stream shorter than 12 bytes, or one that starts with neither RIFF nor FORM, gives found
    // == false.
    if (! in.setPosition (0) || in.read (head, 12) != 12)
        return chunk;

    chunk.riff = std::memcmp (head, "RIFF", 4) == 0;
    if (! chunk.riff && std::memcmp (head, "FORM", 4) != 0)
        return chunk;

    // Chunk headers are read where they are, however far into the file metadata
    // (cover art, long comments) pushes the audio.
    const char* audioChunk = chunk.riff ? "data" : "SSND";
    // The walk starts after the 12-byte header. Each chunk has an 8-byte id and size, then a body
    // padded to even length: a 25-byte chunk at 12 moves pos to 12 + 8 + 25 + 1 = 46.
    juce::int64 pos = 12;
    // Ends with found == false once no whole chunk header fits.
    while (pos + 8 <= fileSize)
    {
        char id[4] = {};
        if (! in.setPosition (pos) || in.read (id, 4) != 4)
            break;
        // WAV sizes are little-endian and AIFF sizes big-endian. Taking them as unsigned keeps
        // sizes above 2 GB positive when they are added to pos.
        const auto chunkSize = (juce::uint32) (chunk.riff ? in.readInt() : in.readIntBigEndian());

        if (std::memcmp (id, audioChunk, 4) == 0)
        {
            chunk.found = true;
            chunk.sizeFieldAt = pos + 4;
            chunk.dataStart = pos + 8;
            // Stored unchecked; a placeholder size is still returned as found, so each caller
            // decides what it means.
            chunk.declaredSize = chunkSize;
            break;
        }
        pos += 8 + (juce::int64) chunkSize + (chunkSize & 1);
    }
    return chunk;
}

bool AudioFileCheck::chunkedDataFits (juce::InputStream& in)
{
    char head[4] = {};
    if (in.setPosition (0) && in.read (head, 4) == 4 && std::memcmp (head, "RF64", 4) == 0)
        return true;   // 64-bit sizes live in a ds64 chunk; left to the reader

    const auto chunk = findAudioChunk (in);
    // A size of 0xFFFFFFFF is refused. Otherwise the audio chunk must end at or before the end of
    // the stream, and chunks after it are allowed.
    return chunk.found && chunk.declaredSize != 0xffffffffu
        && chunk.dataStart + (juce::int64) chunk.declaredSize <= in.getTotalLength();
}

bool AudioFileCheck::isStreamingSize (juce::uint32 size) noexcept
{
    return size == 0 || size == 0xffffffffu || size == 0x7ffff000u;
}

namespace
{
    // A file read as it is, except for a few little-endian 32-bit fields.
    class PatchedInputStream : public juce::InputStream
    {
    public:
        // Takes ownership of the source. Each pair is a file position and the 32-bit value to show
        // there instead of the file's four bytes.
        PatchedInputStream (std::unique_ptr<juce::InputStream> in, std::vector<std::pair<juce::int64, juce::uint32>> fields)
            : source (std::move (in)), patches (std::move (fields)) {}

        // Length, position and seeking pass straight through, so only the content of the patched
        // bytes differs from the file.
        juce::int64 getTotalLength() override           { return source->getTotalLength(); }
        bool isExhausted() override                      { return source->isExhausted(); }
        juce::int64 getPosition() override               { return source->getPosition(); }
        bool setPosition (juce::int64 newPosition) override { return source->setPosition (newPosition); }

        // Patches whatever part of each field falls inside the bytes just read, so reads that
        // start or end inside a field still see the new value. Example: a field at 4 holding
        // 0x11223344, read as bytes 6..9, gets 0x22 at byte 6 and 0x11 at byte 7.
        int read (void* destBuffer, int maxBytesToRead) override
        {
            const auto start = source->getPosition();
            const int got = source->read (destBuffer, maxBytesToRead);
            auto* bytes = static_cast<juce::uint8*> (destBuffer);
            for (const auto& [at, value] : patches)
                for (int b = 0; b < 4; ++b)
                    if (at + b >= start && at + b < start + got)
                        bytes[at + b - start] = (juce::uint8) (value >> (8 * b));
            return got;
        }

    private:
        std::unique_ptr<juce::InputStream> source;
        std::vector<std::pair<juce::int64, juce::uint32>> patches;
    };
}

std::unique_ptr<juce::InputStream> AudioFileCheck::openStreamedWav (const juce::File& file)
{
    auto in = std::make_unique<juce::FileInputStream> (file);
    if (! in->openedOk())
        return {};

    const auto chunk = findAudioChunk (*in);
    // Null unless the file opens, is RIFF and has a data chunk whose size is a placeholder; AIFF
    // and WAVs with real sizes are left to the normal reader.
    if (! chunk.found || ! chunk.riff || ! isStreamingSize (chunk.declaredSize))
        return {};

    // Nothing follows the audio of a stream: it runs to the end of the file.
    const juce::int64 size = in->getTotalLength();
    // The upper bound keeps a patched size from ever being 0xFFFFFFFF, which chunkedDataFits
    // refuses.
    const auto clampTo32 = [] (juce::int64 v) { return (juce::uint32) juce::jlimit<juce::int64> (0, 0xfffffffe, v); };
    // Position 4 is the RIFF size: the file minus its 8-byte id and size. For a 1000-byte file
    // with audio from 44, that gives RIFF 992 and data 956.
    std::vector<std::pair<juce::int64, juce::uint32>> fields { { 4, clampTo32 (size - 8) },
                                                                { chunk.sizeFieldAt, clampTo32 (size - chunk.dataStart) } };
    // Rewinds, because findAudioChunk left the position inside the chunk walk.
    in->setPosition (0);
    return std::make_unique<PatchedInputStream> (std::move (in), std::move (fields));
}

bool AudioFileCheck::mp4BoxesFit (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return false;

    const juce::int64 size = in.getTotalLength();
    juce::int64 pos = 0;
    int boxes = 0;
    while (pos < size)
    {
        if (pos + 8 > size || ! in.setPosition (pos))
            return false;
        // The 32-bit size is read unsigned, and the type is read only to move past it.
        juce::int64 boxSize = (juce::uint32) in.readIntBigEndian();
        in.readIntBigEndian();   // box type
        // Size 1 means a 64-bit size follows the type.
        if (boxSize == 1)
        {
            if (pos + 16 > size)
                return false;
            boxSize = in.readInt64BigEndian();
        }
        else if (boxSize == 0)
        {
            boxSize = size - pos;   // runs to the end of the file
        }
        // A box smaller than an 8-byte header, or one running past the end, fails. An empty file
        // has no boxes and also fails.
        if (boxSize < 8 || pos + boxSize > size)
            return false;
        pos += boxSize;
        ++boxes;
    }
    return boxes > 0;
}

bool AudioFileCheck::flacComplete (const juce::File& file)
{
    FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
    if (decoder == nullptr)
        return false;

    FlacCount count;
    // The decoder opens the path itself and calls the three callbacks with &count as client data.
    bool ok = FLAC__stream_decoder_init_file (decoder, file.getFullPathName().toRawUTF8(),
                                              flacWrite, flacMetadata, flacError, &count)
              == FLAC__STREAM_DECODER_INIT_STATUS_OK;
    if (ok)
        ok = FLAC__stream_decoder_process_until_end_of_stream (decoder) != 0;

    // Finish comes before delete, whatever the outcome.
    FLAC__stream_decoder_finish (decoder);
    FLAC__stream_decoder_delete (decoder);

    // The decoder reports errors it recovers from (a damaged frame, a tag after
    // the stream); what counts is that every frame the header announces arrived.
    // A stream of unknown length (0 in its header) is judged by errors alone.
    if (! ok || count.decoded == 0)
        return false;
    // Example: a header announcing 441000 samples with 440000 decoded fails, and decoded samples
    // beyond the announced count still pass.
    return count.expected > 0 ? count.decoded >= count.expected : ! count.error;
}

bool AudioFileCheck::oggComplete (const juce::MemoryBlock& tail, juce::int64 fileSize)
{
    const auto* bytes = static_cast<const juce::uint8*> (tail.getData());
    const auto size = (juce::int64) tail.getSize();
    // Absolute file position of tail[0], so page ends can be compared with fileSize.
    const juce::int64 tailStart = fileSize - size;

    // The last page must be whole and carry the end-of-stream flag.
    for (juce::int64 i = size - 27; i >= 0; --i)
    {
        if (bytes[i] != 'O' || bytes[i + 1] != 'g' || bytes[i + 2] != 'g' || bytes[i + 3] != 'S')
            continue;

        // Byte 26 is the segment count, and the lacing values that follow add up to the body. For
        // lacing 255, 255, 10 the body is 520, so the page ends 27 + 3 + 520 = 550 bytes after i.
        const int segments = bytes[i + 26];
        // A segment table cut off by the end of the data means the file was truncated.
        if (i + 27 + segments > size)
            return false;

        juce::int64 body = 0;
        for (int s = 0; s < segments; ++s)
            body += bytes[i + 27 + s];

        const juce::int64 pageEnd = tailStart + i + 27 + segments + body;
        // Bit 0x04 of the header-type byte marks the end of the stream.
        const bool endOfStream = (bytes[i + 5] & 0x04) != 0;
        return endOfStream && pageEnd <= fileSize;
    }
    // Reached when the tail holds no "OggS" with room for a 27-byte header, including tails
    // shorter than 27 bytes.
    return false;
}

int AudioFileCheck::mpegFrameLength (const juce::uint8* h)
{
    // Reads only h[0..2]; these bits check the 11 sync bits.
    if (h[0] != 0xff || (h[1] & 0xe0) != 0xe0)
        return 0;

    const int version = (h[1] >> 3) & 3;       // 0: 2.5, 2: 2, 3: 1
    const int layer = (h[1] >> 1) & 3;         // 1: III, 2: II, 3: I
    const int bitrateIndex = (h[2] >> 4) & 15;
    const int rateIndex = (h[2] >> 2) & 3;
    const int padding = (h[2] >> 1) & 1;
    // Rejects reserved versions, layers and sample-rate indexes, and the free-format and invalid
    // bitrate indexes.
    if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return 0;

    static const int bitrates[2][3][15] = {
        { { 0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448 },      // MPEG1 layer I
          { 0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384 },         // layer II
          { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 } },        // layer III
        { { 0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256 },         // MPEG2/2.5 layer I
          { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 },              // layers II, III
          { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 } } };
    static const int rates[3] = { 44100, 48000, 32000 };

    const bool mpeg1 = version == 3;
    const int layerRow = 3 - layer;            // 0: I, 1: II, 2: III
    const int bitrate = bitrates[mpeg1 ? 0 : 1][layerRow][bitrateIndex] * 1000;
    // Rate index 0 gives 44100 for MPEG 1, 22050 for MPEG 2 and 11025 for MPEG 2.5.
    const int rate = rates[rateIndex] >> (version == 3 ? 0 : (version == 2 ? 1 : 2));

    if (layerRow == 0)
        return (12 * bitrate / rate + padding) * 4;
    if (layerRow == 2 && ! mpeg1)
        return 72 * bitrate / rate + padding;
    // Example: MPEG 1 layer III at 128 kbps and 44100 Hz without padding gives 144 * 128000 /
    // 44100 = 417 bytes after integer division.
    return 144 * bitrate / rate + padding;
}

juce::int64 AudioFileCheck::mp3TrailingTagBytes (const juce::uint8* bytes, juce::int64 size)
{
    const auto at = [bytes] (juce::int64 pos, const char* text)
    {
        // Refuses negative positions; the end >= checks below keep each match inside the buffer.
        return pos >= 0 && std::memcmp (bytes + pos, text, std::strlen (text)) == 0;
    };
    const auto littleEndian = [bytes] (juce::int64 pos)
    {
        return (juce::int64) juce::ByteOrder::littleEndianInt (bytes + pos);
    };

    juce::int64 end = size;
    // Peels one recognised tag at a time off the current end and returns the total peeled, so tags
    // stacked in any order come off.
    for (;;)
    {
        juce::int64 tag = 0;

        if (end >= 128 && at (end - 128, "TAG"))
        {
            tag = 128;                                                      // ID3v1
        }
        else if (end >= 32 && at (end - 32, "APETAGEX"))
        {
            // The APE footer keeps its flags at offset 20, where bit 31 means a 32-byte header
            // exists. The size at offset 12 covers the items and the footer only.
            const bool hasHeader = (littleEndian (end - 32 + 20) & 0x80000000) != 0;
            tag = littleEndian (end - 32 + 12) + (hasHeader ? 32 : 0);      // APE: size counts the footer
        }
        else if (end >= 15 && at (end - 9, "LYRICS200"))
        {
            // Six decimal digits before "LYRICS200" give the size without those 15 bytes:
            // "000120LYRICS200" peels 135. Non-digits leave tag at 0, which stops the peeling.
            const juce::String digits (reinterpret_cast<const char*> (bytes + end - 15), 6);
            if (digits.containsOnly ("0123456789"))
                tag = digits.getLargeIntValue() + 15;                       // Lyrics3 v2
        }
        else if (end >= 20 && at (end - 9, "LYRICSEND"))
        {
            // Searches back up to 5100 bytes before the LYRICSEND marker for LYRICSBEGIN. The tag
            // spans from there to end.
            for (juce::int64 p = end - 20; p >= juce::jmax ((juce::int64) 0, end - 5100 - 9); --p)
                if (at (p, "LYRICSBEGIN"))
                {
                    tag = end - p;                                          // Lyrics3 v1
                    break;
                }
        }
        else if (end >= 10 && at (end - 10, "3DI"))
        {
            // The footer's syncsafe size uses 7 bits per byte and excludes the 10-byte header and
            // footer. Bytes 00 00 02 01 give 2 * 128 + 1 = 257, plus 20 = 277.
            tag = (((juce::int64) bytes[end - 4] & 0x7f) << 21) | ((bytes[end - 3] & 0x7f) << 14)
                | ((bytes[end - 2] & 0x7f) << 7) | (bytes[end - 1] & 0x7f);
            tag += 20;                                                      // ID3v2 with a footer
        }

        // A zero size or one larger than what is left stops the peeling, so a bad size never moves
        // end below 0.
        if (tag <= 0 || tag > end)
            return size - end;
        end -= tag;
    }
}

bool AudioFileCheck::mp3Complete (const juce::MemoryBlock& data)
{
    const auto* bytes = static_cast<const juce::uint8*> (data.getData());
    const juce::int64 size = (juce::int64) data.getSize();
    juce::int64 pos = 0;

    // ID3v2 tags before the audio (there may be more than one).
    while (pos + 10 <= size && bytes[pos] == 'I' && bytes[pos + 1] == 'D' && bytes[pos + 2] == '3')
    {
        // Syncsafe size, as in the footer case. A 0x10 flag in byte 5 adds a 10-byte footer, so
        // size bytes 00 00 01 00 with that flag advance pos by 148.
        const juce::int64 tagSize = ((bytes[pos + 6] & 0x7f) << 21) | ((bytes[pos + 7] & 0x7f) << 14)
                                  | ((bytes[pos + 8] & 0x7f) << 7) | (bytes[pos + 9] & 0x7f);
        pos += 10 + tagSize + ((bytes[pos + 5] & 0x10) != 0 ? 10 : 0);
    }

    // The audio is taken to end where the trailing tags begin.
    const juce::int64 end = size - mp3TrailingTagBytes (bytes, size);

    // Where two frames follow each other (or one ends the audio), at or after from; -1 when nowhere.
    const auto nextFramePair = [bytes, end] (juce::int64 from)
    {
        for (juce::int64 q = from; q + 4 <= end; ++q)
        {
            const int length = mpegFrameLength (bytes + q);
            if (length <= 0 || q + length > end)
                continue;
            if (q + length == end || (q + length + 4 <= end && mpegFrameLength (bytes + q + length) > 0))
                return q;
        }
        return (juce::int64) -1;
    };

    // Frames must follow one another; the last one must be whole. Stray bytes
    // between frames are skipped, and stray bytes after the last one (padding,
    // an unknown tag) are left alone.
    int frames = 0;
    while (pos + 4 <= end)
    {
        const int length = mpegFrameLength (bytes + pos);
        if (length > 0)
        {
            // A frame that claims to run past end means the audio was cut off inside it.
            if (pos + length > end)
                return false;   // cut off inside its last frame
            pos += length;
            ++frames;
            continue;
        }

        // Searches from the next byte. -1 means nothing frame-like remains, so the rest counts as
        // trailing bytes.
        pos = nextFramePair (pos + 1);
        if (pos < 0)
            return frames > 0;
    }

    // Fewer than four bytes left: a frame header cut off after its sync byte is not stray bytes.
    if (pos < end && bytes[pos] == 0xff)
        return false;
    return frames > 0;
}
