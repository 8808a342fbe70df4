#pragma once

#include <juce_core/juce_core.h>
#include <functional>
#include <memory>

// Fetches the audio of a video link as a WAV file by running yt-dlp (which
// converts through ffmpeg) as a child process. Each download runs on a thread
// of its own; the callbacks are posted to the message thread. The worker
// touches nothing but the log and the file system.
//
// Every download works in a hidden folder of its own inside the target folder
// and hands back exactly the file yt-dlp reports it wrote, moved next to the
// earlier rips under a name no other file has: two downloads at once, or a
// server that dates its files years back, can never swap songs. yt-dlp runs
// in a process group of its own with no configuration file read, no secret in
// its environment and a time limit; one link brings in one song of bounded
// size and length. Destroying the downloader stops the downloads still running
// and removes their working folders.
class Downloader
{
public:
    using ProgressCallback = std::function<void (double, const juce::String&)>;
    using DoneCallback     = std::function<void (const juce::File&)>;

    // What one download may bring in.
    struct Limits
    {
        juce::int64 maxBytes = (juce::int64) 1024 * 1024 * 1024;   // the downloaded media
        double maxSongSeconds = 30.0 * 60.0;                      // length of the song
        int timeLimitMs = 30 * 60 * 1000;                         // the whole download
    };

    Downloader();
    ~Downloader();

    // Creates the target folder and returns at once. The done callback later
    // receives the downloaded WAV, or an empty File. A link that is not an http
    // or https URL is refused with a log line, and done receives an empty File
    // without anything being started.
    void start (const juce::String& url, const juce::File& targetFolder,
                ProgressCallback onProgress, DoneCallback onDone);

    // Downloads whose done callback has not been posted yet.
    int runningDownloads() const;

    // Tests and tools: a stand-in for yt-dlp (empty: look it up), and limits.
    void setYtDlpPath (const juce::String& path);
    void setLimits (const Limits& limits);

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

    // "yt-dlp not found (sudo apt install yt-dlp)" on Linux, brew on a Mac.
    static juce::String notFoundMessage (const juce::String& tool);

    // Only http and https links with a host reach yt-dlp: anything else could
    // make it read a local file or run a search.
    static bool isDownloadableUrl (const juce::String& url);

    // The name of the file (inside the working folder) where yt-dlp writes the
    // path of every file it finished.
    static const char* const reportFileName;

    // The command line, the program first. It runs inside the download's own
    // folder, so the output template and the report file are relative names.
    // The link comes last, after "--", so text in it is never an option.
    static juce::StringArray buildArguments (const juce::String& ytDlpPath, const juce::String& url,
                                             const juce::String& ffmpegDir, const Limits& limits);

    // The fraction (0..1) of the last "[download]" progress line in recent
    // output, or -1 when the last such line carries no readable percentage.
    static double parseProgress (const juce::String& recentOutput);

    // Splits a byte stream into lines and decodes each line whole, so a
    // character cut between two reads is never garbled.
    class LineSplitter
    {
    public:
        // Complete lines in the bytes so far (without their line ends).
        juce::StringArray add (const char* bytes, int numBytes);
        // What is left after the last line end.
        juce::String finish();

    private:
        juce::MemoryBlock pending;
    };

private:
    struct Shared;
    std::shared_ptr<Shared> shared;

    static void run (std::shared_ptr<Shared> shared, juce::String url, juce::File targetFolder,
                     ProgressCallback onProgress, DoneCallback onDone);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Downloader)
};
