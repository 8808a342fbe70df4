#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

// Audio helpers shared by the test suites: tiny WAV files written in code and
// exact buffer comparison.
namespace TestAudio
{
    // Replaces file with a WAV of the buffer (as many channels as it has).
    inline bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double rate, int bits = 16)
    {
        file.deleteFile();
        std::unique_ptr<juce::OutputStream> out (file.createOutputStream());
        if (out == nullptr)
            return false;

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (out.get(), rate, (unsigned int) buffer.getNumChannels(), bits, {}, 0));
        if (writer == nullptr)
            return false;
        out.release();   // the writer owns it now
        return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    }

    // Same shape and bit-identical samples.
    inline bool sameAudio (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        if (a.getNumSamples() != b.getNumSamples() || a.getNumChannels() != b.getNumChannels())
            return false;
        for (int ch = 0; ch < a.getNumChannels(); ++ch)
            for (int i = 0; i < a.getNumSamples(); ++i)
                if (a.getSample (ch, i) != b.getSample (ch, i))
                    return false;
        return true;
    }
} // namespace TestAudio
