/*
 * Runs one yt-dlp child process per download on a background task and turns its outcome into a
 * single WAV file or an empty File. start checks the link and launches run. run reads the tool
 * path and limits under the shared lock, makes a private working folder and starts the process. It
 * then reads the merged output in slices, parsing progress and refusal lines while checking the
 * time limit, the folder size and whether the downloader is still alive. Afterwards the single
 * path yt-dlp printed to the report file is checked and moved beside earlier rips. The Shared
 * block is held by the downloader and by every worker, so a worker can outlive the Downloader.
 */
#include "reference/Downloader.h"
#include "base/ExternalProcess.h"
#include "base/BackgroundTask.h"
#include "base/Log.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace
{
    // The wait passed to each process.read; the cancel, time and size checks run after every read
    // returns.
    constexpr int readSliceMs = 100;
    // The folder walk runs at most once per this many milliseconds of the read loop.
    constexpr int sizeCheckEveryMs = 1000;
    // Used both as the wait for a normal exit and as the grace given to process.stop.
    constexpr int stopGraceMs = 2000;
    constexpr int keptOutputChars = 256;

    const char* const downloadTag = "[download]";
    // Length of downloadTag; parseProgress uses it to skip past the tag to the number.
    constexpr int downloadTagLength = 10;

    // yt-dlp's own words for the two refusals its options cause.
    const char* const filterRefusal = "does not pass filter";
    // handleLine sets the filtered and tooLarge flags when a line contains either phrase, so both
    // must match yt-dlp's wording exactly.
    const char* const sizeRefusal = "File is larger than max-filesize";

    // Accepts digits with at most one dot, e.g. "42.5" but not "4.2.5", "-1" or an empty string;
    // with no dot both index calls give -1 and still match.
    bool isPlainNumber (const juce::String& text)
    {
        return text.isNotEmpty()
            && text.containsOnly ("0123456789.")
            && text.indexOfChar ('.') == text.lastIndexOfChar ('.');
    }

    // Rounds to whole minutes from 60 seconds up: 1800 gives "30 minutes", 90 gives "2 minutes",
    // 45 gives "45 seconds".
    juce::String durationText (double seconds)
    {
        return seconds >= 60.0 ? juce::String (juce::roundToInt (seconds / 60.0)) + " minutes"
                               : juce::String (juce::roundToInt (seconds)) + " seconds";
    }

    // Picks the largest binary unit the value reaches and rounds: 1073741824 gives "1 GB", 1572864
    // gives "2 MB" (1.5 rounds up), and anything under 1 MB is shown in KB, so 100 bytes gives "0
    // KB".
    juce::String sizeText (juce::int64 bytes)
    {
        constexpr juce::int64 kb = 1024, mb = kb * 1024, gb = mb * 1024;
        if (bytes >= gb) return juce::String (juce::roundToInt ((double) bytes / (double) gb)) + " GB";
        if (bytes >= mb) return juce::String (juce::roundToInt ((double) bytes / (double) mb)) + " MB";
        return juce::String (juce::roundToInt ((double) bytes / (double) kb)) + " KB";
    }

    // A download that never started reports no file (and leaves progress alone).
    void postNoFile (Downloader::DoneCallback onDone)
    {
        // The callback runs later on the message thread; it is captured by value so it outlives
        // this call.
        juce::MessageManager::callAsync ([onDone]
        {
            if (onDone)
                onDone (juce::File());
        });
    }

    // Sums the sizes of all files below the folder, subfolders included.
    juce::int64 folderBytes (const juce::File& folder)
    {
        juce::int64 total = 0;
        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
            total += entry.getFileSize();
        return total;
    }

    // A folder of the download's own, made with mkdir so no one else's is adopted.
    juce::File makeWorkFolder (const juce::File& targetFolder)
    {
        // mkdir fails when the name already exists, so a folder is returned only when this call
        // created it. Sixteen random 64-bit names are tried before giving up with an empty File.
        // Mode 0700 gives only the owner access.
        for (int attempt = 0; attempt < 16; ++attempt)
        {
            auto candidate = targetFolder.getChildFile (".tessik-download-"
                                                        + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
            if (::mkdir (candidate.getFullPathName().toRawUTF8(), 0700) == 0)
                return candidate;
        }
        return {};
    }

    // Moves the file into the folder under its own name, or "name (2)" and so
    // on when that is taken: an earlier rip is never replaced, even by a
    // download finishing at the same moment.
    juce::File moveBeside (const juce::File& file, const juce::File& folder)
    {
        // Tries "song.wav", then "song (2).wav" up to "song (999).wav". RENAME_NOREPLACE makes the
        // rename fail with EEXIST instead of overwriting, which moves on to the next name.
        for (int n = 1; n < 1000; ++n)
        {
            const auto target = folder.getChildFile (file.getFileNameWithoutExtension()
                                                     + (n == 1 ? juce::String() : " (" + juce::String (n) + ")")
                                                     + file.getFileExtension());
            if (::renameat2 (AT_FDCWD, file.getFullPathName().toRawUTF8(),
                             AT_FDCWD, target.getFullPathName().toRawUTF8(), RENAME_NOREPLACE) == 0)
                return target;
            // Any error other than a taken name ends the search with an empty File.
            if (errno != EEXIST)
                return {};
        }
        return {};
    }

    // Length in seconds from the WAV's sample count and rate, or -1 when the file cannot be read
    // as WAV or has no positive rate. The reader owns the input stream.
    double wavSeconds (const juce::File& file)
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
        if (reader == nullptr || reader->sampleRate <= 0.0)
            return -1.0;
        return (double) reader->lengthInSamples / reader->sampleRate;
    }
}

//==============================================================================
struct Downloader::Shared
{
    // Guards ytDlpOverride, limits and children; alive and running are atomics read without it.
    std::mutex lock;
    juce::String ytDlpOverride;
    Limits limits;
    // Processes now running, each a local object inside a worker's run. The destructor kills them
    // under the lock, and each worker removes its own entry before its process object goes away.
    std::vector<ExternalProcess*> children;
    // Cleared by the destructor. A worker that sees it false does not start yt-dlp, and a running
    // read loop stops as cancelled.
    std::atomic<bool> alive { true };
    // Raised in start before the task launches and lowered when run returns, so runningDownloads
    // includes downloads whose thread has not begun yet.
    std::atomic<int> running { 0 };
};

const char* const Downloader::reportFileName = ".tessik-downloaded";

Downloader::Downloader() : shared (std::make_shared<Shared>()) {}

Downloader::~Downloader()
{
    {
        // Clearing alive and killing children in one locked step pairs with run. A worker has
        // either already started and registered its process, which is killed here, or it checks
        // alive afterwards and never starts one.
        std::lock_guard<std::mutex> guard (shared->lock);
        shared->alive = false;
        for (auto* child : shared->children)
            child->kill();
    }

    // Workers remove their working folders once their yt-dlp is gone.
    const auto until = juce::Time::getMillisecondCounter() + 5000;
    // Waits at most five seconds for workers to finish; a worker still running afterwards keeps
    // Shared alive through its own shared_ptr.
    while (shared->running > 0 && juce::Time::getMillisecondCounter() < until)
        juce::Thread::sleep (5);
}

int Downloader::runningDownloads() const   { return shared->running.load(); }

void Downloader::setYtDlpPath (const juce::String& path)
{
    std::lock_guard<std::mutex> guard (shared->lock);
    shared->ytDlpOverride = path;
}

void Downloader::setLimits (const Limits& limits)
{
    std::lock_guard<std::mutex> guard (shared->lock);
    shared->limits = limits;
}

//==============================================================================
juce::StringArray Downloader::toolFolders()
{
    return { "/opt/homebrew/bin", "/usr/local/bin", "/usr/bin" };
}

juce::String Downloader::findTool (const juce::String& name, const juce::StringArray& folders,
                                   const juce::String& searchPath)
{
    // The fixed folders win over PATH, so a copy in a fixed folder is used even when an earlier
    // PATH entry holds another one.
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
    // PATH is read from this process's environment on every call; nothing is cached.
    return findTool ("yt-dlp", toolFolders(), juce::SystemStats::getEnvironmentVariable ("PATH", {}));
}

juce::String Downloader::findFfmpegDir()
{
    auto path = findTool ("ffmpeg", toolFolders(), juce::SystemStats::getEnvironmentVariable ("PATH", {}));
    // ffmpeg is handed to yt-dlp as a folder, so the found file's parent is returned.
    return path.isEmpty() ? juce::String() : juce::File (path).getParentDirectory().getFullPathName();
}

juce::File Downloader::defaultDownloadFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDesktopDirectory).getChildFile ("Tessik_rips");
}

juce::String Downloader::notFoundMessage (const juce::String& tool)
{
   #if JUCE_MAC
    return tool + " not found (brew install " + tool + ")";
   #else
    return tool + " not found (sudo apt install " + tool + ")";
   #endif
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

    // A space, a control character or DEL anywhere refuses the link; characters above ASCII pass.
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
                                              const juce::String& ffmpegDir, const Limits& limits)
{
    // One item of bounded size and length: a playlist, a channel or a live
    // stream is refused outright (and stops yt-dlp) rather than walked through.
    const auto filter = "!is_live & !playlist_id & duration <=? " + juce::String (juce::roundToInt (limits.maxSongSeconds));

    // With 1800 seconds the filter reads "!is_live & !playlist_id & duration <=? 1800"; the "?"
    // lets an item of unknown duration pass, which is why run also measures the finished WAV. The
    // path printed after the final move lands in the report file that run reads.
    juce::StringArray args { ytDlpPath,
                             "--ignore-config",                 // no option from any configuration file
                             "-x", "--audio-format", "wav", "--newline", "--no-playlist",
                             "--break-match-filters", filter,
                             "--max-filesize", juce::String (limits.maxBytes),
                             "--no-mtime",
                             "--print-to-file", "after_move:filepath", reportFileName,
                             // a byte limit: 80 characters of emoji would be too long a name
                             "-o", "%(title).150B.%(ext)s" };

    // run always passes a non-empty folder, since it stops earlier when ffmpeg cannot be found.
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
    // Only the last tag in the text counts: earlier progress lines are ignored even when the last
    // one is unreadable.
    const int tagAt = recentOutput.lastIndexOf (downloadTag);
    if (tagAt < 0)
        return -1.0;

    const auto line = recentOutput.substring (tagAt);
    const int percentAt = line.indexOfChar ('%');
    // A line with no '%' has no percentage.
    if (percentAt <= 0)
        return -1.0;

    // From "[download]  42.5% of 3.10MiB" the text between the tag and '%' is "42.5", giving
    // 0.425; values above 100 are capped at 1.
    const auto number = line.substring (downloadTagLength, percentAt).trim();
    if (! isPlainNumber (number))
        return -1.0;

    return juce::jmin (1.0, number.getDoubleValue() / 100.0);
}

juce::StringArray Downloader::LineSplitter::add (const char* bytes, int numBytes)
{
    juce::StringArray lines;
    // Bytes carried over from earlier calls come first, so a line split across two reads is joined
    // before it is decoded. A negative count adds nothing.
    pending.append (bytes, (size_t) juce::jmax (0, numBytes));

    const auto* data = static_cast<const char*> (pending.getData());
    const auto size = pending.getSize();
    size_t lineStart = 0;

    for (size_t i = 0; i < size; ++i)
    {
        // '\r' counts as a line end too. A "\r\n" pair therefore yields one line, because the
        // empty gap between them fails the length check, and progress lines rewritten with '\r'
        // come out one by one.
        if (data[i] == '\n' || data[i] == '\r')
        {
            if (i > lineStart)
                lines.add (juce::String::fromUTF8 (data + lineStart, (int) (i - lineStart)));
            lineStart = i + 1;
        }
    }

    // Only the consumed prefix is removed; an unfinished tail stays for the next call.
    if (lineStart > 0)
        pending.removeSection (0, lineStart);

    return lines;
}

juce::String Downloader::LineSplitter::finish()
{
    // Decodes whatever never got a line end, such as a last line without one, and empties the
    // buffer so the splitter starts afresh.
    auto rest = juce::String::fromUTF8 (static_cast<const char*> (pending.getData()), (int) pending.getSize());
    pending.reset();
    return rest;
}

//==============================================================================
void Downloader::start (const juce::String& url, const juce::File& targetFolder,
                        ProgressCallback onProgress, DoneCallback onDone)
{
    // The refusal comes before the folder is made or the counter raised, so a bad link leaves only
    // a log line.
    if (! isDownloadableUrl (url))
    {
        Log::get().error ("Download refused (not an http or https link): " + url);
        postNoFile (onDone);
        return;
    }

    // Created on the caller's thread; if this fails, makeWorkFolder fails later and run reports
    // the folder as unwritable.
    targetFolder.createDirectory();

    // Raised before the launch so runningDownloads never misses a download, and lowered again when
    // the launch fails.
    ++shared->running;
    // The task holds its own shared_ptr to Shared and copies of every argument, so it can keep
    // running after the Downloader is gone.
    const bool started = launchBackgroundTask ([s = shared, url, targetFolder, onProgress, onDone]
    {
        run (s, url, targetFolder, onProgress, onDone);
        --s->running;
    });

    if (! started)
    {
        --shared->running;
        Log::get().error ("Download failed: could not start a thread");
        postNoFile (onDone);
    }
}

void Downloader::run (std::shared_ptr<Shared> shared, juce::String url, juce::File targetFolder,
                      ProgressCallback onProgress, DoneCallback onDone)
{
    juce::String ytDlp;
    Limits limits;
    {
        std::lock_guard<std::mutex> guard (shared->lock);
        // Read under the lock because setYtDlpPath and setLimits may run on another thread; these
        // copies serve the rest of the download.
        ytDlp = shared->ytDlpOverride.isNotEmpty() ? shared->ytDlpOverride : findYtDlp();
        limits = shared->limits;
    }

    // The result is decided once; one post reports it (and hides the progress).
    juce::File result;
    // The lambda sees result by reference but copies it into the posted call, so it must run only
    // once result holds its final value.
    auto finish = [&]
    {
        juce::MessageManager::callAsync ([onProgress, onDone, result]
        {
            if (onProgress)
                onProgress (-1.0, {});
            if (onDone)
                onDone (result);
        });
    };

    // These early failures use postNoFile, which leaves progress untouched because this run has
    // not shown any yet.
    if (ytDlp.isEmpty())
    {
        Log::get().error (notFoundMessage ("yt-dlp"));
        postNoFile (onDone);
        return;
    }

    const auto ffmpegDir = findFfmpegDir();
    if (ffmpegDir.isEmpty())
    {
        Log::get().error (notFoundMessage ("ffmpeg"));
        postNoFile (onDone);
        return;
    }

    // Each download writes into a folder it created itself, so a file found there can only come
    // from this run of yt-dlp.
    const auto workFolder = makeWorkFolder (targetFolder);
    if (workFolder == juce::File())
    {
        Log::get().error ("Download failed: cannot write to " + targetFolder.getFullPathName());
        postNoFile (onDone);
        return;
    }

    // Runs on every return below, so the working folder and any partial download in it are deleted
    // whatever the outcome; a result that was moved already lies outside it.
    struct RemoveOnExit
    {
        juce::File folder;
        ~RemoveOnExit() { folder.deleteRecursively(); }
    } removeWorkFolder { workFolder };

    Log::get().info ("Download started: " + url);

    ExternalProcess::Options options;
    options.arguments = buildArguments (ytDlp, url, ffmpegDir, limits);
    options.workingDirectory = workFolder;     // no configuration file, and only this download's files
    options.captureOutput = true;
    options.mergeErrors = true;
    // Variables named by secretVariables are left out of yt-dlp's environment.
    options.removedVariables = ExternalProcess::secretVariables();

    ExternalProcess process;
    bool started = false;
    {
        // Starting and registering happen under the lock, and only while alive is set, so a
        // process started here is always in children by the time the destructor kills them.
        std::lock_guard<std::mutex> guard (shared->lock);
        if (shared->alive)
        {
            started = process.start (options);
            if (started)
                shared->children.push_back (&process);
        }
    }

    if (! started)
    {
        Log::get().error ("Failed to launch yt-dlp");
        postNoFile (onDone);
        return;
    }

    LineSplitter splitter;
    juce::String lastError, recent;
    bool filtered = false, tooLarge = false, tooSlow = false, cancelled = false;
    const auto startedAt = juce::Time::getMillisecondCounter();
    auto lastSizeCheck = startedAt;
    char chunk[4096];

    // The flags only ever turn on, so a refusal seen once cannot be cleared by later lines. Only a
    // fraction above zero is posted, so 0% and unreadable lines leave the progress display alone.
    auto handleLine = [&] (const juce::String& line)
    {
        filtered = filtered || line.contains (filterRefusal);
        tooLarge = tooLarge || line.contains (sizeRefusal);
        if (line.startsWith ("ERROR:"))
            lastError = line.fromFirstOccurrenceOf ("ERROR:", false, false).trim();

        // recent holds only this line, so parseProgress sees just the newest one.
        recent = line;
        const double fraction = parseProgress (recent);
        if (fraction > 0.0 && onProgress)
            juce::MessageManager::callAsync ([onProgress, fraction] { onProgress (fraction, "Downloading"); });
    };

    for (;;)
    {
        // A negative count ends reading; the outcome is then judged from the exit status and the
        // report file.
        const int numRead = process.read (chunk, (int) sizeof (chunk), readSliceMs);
        if (numRead < 0)
            break;

        for (auto& line : splitter.add (chunk, numRead))
            handleLine (line);

        const auto now = juce::Time::getMillisecondCounter();

        // Checked after every read and before the time and size checks, so cancellation takes
        // precedence over both.
        if (! shared->alive)
        {
            cancelled = true;
            break;
        }

        // Unsigned subtraction keeps the elapsed time right even when the millisecond counter
        // wraps around.
        if (now - startedAt >= (juce::uint32) limits.timeLimitMs)
        {
            tooSlow = true;
            break;
        }

        // yt-dlp only checks a size it is told in advance; the folder tells the truth.
        if (now - lastSizeCheck >= (juce::uint32) sizeCheckEveryMs)
        {
            lastSizeCheck = now;
            // Twice maxBytes is allowed on disk: with the default 1 GB limit the loop stops once
            // the folder passes 2 GB.
            if (folderBytes (workFolder) > 2 * limits.maxBytes)
            {
                tooLarge = true;
                break;
            }
        }
    }

    // A last line without a line end is still examined for errors and refusals.
    if (auto rest = splitter.finish(); rest.isNotEmpty())
        handleLine (rest);

    // A loop stopped by a limit or by cancellation stops yt-dlp at once; otherwise yt-dlp gets
    // stopGraceMs to exit on its own before it is stopped.
    if (cancelled || tooSlow || tooLarge)
        process.stop (stopGraceMs);
    else if (! process.waitForExit (stopGraceMs))
        process.stop (stopGraceMs);

    {
        std::lock_guard<std::mutex> guard (shared->lock);
        auto& list = shared->children;
        // Removed before process is destroyed at the end of run, so the destructor never kills an
        // object that no longer exists.
        list.erase (std::remove (list.begin(), list.end(), &process), list.end());
    }

    // What yt-dlp reports it wrote: one line per finished item.
    juce::StringArray reported;
    // A missing report file reads as empty text, so reported stays empty.
    reported.addLines (workFolder.getChildFile (reportFileName).loadFileAsString());
    reported.removeEmptyStrings();

    // Only a single reported absolute path becomes a file; two lines or a relative path give an
    // empty File.
    const juce::File written = reported.size() == 1 && juce::File::isAbsolutePath (reported[0].trim())
                                   ? juce::File (reported[0].trim()) : juce::File();

    // The first matching case decides the message, cancellation first. Only the last branch sets
    // result, so every other path posts an empty File.
    if (cancelled)
    {
        Log::get().warn ("Download cancelled: " + url);
    }
    else if (tooSlow)
    {
        Log::get().error ("Download stopped (took longer than " + durationText (limits.timeLimitMs / 1000.0) + "): " + url);
    }
    else if (tooLarge)
    {
        Log::get().error ("Download refused (larger than " + sizeText (limits.maxBytes) + "): " + url);
    }
    else if (filtered)
    {
        Log::get().error ("Download refused (only one song of up to " + durationText (limits.maxSongSeconds)
                          + ": no playlists, channels or live streams): " + url);
    }
    else if (! process.exitedNormally())
    {
        Log::get().error ("Download failed (yt-dlp was stopped by signal " + juce::String (process.getSignal()) + "): " + url);
    }
    else if (! process.succeeded() || reported.size() != 1 || ! written.isAChildOf (workFolder)
             || ! written.existsAsFile() || ! written.hasFileExtension ("wav"))
    {
        // yt-dlp's last "ERROR:" line, if there was one, is logged to explain the failure.
        if (lastError.isNotEmpty())
            Log::get().warn ("yt-dlp: " + lastError);
        Log::get().error ("Download produced no file: " + url);
    }
    else if (const double seconds = wavSeconds (written); seconds > limits.maxSongSeconds)
    {
        // The length is measured from the finished WAV, which also catches items whose duration
        // the filter could not see.
        Log::get().error ("Download refused (longer than " + durationText (limits.maxSongSeconds) + "): " + url);
    }
    else
    {
        // A name clash with an earlier rip gives the new file a numbered name instead of replacing
        // it; an empty result means the move failed.
        result = moveBeside (written, targetFolder);
        if (result.existsAsFile())
            Log::get().info ("Download complete: " + result.getFileName());
        else
            Log::get().error ("Download failed: cannot move the file into " + targetFolder.getFullPathName());
    }

    // Posted exactly once for every download that got this far: it hides the progress and hands
    // result to onDone.
    finish();
}
