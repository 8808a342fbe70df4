#include "engine/AudioFileCheck.h"
#include <FLAC/stream_decoder.h>
#include <cstring>

namespace
{
    constexpr int minWavHeader = 12;
    constexpr juce::int64 oggTailBytes = 70000;   // a page is at most 65307 bytes
    constexpr ssize_t headBytes = 1 << 20;     // metadata chunks before the audio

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

    struct FlacCount
    {
        juce::uint64 expected = 0;
        juce::uint64 decoded = 0;
        bool error = false;
    };

    FLAC__StreamDecoderWriteStatus flacWrite (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                              const FLAC__int32* const[], void* data)
    {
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
        static_cast<FlacCount*> (data)->error = true;
    }
}

bool AudioFileCheck::looksComplete (const juce::File& file, const juce::AudioFormatReader& reader)
{
    const auto format = reader.getFormatName();
    const auto size = file.getSize();

    if (format.startsWithIgnoreCase ("WAV") || format.startsWithIgnoreCase ("AIFF"))
    {
        juce::MemoryBlock head;
        juce::FileInputStream in (file);
        if (! in.openedOk())
            return false;
        in.readIntoMemoryBlock (head, headBytes);
        return chunkedDataFits (head, size)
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
    if (frames <= 0 || channels <= 0 || bitsPerSample <= 0)
        return false;
    const juce::int64 payload = frames * channels * ((bitsPerSample + 7) / 8);
    return payload <= fileSize - minWavHeader;
}

bool AudioFileCheck::chunkedDataFits (const juce::MemoryBlock& head, juce::int64 fileSize)
{
    const auto* b = static_cast<const juce::uint8*> (head.getData());
    const auto size = (juce::int64) head.getSize();
    if (size < 12)
        return false;

    const bool riff = std::memcmp (b, "RIFF", 4) == 0;
    const bool form = std::memcmp (b, "FORM", 4) == 0;
    if (std::memcmp (b, "RF64", 4) == 0)
        return true;   // 64-bit sizes live in a ds64 chunk; left to the reader
    if (! riff && ! form)
        return false;

    const char* audioChunk = riff ? "data" : "SSND";
    juce::int64 pos = 12;
    while (pos + 8 <= size)
    {
        const juce::uint32 chunkSize = riff ? (juce::uint32) juce::ByteOrder::littleEndianInt (b + pos + 4)
                                            : (juce::uint32) juce::ByteOrder::bigEndianInt (b + pos + 4);
        if (std::memcmp (b + pos, audioChunk, 4) == 0)
            return chunkSize != 0xffffffffu && pos + 8 + (juce::int64) chunkSize <= fileSize;
        pos += 8 + (juce::int64) chunkSize + (chunkSize & 1);
    }
    return false;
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
        juce::int64 boxSize = (juce::uint32) in.readIntBigEndian();
        in.readIntBigEndian();   // box type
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
    bool ok = FLAC__stream_decoder_init_file (decoder, file.getFullPathName().toRawUTF8(),
                                              flacWrite, flacMetadata, flacError, &count)
              == FLAC__STREAM_DECODER_INIT_STATUS_OK;
    if (ok)
        ok = FLAC__stream_decoder_process_until_end_of_stream (decoder) != 0;

    FLAC__stream_decoder_finish (decoder);
    FLAC__stream_decoder_delete (decoder);

    // A stream of unknown length (0 in its header) is judged by errors alone.
    return ok && ! count.error && count.decoded > 0
        && (count.expected == 0 || count.decoded >= count.expected);
}

bool AudioFileCheck::oggComplete (const juce::MemoryBlock& tail, juce::int64 fileSize)
{
    const auto* bytes = static_cast<const juce::uint8*> (tail.getData());
    const auto size = (juce::int64) tail.getSize();
    const juce::int64 tailStart = fileSize - size;

    // The last page must be whole and carry the end-of-stream flag.
    for (juce::int64 i = size - 27; i >= 0; --i)
    {
        if (bytes[i] != 'O' || bytes[i + 1] != 'g' || bytes[i + 2] != 'g' || bytes[i + 3] != 'S')
            continue;

        const int segments = bytes[i + 26];
        if (i + 27 + segments > size)
            return false;

        juce::int64 body = 0;
        for (int s = 0; s < segments; ++s)
            body += bytes[i + 27 + s];

        const juce::int64 pageEnd = tailStart + i + 27 + segments + body;
        const bool endOfStream = (bytes[i + 5] & 0x04) != 0;
        return endOfStream && pageEnd <= fileSize;
    }
    return false;
}

int AudioFileCheck::mpegFrameLength (const juce::uint8* h)
{
    if (h[0] != 0xff || (h[1] & 0xe0) != 0xe0)
        return 0;

    const int version = (h[1] >> 3) & 3;       // 0: 2.5, 2: 2, 3: 1
    const int layer = (h[1] >> 1) & 3;         // 1: III, 2: II, 3: I
    const int bitrateIndex = (h[2] >> 4) & 15;
    const int rateIndex = (h[2] >> 2) & 3;
    const int padding = (h[2] >> 1) & 1;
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
    const int rate = rates[rateIndex] >> (version == 3 ? 0 : (version == 2 ? 1 : 2));

    if (layerRow == 0)
        return (12 * bitrate / rate + padding) * 4;
    if (layerRow == 2 && ! mpeg1)
        return 72 * bitrate / rate + padding;
    return 144 * bitrate / rate + padding;
}

bool AudioFileCheck::mp3Complete (const juce::MemoryBlock& data)
{
    const auto* bytes = static_cast<const juce::uint8*> (data.getData());
    juce::int64 size = (juce::int64) data.getSize();
    juce::int64 pos = 0;

    if (size >= 10 && bytes[0] == 'I' && bytes[1] == 'D' && bytes[2] == '3')
    {
        const juce::int64 tagSize = ((bytes[6] & 0x7f) << 21) | ((bytes[7] & 0x7f) << 14)
                                  | ((bytes[8] & 0x7f) << 7) | (bytes[9] & 0x7f);
        pos = 10 + tagSize + ((bytes[5] & 0x10) != 0 ? 10 : 0);
    }

    if (size >= 128 && bytes[size - 128] == 'T' && bytes[size - 127] == 'A' && bytes[size - 126] == 'G')
        size -= 128;

    // Frames must follow one another up to the end; the last one must be whole.
    int frames = 0;
    while (pos + 4 <= size)
    {
        const int length = mpegFrameLength (bytes + pos);
        if (length <= 0)
            return false;
        if (pos + length > size)
            return false;
        pos += length;
        ++frames;
    }
    return frames > 0 && pos == size;
}
