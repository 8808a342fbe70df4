#pragma once

#include <juce_core/juce_core.h>
#include <functional>

// Fetches the audio of a video link as a WAV file by running yt-dlp (which
// converts through ffmpeg) as a child process. Each download runs on a thread
// of its own; the callbacks are posted to the message thread. The worker
// touches nothing but the log and the file system, and the object keeps no
// state between downloads, so several may run at once.
class Downloader
{
public:
    using ProgressCallback = std::function<void (double, const juce::String&)>;
    using DoneCallback     = std::function<void (const juce::File&)>;

    Downloader() = default;

    // Creates the target folder and returns at once. The done callback later
    // receives the newest WAV in the folder, or an empty File. A link that is
    // not an http or https URL is refused with a log line, and done receives an
    // empty File without anything being started.
    void start (const juce::String& url, const juce::File& targetFolder,
                ProgressCallback onProgress, DoneCallback onDone);

    // Full path of yt-dlp, or the empty string when it is nowhere to be found.
    static juce::String findYtDlp();

    // Folder holding ffmpeg, or the empty string.
    static juce::String findFfmpegDir();

    // Where downloads go: "Tessik_rips" in the user's desktop folder.
    static juce::File defaultDownloadFolder();

    //==============================================================================
    // Pure rules, public so they can be tested on their own.

    // Homebrew's two locations first (a Mac), then the usual Linux ones.
    static juce::StringArray toolFolders();

    // The first of folders/name that exists as a file, then the first one found
    // in the ':'-separated search path; the empty string when there is none.
    static juce::String findTool (const juce::String& name, const juce::StringArray& folders,
                                  const juce::String& searchPath);

    // Only http and https links with a host reach yt-dlp: anything else could
    // make it read a local file or run a search.
    static bool isDownloadableUrl (const juce::String& url);

    // The command line, the program first. The link comes last, after "--", so
    // text in it can never be taken for an option.
    static juce::StringArray buildArguments (const juce::String& ytDlpPath, const juce::String& url,
                                             const juce::File& targetFolder, const juce::String& ffmpegDir);

    // The fraction (0..1) of the last "[download]" progress line in recent
    // output, or -1 when the last such line carries no readable percentage.
    static double parseProgress (const juce::String& recentOutput);

    // The most recently modified *.wav directly inside the folder, or an empty File.
    static juce::File newestWav (const juce::File& folder);

private:
    static void run (juce::String url, juce::File targetFolder, ProgressCallback onProgress, DoneCallback onDone);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Downloader)
};
