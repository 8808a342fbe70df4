#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

// Integrity checks that the framework's readers skip: they silently pad a cut-off
// file with silence. Each check reads only headers or page/frame structure, except
// FLAC, which is decoded once to count its frames.
class AudioFileCheck
{
public:
    // False when the file is recognisably truncated or damaged for its format.
    static bool looksComplete (const juce::File& file, const juce::AudioFormatReader& reader);

    // The PCM payload a header declares fits into the file.
    static bool pcmFits (juce::int64 fileSize, juce::int64 frames, int channels, int bitsPerSample);
    // WAV (RIFF) and AIFF (FORM): the audio chunk named in the header ends inside the file.
    static bool chunkedDataFits (const juce::MemoryBlock& head, juce::int64 fileSize);
    // MP4 / M4A: the top-level boxes tile the whole file.
    static bool mp4BoxesFit (const juce::File& file);
    static bool flacComplete (const juce::File& file);
    static bool oggComplete (const juce::MemoryBlock& tail, juce::int64 fileSize);
    static bool mp3Complete (const juce::MemoryBlock& data);

    // Byte length of an MPEG audio frame starting with this header, or 0 if invalid.
    static int mpegFrameLength (const juce::uint8* header);
};
