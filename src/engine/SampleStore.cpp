#include "engine/SampleStore.h"
#include "engine/AudioFileCheck.h"
#include "engine/Resampler.h"
#include "base/ExternalProcess.h"
#include <cmath>
#include <unistd.h>

namespace
{
    constexpr int ffmpegTimeoutMs = 120000;
    const char* const tempDecodePrefix = ".tessik_decode_";
}

SampleStore::SampleStore()
{
    formatManager.registerBasicFormats();
}

bool SampleStore::needsExternalDecoder (const juce::File& file)
{
    const auto ext = file.getFileExtension().toLowerCase();
    return ext == ".m4a" || ext == ".mp4" || ext == ".aac";
}

namespace
{
    juce::String predecodedKey (const juce::File& file, double targetRate)
    {
        return file.getFullPathName() + "|" + juce::String (file.getSize())
             + "|" + juce::String (file.getLastModificationTime().toMilliseconds())
             + "|" + juce::String (juce::roundToInt (targetRate));
    }
}

void SampleStore::addPredecoded (const juce::File& file, double targetRate, LoadedSample::Ptr sample)
{
    if (sample != nullptr)
        predecoded[predecodedKey (file, targetRate)] = sample;
}

void SampleStore::clearPredecoded()
{
    predecoded.clear();
}

LoadedSample::Ptr SampleStore::load (const juce::File& file, double targetRate)
{
    if (auto it = predecoded.find (predecodedKey (file, targetRate)); it != predecoded.end())
    {
        // Not handed out before: the id is this store's to give.
        LoadedSample::Ptr sample = it->second;
        predecoded.erase (it);
        sample->id = nextId++;
        samples[sample->id] = sample;
        return sample;
    }

    juce::AudioBuffer<float> decoded;
    double fileRate = 0.0;
    if (! decodeFile (file, decoded, fileRate))
        return nullptr;

    const double sourceRate = fileRate > 0.0 ? fileRate : targetRate;

    LoadedSample::Ptr sample = new LoadedSample();
    sample->id = nextId++;
    sample->name = file.getFileNameWithoutExtension();
    sample->path = file.getFullPathName();
    sample->sampleRate = targetRate;

    if (std::abs (sourceRate - targetRate) < 1.0)
        sample->buffer = std::move (decoded);
    else
        sample->buffer = convertRate (decoded, sourceRate, targetRate);

    sample->buildPeaks();
    samples[sample->id] = sample;
    return sample;
}

LoadedSample::Ptr SampleStore::get (int id) const
{
    const auto it = samples.find (id);
    return it != samples.end() ? it->second : nullptr;
}

LoadedSample::Ptr SampleStore::addSynth (const juce::String& name, juce::AudioBuffer<float> buffer, double sampleRate)
{
    LoadedSample::Ptr sample = new LoadedSample();
    sample->id = nextId++;
    sample->name = name;
    sample->sampleRate = sampleRate;
    sample->buffer = std::move (buffer);
    sample->buildPeaks();
    samples[sample->id] = sample;
    return sample;
}

void SampleStore::clear()
{
    samples.clear();
}

juce::AudioBuffer<float> SampleStore::convertRate (const juce::AudioBuffer<float>& in, double sourceRate, double targetRate)
{
    if (sourceRate <= 0.0 || targetRate <= 0.0)
        return in;

    const double ratio = sourceRate / targetRate;
    const int outLen = (int) std::ceil (in.getNumSamples() / ratio);
    return Resampler::lagrange (in, outLen, ratio);
}

bool SampleStore::decodeFile (const juce::File& file, juce::AudioBuffer<float>& out, double& fileRate)
{
    if (! file.existsAsFile() || file.getSize() <= 0)
        return false;

    if (needsExternalDecoder (file))
        return AudioFileCheck::mp4BoxesFit (file) && decodeWithFfmpeg (file, out, fileRate);

    // A WAV written to a pipe has placeholder sizes in its header; read it with
    // the sizes its length gives (its end cannot be checked: there is nothing to
    // check it against).
    if (auto streamed = AudioFileCheck::openStreamedWav (file))
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (streamed.release(), true));
        return reader != nullptr && decodeWithReader (*reader, out, fileRate);
    }

    std::unique_ptr<juce::AudioFormatReader> reader (formatManager.createReaderFor (file));
    if (reader == nullptr)
        return false;

    // The framework's readers fill missing audio with silence; a cut-off or
    // damaged file is refused here instead of loading as a quietly shorter sound.
    if (! AudioFileCheck::looksComplete (file, *reader))
        return false;

    return decodeWithReader (*reader, out, fileRate);
}

bool SampleStore::decodeWithReader (juce::AudioFormatReader& reader, juce::AudioBuffer<float>& out, double& fileRate)
{
    const int channels = juce::jmax (1, (int) reader.numChannels);
    const juce::int64 length = reader.lengthInSamples;
    if (length <= 0 || length > std::numeric_limits<int>::max())
        return false;

    out.setSize (channels, (int) length);
    out.clear();
    if (! reader.read (&out, 0, (int) length, 0, true, true))
        return false;

    fileRate = reader.sampleRate;
    return true;
}

bool SampleStore::decodeWithFfmpeg (const juce::File& file, juce::AudioBuffer<float>& out, double& fileRate)
{
    // Private temporary file (named with the process id, so each process can
    // tell its own apart), removed when this scope ends whatever happens.
    struct RemoveOnExit
    {
        juce::File file;
        ~RemoveOnExit() { file.deleteFile(); }
    };
    const RemoveOnExit temp { juce::File::getSpecialLocation (juce::File::tempDirectory)
                                  .getNonexistentChildFile (tempDecodePrefix + juce::String ((int) ::getpid()) + "_"
                                                                + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()),
                                                            ".wav", false) };
    const juce::File wav = temp.file;

    // ffmpeg runs in a process group of its own without the assistant's key;
    // past the time limit the group is stopped (the temporary file still goes).
    ExternalProcess::Options options;
    options.arguments = { "ffmpeg", "-nostdin", "-v", "error", "-y", "-i", file.getFullPathName(),
                          "-vn", "-f", "wav", "-acodec", "pcm_f32le", wav.getFullPathName() };
    options.mergeErrors = true;
    options.removedVariables = ExternalProcess::secretVariables();

    ExternalProcess process;
    if (! process.start (options))
        return false;

    // With -v error, anything printed is a decoding error: treat the file as damaged.
    juce::MemoryOutputStream messages;
    const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) ffmpegTimeoutMs;
    char chunk[1024];

    for (;;)
    {
        const auto now = juce::Time::getMillisecondCounter();
        if (now >= until)
            break;

        const int numRead = process.read (chunk, (int) sizeof (chunk), (int) juce::jmin<juce::uint32> (200, until - now));
        if (numRead < 0)
            break;
        messages.write (chunk, (size_t) numRead);
    }

    const auto leftMs = (int) (until - juce::jmin (until, juce::Time::getMillisecondCounter()));
    if (! process.waitForExit (leftMs))
    {
        process.stop (500);
        return false;
    }

    bool ok = process.succeeded() && messages.toString().trim().isEmpty() && wav.existsAsFile();
    if (ok)
    {
        std::unique_ptr<juce::AudioFormatReader> reader (formatManager.createReaderFor (wav));
        ok = reader != nullptr && decodeWithReader (*reader, out, fileRate);
    }

    return ok;
}
