#include "reference/Downloader.h"
#include "engine/BackgroundTask.h"
#include "app/Log.h"

#include <juce_events/juce_events.h>

namespace
{
    constexpr int readChunkBytes = 128;     // the pipe read blocks until the chunk is full, so keep it near one line
    constexpr int idleSleepMs = 60;
    constexpr int keptOutputChars = 256;
    constexpr int finishWaitMs = 5000;

    const char* const downloadTag = "[download]";
    constexpr int downloadTagLength = 10;

    bool isPlainNumber (const juce::String& text)
    {
        return text.isNotEmpty()
            && text.containsOnly ("0123456789.")
            && text.indexOfChar ('.') == text.lastIndexOfChar ('.');
    }

    // A download that never started reports no file (and leaves progress alone).
    void postNoFile (Downloader::DoneCallback onDone)
    {
        juce::MessageManager::callAsync ([onDone]
        {
            if (onDone)
                onDone (juce::File());
        });
    }

    void postFinish (Downloader::ProgressCallback onProgress, Downloader::DoneCallback onDone, juce::File result)
    {
        juce::MessageManager::callAsync ([onProgress, onDone, result]
        {
            if (onProgress)
                onProgress (-1.0, {});
            if (onDone)
                onDone (result);
        });
    }
}

//==============================================================================
juce::StringArray Downloader::toolFolders()
{
    return { "/opt/homebrew/bin", "/usr/local/bin", "/usr/bin" };
}

juce::String Downloader::findTool (const juce::String& name, const juce::StringArray& folders,
                                   const juce::String& searchPath)
{
    for (auto& folder : folders)
    {
        auto candidate = juce::File (folder).getChildFile (name);
        if (candidate.existsAsFile())
            return candidate.getFullPathName();
    }

    for (auto& folder : juce::StringArray::fromTokens (searchPath, ":", {}))
    {
        if (! juce::File::isAbsolutePath (folder))
            continue;   // a relative entry would depend on the current directory

        auto candidate = juce::File (folder).getChildFile (name);
        if (candidate.existsAsFile())
            return candidate.getFullPathName();
    }

    return {};
}

juce::String Downloader::findYtDlp()
{
    return findTool ("yt-dlp", toolFolders(), juce::SystemStats::getEnvironmentVariable ("PATH", {}));
}

juce::String Downloader::findFfmpegDir()
{
    auto path = findTool ("ffmpeg", toolFolders(), juce::SystemStats::getEnvironmentVariable ("PATH", {}));
    return path.isEmpty() ? juce::String() : juce::File (path).getParentDirectory().getFullPathName();
}

juce::File Downloader::defaultDownloadFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDesktopDirectory).getChildFile ("Tessik_rips");
}

//==============================================================================
bool Downloader::isDownloadableUrl (const juce::String& url)
{
    const auto lower = url.toLowerCase();
    int schemeLength = 0;

    if (lower.startsWith ("https://"))
        schemeLength = 8;
    else if (lower.startsWith ("http://"))
        schemeLength = 7;
    else
        return false;

    for (auto c : url)
        if (c <= 0x20 || c == 0x7f)
            return false;

    // A host must follow the scheme.
    const auto rest = url.substring (schemeLength);
    const auto host = rest.upToFirstOccurrenceOf ("/", false, false)
                          .upToFirstOccurrenceOf ("?", false, false)
                          .upToFirstOccurrenceOf ("#", false, false)
                          .fromLastOccurrenceOf ("@", false, false);
    return host.isNotEmpty() && ! host.startsWithChar (':');
}

juce::StringArray Downloader::buildArguments (const juce::String& ytDlpPath, const juce::String& url,
                                              const juce::File& targetFolder, const juce::String& ffmpegDir)
{
    juce::StringArray args { ytDlpPath, "-x", "--audio-format", "wav", "--newline", "--no-playlist",
                             "-o", targetFolder.getChildFile ("%(title).80s.%(ext)s").getFullPathName() };

    if (ffmpegDir.isNotEmpty())
    {
        args.add ("--ffmpeg-location");
        args.add (ffmpegDir);
    }

    args.add ("--");
    args.add (url);
    return args;
}

double Downloader::parseProgress (const juce::String& recentOutput)
{
    const int tagAt = recentOutput.lastIndexOf (downloadTag);
    if (tagAt < 0)
        return -1.0;

    const auto line = recentOutput.substring (tagAt);
    const int percentAt = line.indexOfChar ('%');
    if (percentAt <= 0)
        return -1.0;

    const auto number = line.substring (downloadTagLength, percentAt).trim();
    if (! isPlainNumber (number))
        return -1.0;

    return juce::jmin (1.0, number.getDoubleValue() / 100.0);
}

juce::File Downloader::newestWav (const juce::File& folder)
{
    juce::File newest;
    juce::Time newestTime;

    for (auto& file : folder.findChildFiles (juce::File::findFiles, false, "*.wav"))
    {
        const auto modified = file.getLastModificationTime();
        if (newest == juce::File() || modified > newestTime)
        {
            newest = file;
            newestTime = modified;
        }
    }

    return newest;
}

//==============================================================================
void Downloader::start (const juce::String& url, const juce::File& targetFolder,
                        ProgressCallback onProgress, DoneCallback onDone)
{
    if (! isDownloadableUrl (url))
    {
        Log::get().error ("Download refused (not an http or https link): " + url);
        postNoFile (onDone);
        return;
    }

    targetFolder.createDirectory();

    const bool started = launchBackgroundTask ([url, targetFolder, onProgress, onDone]
    {
        run (url, targetFolder, onProgress, onDone);
    });

    if (! started)
    {
        Log::get().error ("Download failed: could not start a thread");
        postNoFile (onDone);
    }
}

void Downloader::run (juce::String url, juce::File targetFolder, ProgressCallback onProgress, DoneCallback onDone)
{
    const auto ytDlp = findYtDlp();
    if (ytDlp.isEmpty())
    {
        Log::get().error ("yt-dlp not found (brew install yt-dlp)");
        postNoFile (onDone);
        return;
    }

    Log::get().info ("Download started: " + url);

    juce::ChildProcess process;
    const auto args = buildArguments (ytDlp, url, targetFolder, findFfmpegDir());

    if (! process.start (args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        Log::get().error ("Failed to launch yt-dlp");
        postNoFile (onDone);
        return;
    }

    juce::String recent;
    char chunk[readChunkBytes];

    while (process.isRunning())
    {
        const int numRead = process.readProcessOutput (chunk, (int) sizeof (chunk));
        if (numRead <= 0)
        {
            juce::Thread::sleep (idleSleepMs);
            continue;
        }

        recent += juce::String::fromUTF8 (chunk, numRead);

        const double fraction = parseProgress (recent);
        if (fraction > 0.0 && onProgress)
        {
            juce::MessageManager::callAsync ([onProgress, fraction]
            {
                onProgress (fraction, "Downloading");
            });
        }

        if (recent.length() > keptOutputChars)
            recent = recent.getLastCharacters (keptOutputChars);
    }

    // Read at once: once the child is reaped, a later status query reports 0.
    const auto exitCode = process.getExitCode();
    process.waitForProcessToFinish (finishWaitMs);

    // The folder keeps earlier rips: after a failed run the newest WAV there
    // is an old one, which must not be handed back as this download.
    const auto result = exitCode == 0 ? newestWav (targetFolder) : juce::File();
    if (result.existsAsFile())
        Log::get().info ("Download complete: " + result.getFileName());
    else
        Log::get().error ("Download produced no file: " + url);

    postFinish (onProgress, onDone, result);
}
