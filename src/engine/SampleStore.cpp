#include "engine/SampleStore.h"
#include "engine/AudioFileCheck.h"
#include "engine/Resampler.h"
#include "base/ExternalProcess.h"
#include <cmath>
#include <unistd.h>

namespace
{
    constexpr int ffmpegTimeoutMs = 120000;
    const juce::String tempDecodePrefix { "tessik-decode-" };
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
    lastError = {};
    const auto key = predecodedKey (file, targetRate);

    if (auto it = predecoded.find (key); it != predecoded.end())
    {
        // Not handed out before: the id is this store's to give.
        LoadedSample::Ptr sample = it->second;
        predecoded.erase (it);
        sample->id = nextId++;
        samples[sample->id] = sample;
        decodedFiles[key] = sample;
        return sample;
    }

    // A project may list one file many times: each entry gets an id of its
    // own, but the audio is decoded and held once.
    if (auto it = decodedFiles.find (key); it != decodedFiles.end())
    {
        const auto& source = it->second;
        auto owner = source->sharedAudio != nullptr ? source->sharedAudio : source;

        LoadedSample::Ptr sample = new LoadedSample();
        sample->id = nextId++;
        sample->name = source->name;
        sample->path = source->path;
        sample->sampleRate = source->sampleRate;
        sample->buffer = juce::AudioBuffer<float> (const_cast<float* const*> (owner->buffer.getArrayOfReadPointers()),
                                                   owner->buffer.getNumChannels(), owner->buffer.getNumSamples());
        sample->peakMin = source->peakMin;
        sample->peakMax = source->peakMax;
        sample->sharedAudio = owner;
        samples[sample->id] = sample;
        return sample;
    }

    LoadedSample::Ptr sample;

    try
    {
        sample = decodeNew (file, targetRate);
    }
    catch (const std::bad_alloc&)
    {
        sample = nullptr;
        fail ("not enough memory to hold it");
    }

    if (sample == nullptr)
        return nullptr;

    sample->id = nextId++;
    samples[sample->id] = sample;
    decodedFiles[key] = sample;
    return sample;
}

LoadedSample::Ptr SampleStore::decodeNew (const juce::File& file, double targetRate)
{
    juce::AudioBuffer<float> decoded;
    double fileRate = 0.0;
    if (! decodeFile (file, decoded, fileRate))
        return nullptr;

    const double sourceRate = fileRate > 0.0 ? fileRate : targetRate;

    LoadedSample::Ptr sample = new LoadedSample();
    sample->name = file.getFileNameWithoutExtension();
    sample->path = file.getFullPathName();
    sample->sampleRate = targetRate;

    if (std::abs (sourceRate - targetRate) < 1.0)
        sample->buffer = std::move (decoded);
    else
        sample->buffer = convertRate (decoded, sourceRate, targetRate);

    if (sample->buffer.getNumSamples() <= 0)
    {
        fail ("it holds no audio at " + juce::String (juce::roundToInt (targetRate)) + " Hz");
        return nullptr;
    }

    sample->buildPeaks();
    return sample;
}

bool SampleStore::fail (const juce::String& reason)
{
    lastError = reason;
    return false;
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
    decodedFiles.clear();
}

juce::AudioBuffer<float> SampleStore::convertRate (const juce::AudioBuffer<float>& in, double sourceRate, double targetRate)
{
    if (sourceRate <= 0.0 || targetRate <= 0.0)
        return in;

    // In 64 bits: a low declared rate makes the converted length explode.
    const double ratio = sourceRate / targetRate;
    const double outLen = std::ceil ((double) in.getNumSamples() / ratio);
    if (! std::isfinite (outLen) || outLen > (double) std::numeric_limits<int>::max())
        return {};

    return Resampler::lagrange (in, (int) outLen, ratio);
}

bool SampleStore::decodeFile (const juce::File& file, juce::AudioBuffer<float>& out, double& fileRate)
{
    lastError = {};

    if (! file.existsAsFile() || file.getSize() <= 0)
        return fail ("the file is missing or empty");

    if (needsExternalDecoder (file))
    {
        if (! AudioFileCheck::mp4BoxesFit (file))
            return fail ("the file is damaged");

        return decodeWithFfmpeg (file, out, fileRate) || fail (lastError.isNotEmpty() ? lastError : "ffmpeg could not decode it");
    }

    // A WAV written to a pipe has placeholder sizes in its header; read it with
    // the sizes its length gives (its end cannot be checked: there is nothing to
    // check it against).
    if (auto streamed = AudioFileCheck::openStreamedWav (file))
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (streamed.release(), true));
        return reader != nullptr ? decodeWithReader (*reader, out, fileRate) : fail ("not a readable audio file");
    }

    std::unique_ptr<juce::AudioFormatReader> reader (formatManager.createReaderFor (file));
    if (reader == nullptr)
        return fail ("not a readable audio file");

    // The framework's readers fill missing audio with silence; a cut-off or
    // damaged file is refused here instead of loading as a quietly shorter sound.
    if (! AudioFileCheck::looksComplete (file, *reader))
        return fail ("the file is cut off or damaged");

    return decodeWithReader (*reader, out, fileRate);
}

bool SampleStore::decodeWithReader (juce::AudioFormatReader& reader, juce::AudioBuffer<float>& out, double& fileRate)
{
    // Everything the header declares is checked before any audio is allocated.
    const double rate = reader.sampleRate;
    if (! (rate >= minFileRate && rate <= maxFileRate))
        return fail ("its sample rate of " + juce::String (rate, 0) + " Hz is outside 8 kHz to 768 kHz");

    if (reader.numChannels > (unsigned int) maxFileChannels)
        return fail ("it declares " + juce::String ((int) reader.numChannels) + " channels (at most "
                     + juce::String (maxFileChannels) + " are read)");

    const int channels = juce::jmax (1, (int) reader.numChannels);
    const juce::int64 length = reader.lengthInSamples;
    if (length <= 0)
        return fail ("it holds no audio");

    if ((double) length / rate > maxSampleSeconds)
        return fail ("it is longer than " + juce::String (juce::roundToInt (maxSampleSeconds / 60.0)) + " minutes");

    out.setSize (channels, (int) length);
    out.clear();
    if (! reader.read (&out, 0, (int) length, 0, true, true))
        return fail ("its audio cannot be read");

    fileRate = reader.sampleRate;
    return true;
}

bool SampleStore::decodeWithFfmpeg (const juce::File& file, juce::AudioBuffer<float>& out, double& fileRate)
{
    // A fresh folder only this user can enter (mkdtemp: created exclusively,
    // mode 0700), removed with what is in it when this scope ends whatever
    // happens: nobody can plant a link where ffmpeg writes, or read the audio.
    struct PrivateFolder
    {
        juce::File folder;
        ~PrivateFolder() { if (folder != juce::File()) folder.deleteRecursively(); }
    };

    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile (tempDecodePrefix + juce::String ((int) ::getpid()) + "-XXXXXX").getFullPathName().toStdString();
    if (::mkdtemp (pattern.data()) == nullptr)
        return fail ("no private temporary folder for ffmpeg");

    const PrivateFolder temp { juce::File (juce::String (pattern)) };
    const juce::File wav = temp.folder.getChildFile ("decoded.wav");

    // ffmpeg runs in a process group of its own without the assistant's key;
    // past the time limit the group is stopped (the temporary file still goes).
    ExternalProcess::Options options;
    // "-n": never write over anything; "-t": a hostile file cannot make ffmpeg
    // write more than one second past the longest sample accepted.
    options.arguments = { "ffmpeg", "-nostdin", "-v", "error", "-n", "-i", file.getFullPathName(),
                          "-vn", "-t", juce::String (maxSampleSeconds + 1.0, 0), "-f", "wav", "-acodec", "pcm_f32le",
                          wav.getFullPathName() };
    options.workingDirectory = temp.folder;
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
