#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <memory>

// Integrity checks that the framework's readers skip: they silently pad a cut-off
// file with silence. Each check reads only headers or page/frame structure, except
// FLAC, which is decoded once to count its frames. What real tools write is
// accepted: metadata before the audio however large, tags and stray bytes after
// the last MP3 frame, WAVs written to a pipe (no sizes in the header), FLACs
// whose decoder recovered from an error. Files that are cut off are refused.
class AudioFileCheck
{
public:
    // False when the file is recognisably truncated or damaged for its format.
    static bool looksComplete (const juce::File& file, const juce::AudioFormatReader& reader);

    // The PCM payload a header declares fits into the file.
    static bool pcmFits (juce::int64 fileSize, juce::int64 frames, int channels, int bitsPerSample);

    // Where the audio chunk of a RIFF (WAV) or FORM (AIFF) file sits, found by
    // walking the chunk headers from the start.
    struct AudioChunk
    {
        bool found = false;
        bool riff = false;               // little-endian WAV, else AIFF
        juce::int64 sizeFieldAt = 0;     // file position of the chunk's size field
        juce::int64 dataStart = 0;       // first byte of the audio
        juce::uint32 declaredSize = 0;
    };
    static AudioChunk findAudioChunk (juce::InputStream& in);

    // WAV and AIFF: the audio chunk named in the header ends inside the file.
    static bool chunkedDataFits (juce::InputStream& in);

    // Size values tools write into a WAV header when they cannot seek back to fill
    // it in (output to a pipe): 0, 0xFFFFFFFF (ffmpeg) and 0x7FFFF000 (sox).
    static bool isStreamingSize (juce::uint32 size) noexcept;

    // For a WAV written as a stream: the file as a stream whose RIFF and data sizes
    // say what the file holds (the audio runs to its end). Null for any other file.
    static std::unique_ptr<juce::InputStream> openStreamedWav (const juce::File& file);

    // MP4 / M4A: the top-level boxes tile the whole file.
    static bool mp4BoxesFit (const juce::File& file);
    static bool flacComplete (const juce::File& file);
    static bool oggComplete (const juce::MemoryBlock& tail, juce::int64 fileSize);
    static bool mp3Complete (const juce::MemoryBlock& data);

    // Bytes of tags (ID3v1, APE, Lyrics3, an ID3v2 footer tag) at the end of an MP3, however they are stacked.
    static juce::int64 mp3TrailingTagBytes (const juce::uint8* bytes, juce::int64 size);

    // Byte length of an MPEG audio frame starting with this header, or 0 if invalid.
    static int mpegFrameLength (const juce::uint8* header);
};
