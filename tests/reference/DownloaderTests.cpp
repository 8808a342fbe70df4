/*
 * Tests the Downloader that runs yt-dlp to fetch one song as a WAV into a target folder. The first
 * tests cover its pure helpers: progress parsing, link checks, argument lists, line splitting and
 * tool lookup. The rest run whole downloads, either from files on a LocalHttpServer or by running
 * a shell script as yt-dlp. Each waits with pumpUntil for the finished callback, then checks the
 * file it got, the log lines, and that no work folders are left behind. Tests that need the real
 * yt-dlp or ffmpeg are skipped when findYtDlp or findFfmpegDir comes back empty.
 */
#include <gtest/gtest.h>
#include "common/ProcessWatch.h"
#include "reference/Downloader.h"
#include "melody/MelodyTestSupport.h"
#include "common/UniqueTempFolder.h"
#include "common/MissingTool.h"

using namespace melodytest;

namespace
{
    // Gives each test its own fresh folder, made on construction and deleted with its contents on
    // destruction, so files from one case never reach the next.
    struct TempFolder
    {
        juce::File dir = makeUniqueTempFolder ("tessik-dl");
        TempFolder()  { dir.createDirectory(); }
        ~TempFolder() { dir.deleteRecursively(); }
    };
}

TEST (Downloader, ProgressIsReadFromTheLastDownloadLine)
{
    struct Case { const char* output; double expected; };
    // parseProgress looks only at the text after the last newline. A "[download]" line that starts
    // with a percentage gives that value over 100, e.g. "42.5%" gives 0.425. Anything else gives
    // -1, including a line cut off before its "%" and a "%" inside a file name.
    const Case cases[] = {
        { "[download]  42.5% of 3.10MiB at 1.2MiB/s ETA 00:02", 0.425 },
        { "[download] 100% of 3.10MiB in 00:00:01", 1.0 },
        { "[download]   0.0% of 3.10MiB at Unknown ETA Unknown", 0.0 },
        { "[download] Destination: /tmp/x/tone.wav", -1.0 },
        { "[generic] tone: Extracting information", -1.0 },
        { "", -1.0 },
        // Only the last line counts, even when it has no percentage yet.
        { "[download]  10.0% of 1MiB\n[download]  20.0% of 1MiB\n", 0.2 },
        { "[download]  10.0% of 1MiB\n[download] Destination: a.wav\n", -1.0 },
        // A chunk that ends in the middle of a line.
        { "[download]  10.0% of 1MiB\n[download]  3", -1.0 },
        // A percent sign in something that is not a number.
        { "[download] Destination: 50%off.wav", -1.0 },
        { "[ExtractAudio] Destination: x.wav\n[download]  7.25% of 10KiB", 0.0725 },
    };

    // The 1e-9 tolerance absorbs rounding in the percent-to-fraction division, e.g. 7.25 / 100.
    for (auto& c : cases)
        EXPECT_NEAR (Downloader::parseProgress (c.output), c.expected, 1e-9) << c.output;
}

TEST (Downloader, OnlyHttpAndHttpsLinksAreAccepted)
{
    struct Case { const char* url; bool ok; };
    // A link is accepted only with an http or https scheme, in any letter case, and a non-empty
    // host. It must hold no spaces or line breaks. Other schemes, search terms, option-like text
    // and empty input are refused.
    const Case cases[] = {
        { "https://www.youtube.com/watch?v=abc", true },
        { "http://127.0.0.1:8000/tone.wav", true },
        { "HTTPS://Example.com/a", true },
        { "https://user@host/a", true },
        { "file:///etc/passwd", false },
        { "ytsearch:some song", false },
        { "--exec=rm -rf /", false },
        { "https://", false },
        { "https:///path-only", false },
        { "https://host/with space", false },
        { "https://host/a\nsecond", false },
        { "ftp://host/a", false },
        { "", false },
    };

    for (auto& c : cases)
        EXPECT_EQ (Downloader::isDownloadableUrl (c.url), c.ok) << c.url;
}

TEST (Downloader, OneBoundedItemNoConfigurationTheLinkLast)
{
    // The link carries a playlist parameter and an option-like tail. It must come through as one
    // argument placed after "--".
    const auto url = juce::String ("https://host/watch?v=1&list=2 --exec x");
    Downloader::Limits limits;

    const auto args = Downloader::buildArguments ("/usr/bin/yt-dlp", url, {}, limits);
    // Default Limits show up here as 1800 seconds per song and 1073741824 bytes (1 GiB). Config
    // files are ignored, playlists and live streams stop the run, and titles are cut to 150 bytes
    // in the output name. The final path is printed into reportFileName.
    const juce::StringArray expected { "/usr/bin/yt-dlp", "--ignore-config",
                                       "-x", "--audio-format", "wav", "--newline", "--no-playlist",
                                       "--break-match-filters", "!is_live & !playlist_id & duration <=? 1800",
                                       "--max-filesize", "1073741824",
                                       "--no-mtime",
                                       "--print-to-file", "after_move:filepath", Downloader::reportFileName,
                                       "-o", "%(title).150B.%(ext)s", "--", url };
    EXPECT_EQ (args, expected);

    limits.maxSongSeconds = 90.0;
    limits.maxBytes = 5000;
    const auto withFfmpeg = Downloader::buildArguments ("/usr/bin/yt-dlp", url, "/usr/bin", limits);
    // Passing an ffmpeg folder adds exactly two arguments, "--ffmpeg-location" and the folder,
    // just ahead of "--" and the link, which stay last. The new limits replace the values at
    // indices 8 and 10.
    ASSERT_EQ (withFfmpeg.size(), expected.size() + 2);
    EXPECT_EQ (withFfmpeg[8], "!is_live & !playlist_id & duration <=? 90");
    EXPECT_EQ (withFfmpeg[10], "5000");
    EXPECT_EQ (withFfmpeg[withFfmpeg.size() - 4], "--ffmpeg-location");
    EXPECT_EQ (withFfmpeg[withFfmpeg.size() - 3], "/usr/bin");
    EXPECT_EQ (withFfmpeg[withFfmpeg.size() - 2], "--");
    EXPECT_EQ (withFfmpeg[withFfmpeg.size() - 1], url);
}

TEST (Downloader, LinesAreDecodedWholeWhateverTheReadsCut)
{
    // The text mixes two-, three- and four-byte UTF-8 characters, a CRLF line ending and a last
    // line with no newline.
    const juce::String text (juce::CharPointer_UTF8 ("[download] Destination: Caf\xc3\xa9 \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x98\x80.wav\n"
                                                     "[download]  42.5% of 3.10MiB\r\n"
                                                     "tail without end"));
    // The text is split as raw bytes, so a chunk boundary can fall inside a multi-byte character
    // or between "\r" and "\n".
    const auto bytes = text.toStdString();
    const juce::StringArray expected { juce::String (juce::CharPointer_UTF8 ("[download] Destination: Caf\xc3\xa9 \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x98\x80.wav")),
                                       "[download]  42.5% of 3.10MiB" };

    // Small odd sizes cut characters at different points, and 4096 feeds everything at once. add
    // returns only completed lines, without "\r\n", and finish returns the unterminated remainder.
    for (int chunk : { 1, 2, 3, 5, 7, 4096 })
    {
        Downloader::LineSplitter splitter;
        juce::StringArray lines;
        // jmin shortens the final chunk to the bytes left, e.g. 3 left with a chunk size of 5.
        for (size_t at = 0; at < bytes.size(); at += (size_t) chunk)
            lines.addArray (splitter.add (bytes.data() + at, (int) juce::jmin (bytes.size() - at, (size_t) chunk)));

        EXPECT_EQ (lines, expected) << "chunks of " << chunk;
        EXPECT_EQ (splitter.finish(), "tail without end");
    }
}

// The install hint differs by platform. Only Linux and macOS are checked.
TEST (Downloader, NotFoundSaysHowToInstall)
{
   #if JUCE_LINUX
    EXPECT_EQ (Downloader::notFoundMessage ("yt-dlp"), "yt-dlp not found (sudo apt install yt-dlp)");
    EXPECT_EQ (Downloader::notFoundMessage ("ffmpeg"), "ffmpeg not found (sudo apt install ffmpeg)");
   #elif JUCE_MAC
    EXPECT_EQ (Downloader::notFoundMessage ("yt-dlp"), "yt-dlp not found (brew install yt-dlp)");
   #endif
}

TEST (Downloader, ToolsAreFoundInFixedFoldersFirstThenOnThePath)
{
    // Each step puts yt-dlp somewhere earlier in the lookup order and expects that copy to win:
    // first the search path, then the second fixed folder, then the first.
    TempFolder t;
    auto first = t.dir.getChildFile ("brew");
    auto second = t.dir.getChildFile ("local");
    auto onPath = t.dir.getChildFile ("path");
    for (auto d : { first, second, onPath })
        d.createDirectory();

    const juce::StringArray folders { first.getFullPathName(), second.getFullPathName() };
    const auto searchPath = "relative/bin:" + onPath.getFullPathName();

    EXPECT_EQ (Downloader::findTool ("yt-dlp", folders, searchPath), juce::String());

    onPath.getChildFile ("yt-dlp").replaceWithText ("#!/bin/sh\n");
    EXPECT_EQ (Downloader::findTool ("yt-dlp", folders, searchPath), onPath.getChildFile ("yt-dlp").getFullPathName());

    second.getChildFile ("yt-dlp").replaceWithText ("#!/bin/sh\n");
    EXPECT_EQ (Downloader::findTool ("yt-dlp", folders, searchPath), second.getChildFile ("yt-dlp").getFullPathName());

    first.getChildFile ("yt-dlp").replaceWithText ("#!/bin/sh\n");
    EXPECT_EQ (Downloader::findTool ("yt-dlp", folders, searchPath), first.getChildFile ("yt-dlp").getFullPathName());

    // A folder of that name is not a program.
    EXPECT_EQ (Downloader::findTool ("ffmpeg", folders, searchPath), juce::String());
    // A directory named like the tool, even in the first fixed folder, is still not returned.
    first.getChildFile ("ffmpeg").createDirectory();
    EXPECT_EQ (Downloader::findTool ("ffmpeg", folders, searchPath), juce::String());

    // The built-in order starts with the two fixed folders in this order and includes /usr/bin
    // somewhere later.
    const auto order = Downloader::toolFolders();
    ASSERT_GE (order.size(), 3);
    EXPECT_EQ (order[0], "/opt/homebrew/bin");
    EXPECT_EQ (order[1], "/usr/local/bin");
    EXPECT_TRUE (order.contains ("/usr/bin"));
}

TEST (Downloader, ARefusedLinkStartsNothingAndEndsWithAnEmptyFile)
{
    TempFolder t;
    auto target = t.dir.getChildFile ("rips");
    LogWatch log;
    Downloader downloader;

    bool done = false;
    // The result starts as a non-empty path, so finding an empty File afterwards shows the
    // callback really ran and set it.
    juce::File result ("/should/be/replaced");
    downloader.start ("file:///etc/hostname", target, {}, [&] (const juce::File& f) { done = true; result = f; });

    ASSERT_TRUE (pumpUntil ([&] { return done; }, 10000));
    EXPECT_EQ (result, juce::File());
    EXPECT_FALSE (target.exists());
    EXPECT_TRUE (log.hasPrefix (Log::Level::Error, "Download refused")) << log.dump();
    EXPECT_FALSE (log.hasPrefix (Log::Level::Info, "Download started"));
}

// The whole path without the internet: a local HTTP server hands a WAV to the
// real yt-dlp, which converts it through ffmpeg into the target folder.
TEST (Downloader, DownloadsALocalLinkThroughYtDlp)
{
    if (Downloader::findYtDlp().isEmpty() || Downloader::findFfmpegDir().isEmpty())
        TESSIK_SKIP_MISSING ("yt-dlp or ffmpeg is not installed");

    TempFolder served;
    // Writes a 1.5-second tone; the length of the downloaded file is checked against it below.
    ASSERT_TRUE (writeToneWav (served.dir.getChildFile ("tone.wav"), { { 440.0, 1.5 } }));

    LocalHttpServer server (served.dir);
    ASSERT_TRUE (server.isReady());

    TempFolder t;
    auto target = t.dir.getChildFile ("Tessik_rips");
    LogWatch log;
    Downloader downloader;

    std::vector<double> fractions;
    bool hidden = false, done = false;
    juce::File result;

    // A negative fraction with empty text hides the progress display. Every other report must say
    // "Downloading" with a fraction above 0 and at most 1.
    downloader.start (server.urlFor ("tone.wav"), target,
                      [&] (double f, const juce::String& text)
                      {
                          if (f < 0.0) { hidden = text.isEmpty(); return; }
                          EXPECT_EQ (text, "Downloading");
                          fractions.push_back (f);
                      },
                      [&] (const juce::File& f) { done = true; result = f; });

    // The target folder exists as soon as start returns, before yt-dlp has printed anything.
    ASSERT_TRUE (target.isDirectory());   // created before start returns
    ASSERT_TRUE (pumpUntil ([&] { return done; }, 120000)) << log.dump();

    EXPECT_TRUE (hidden);
    ASSERT_TRUE (result.existsAsFile()) << log.dump();
    EXPECT_EQ (result.getParentDirectory(), target);
    EXPECT_EQ (result.getFileExtension(), ".wav");
    ASSERT_FALSE (fractions.empty()) << log.dump();
    for (auto f : fractions)
        EXPECT_TRUE (f > 0.0 && f <= 1.0) << f;
    // The last report comes from the "100%" line, so it must be exactly 1.0.
    EXPECT_DOUBLE_EQ (fractions.back(), 1.0);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (result));
    ASSERT_NE (reader, nullptr);
    // After conversion through ffmpeg the WAV must keep its 1.5-second length, within 0.05 s.
    EXPECT_NEAR ((double) reader->lengthInSamples / reader->sampleRate, 1.5, 0.05);

    EXPECT_TRUE (log.has (Log::Level::Info, "Download started: " + server.urlFor ("tone.wav")));
    EXPECT_TRUE (log.has (Log::Level::Info, "Download complete: " + result.getFileName()));
}

TEST (Downloader, ALinkThatServesNothingReportsNoFile)
{
    if (Downloader::findYtDlp().isEmpty())
        TESSIK_SKIP_MISSING ("yt-dlp is not installed");

    TempFolder served;
    LocalHttpServer server (served.dir);
    ASSERT_TRUE (server.isReady());

    // The rips folder keeps earlier downloads: a failed run must not hand one back.
    for (const bool earlierRip : { false, true })
    {
        // The server has no missing.wav, so yt-dlp fails. With an earlier WAV already in the
        // folder, the result must still be empty and the log must not report that file as
        // complete.
        SCOPED_TRACE (earlierRip ? "with an earlier rip" : "empty folder");
        TempFolder t;
        if (earlierRip)
            ASSERT_TRUE (writeToneWav (t.dir.getChildFile ("earlier rip.wav"), { { 440.0, 0.2 } }));

        LogWatch log;
        Downloader downloader;
        bool done = false;
        juce::File result ("/should/be/replaced");

        const auto url = server.urlFor ("missing.wav");
        downloader.start (url, t.dir, {}, [&] (const juce::File& f) { done = true; result = f; });

        ASSERT_TRUE (pumpUntil ([&] { return done; }, 120000));
        EXPECT_EQ (result, juce::File());
        EXPECT_TRUE (log.has (Log::Level::Error, "Download produced no file: " + url)) << log.dump();
        EXPECT_FALSE (log.has (Log::Level::Info, "Download complete: earlier rip.wav")) << log.dump();
    }
}

//==============================================================================
namespace
{
    bool realToolsMissing()
    {
        return Downloader::findYtDlp().isEmpty() || Downloader::findFfmpegDir().isEmpty();
    }

    struct Download
    {
        bool done = false;
        juce::File result { "/should/be/replaced" };
    };

    // The outcome lives in a shared_ptr that the callback shares, so a callback firing after
    // pumpUntil times out still writes to live memory. The returned copy has done false on
    // timeout.
    Download runDownload (Downloader& downloader, const juce::String& url, const juce::File& target, int maxMs = 120000)
    {
        auto outcome = std::make_shared<Download>();
        downloader.start (url, target, {}, [outcome] (const juce::File& f) { outcome->done = true; outcome->result = f; });
        pumpUntil ([outcome] { return outcome->done; }, maxMs);
        return *outcome;
    }

    // Gives the length as samples over sample rate, or -1 when the file does not open as a known
    // format.
    double wavSeconds (const juce::File& file)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        return reader != nullptr ? (double) reader->lengthInSamples / reader->sampleRate : -1.0;
    }

    // Lists visible files and folders directly inside, skipping hidden ones, to count what
    // downloads leave behind.
    juce::Array<juce::File> entriesIn (const juce::File& folder)
    {
        return folder.findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false);
    }

    // Looks only one level deep for folders matching ".tessik-download-*". The tests expect none
    // once a download has finished.
    bool hasWorkFolders (const juce::File& folder)
    {
        return ! folder.findChildFiles (juce::File::findDirectories, false, ".tessik-download-*").isEmpty();
    }


    // A stand-in for yt-dlp: a shell script that gets the real argument list.
    juce::File fakeYtDlp (const juce::File& dir, const juce::String& body)
    {
        auto script = dir.getChildFile ("fake-yt-dlp");
        // Writes "\n" line endings and sets execute permission, so the script can be started
        // directly as a program by its "#!/bin/sh" line.
        script.replaceWithText ("#!/bin/sh\n" + body, false, false, "\n");
        script.setExecutePermission (true);
        return script;
    }

    // Sets an environment variable for its own scope, then restores the earlier value, or removes
    // the variable if it had none.
    struct ScopedVariable
    {
        ScopedVariable (const char* n, const juce::String& value) : name (n)
        {
            // The old value is copied before setenv, because setenv may overwrite the string that
            // getenv pointed to.
            if (auto* old = std::getenv (name))
                previous = juce::String (old);
            had = std::getenv (name) != nullptr;
            ::setenv (name, value.toRawUTF8(), 1);
        }
        ~ScopedVariable()
        {
            if (had) ::setenv (name, previous.toRawUTF8(), 1);
            else     ::unsetenv (name);
        }
        const char* name;
        juce::String previous;
        bool had = false;
    };
}

// A server that dates its files years back, out of order: each download must
// still bring in its own song, one after another and two at once.
TEST (Downloader, EachDownloadBringsInItsOwnSongWhateverTheServerDates)
{
    if (realToolsMissing())
        TESSIK_SKIP_MISSING ("yt-dlp or ffmpeg is not installed");

    TempFolder served;
    ASSERT_TRUE (writeToneWav (served.dir.getChildFile ("first.wav"), { { 440.0, 1.0 } }));
    ASSERT_TRUE (writeToneWav (served.dir.getChildFile ("second.wav"), { { 660.0, 1.5 } }));
    // Both files get past modification times, with the second song older than the first. A result
    // chosen by file time rather than by the reported path would then name the wrong file.
    served.dir.getChildFile ("first.wav").setLastModificationTime (juce::Time (2015, 0, 1, 12, 0));
    served.dir.getChildFile ("second.wav").setLastModificationTime (juce::Time (2010, 0, 1, 12, 0));

    LocalHttpServer server (served.dir);
    ASSERT_TRUE (server.isReady());

    TempFolder t;
    LogWatch log;
    Downloader downloader;

    // One at a time into an empty folder, each download keeps the file name the server uses.
    const auto first = runDownload (downloader, server.urlFor ("first.wav"), t.dir);
    ASSERT_TRUE (first.done);
    EXPECT_EQ (first.result, t.dir.getChildFile ("first.wav")) << log.dump();

    const auto second = runDownload (downloader, server.urlFor ("second.wav"), t.dir);
    ASSERT_TRUE (second.done);
    EXPECT_EQ (second.result, t.dir.getChildFile ("second.wav")) << log.dump();
    EXPECT_NEAR (wavSeconds (second.result), 1.5, 0.05);

    // Both again at once: each gets its own song, and the earlier rips stay.
    auto a = std::make_shared<Download>(), b = std::make_shared<Download>();
    // The two start in reverse order and run at once. Since first.wav and second.wav already
    // exist, each new file gets " (2)" before its extension, and the earlier rips are kept.
    downloader.start (server.urlFor ("second.wav"), t.dir, {}, [b] (const juce::File& f) { b->done = true; b->result = f; });
    downloader.start (server.urlFor ("first.wav"), t.dir, {}, [a] (const juce::File& f) { a->done = true; a->result = f; });
    ASSERT_TRUE (pumpUntil ([&] { return a->done && b->done; }, 180000));

    EXPECT_EQ (a->result.getFullPathName(), t.dir.getChildFile ("first (2).wav").getFullPathName()) << log.dump();
    EXPECT_EQ (b->result.getFullPathName(), t.dir.getChildFile ("second (2).wav").getFullPathName()) << log.dump();
    EXPECT_NEAR (wavSeconds (a->result), 1.0, 0.05);
    EXPECT_NEAR (wavSeconds (b->result), 1.5, 0.05);
    EXPECT_NEAR (wavSeconds (t.dir.getChildFile ("first.wav")), 1.0, 0.05);
    // Four entries: the two earlier rips plus the two new ones, with no work folders left.
    EXPECT_EQ (entriesIn (t.dir).size(), 4);
    EXPECT_FALSE (hasWorkFolders (t.dir));
}

// Only a normal exit with status 0 and the file it reported is a download.
TEST (Downloader, ADownloaderKilledBySignalIsAFailureAndSeesNoSecret)
{
    TempFolder t;
    auto fixture = t.dir.getChildFile ("fixture.wav");
    ASSERT_TRUE (writeToneWav (fixture, { { 440.0, 0.5 } }));
    auto target = t.dir.getChildFile ("rips");

    // The script dumps its environment, copies the fixture to song.wav, reports that path and
    // prints a 100% line, then kills itself with SIGKILL. The run must still count as a failure
    // because it did not exit normally with status 0.
    const auto script = fakeYtDlp (t.dir, "env > " + t.dir.getChildFile ("env.txt").getFullPathName().quoted ('\'') + "\n"
                                          "cp " + fixture.getFullPathName().quoted ('\'') + " song.wav\n"
                                          "echo \"$PWD/song.wav\" > " + juce::String (Downloader::reportFileName) + "\n"
                                          "echo '[download] 100% of 40.00KiB'\n"
                                          "kill -KILL $$\n");

    // This variable is set in the test process and must not appear in the child's environment
    // dump.
    ScopedVariable key ("OPENAI_API_KEY", "sk-test-never-for-downloads");
    LogWatch log;
    Downloader downloader;
    // setYtDlpPath makes the downloader run the script rather than look for yt-dlp.
    downloader.setYtDlpPath (script.getFullPathName());

    const auto url = juce::String ("https://example.invalid/watch?v=1");
    const auto outcome = runDownload (downloader, url, target, 30000);

    ASSERT_TRUE (outcome.done);
    EXPECT_EQ (outcome.result, juce::File());
    EXPECT_TRUE (log.has (Log::Level::Error, "Download failed (yt-dlp was stopped by signal 9): " + url)) << log.dump();
    EXPECT_FALSE (log.hasPrefix (Log::Level::Info, "Download complete")) << log.dump();
    EXPECT_TRUE (entriesIn (target).isEmpty());
    EXPECT_FALSE (hasWorkFolders (target));

    const auto environment = t.dir.getChildFile ("env.txt").loadFileAsString();
    // Finding PATH shows the script ran, so the missing key means the variable was kept from the
    // child.
    ASSERT_TRUE (environment.contains ("PATH=")) << "the stand-in did not run";
    EXPECT_FALSE (environment.contains ("OPENAI_API_KEY"));
}

TEST (Downloader, AStalledDownloaderIsStoppedWithWhatItStartedAndItsFilesGo)
{
    TempFolder t;
    auto target = t.dir.getChildFile ("rips");
    const auto pids = t.dir.getChildFile ("pids");
    // The script reports 3%, leaves a .part file, starts a background sleep, records both its own
    // process id and the sleeper's, then waits on the sleeper.
    const auto script = fakeYtDlp (t.dir, "echo '[download]   3.0% of 9.00MiB'\n"
                                          "echo partial > song.webm.part\n"
                                          "sleep 60 &\n"
                                          "echo $$ $! > " + pids.getFullPathName().quoted ('\'') + "\n"
                                          "wait\n");
    LogWatch log;
    Downloader downloader;
    downloader.setYtDlpPath (script.getFullPathName());
    Downloader::Limits limits;
    // With a 3000 ms limit, the log must say "3 seconds" and both processes must be gone. Stopping
    // only the direct child would leave the sleeper running.
    limits.timeLimitMs = 3000;
    downloader.setLimits (limits);

    const auto url = juce::String ("https://example.invalid/slow");
    const auto outcome = runDownload (downloader, url, target, 30000);

    ASSERT_TRUE (outcome.done);
    EXPECT_EQ (outcome.result, juce::File());
    EXPECT_TRUE (log.has (Log::Level::Error, "Download stopped (took longer than 3 seconds): " + url)) << log.dump();

    juce::StringArray ids;
    // The file holds "$$ $!", the script's id and then the sleeper's, split here on spaces and
    // newlines.
    ids.addTokens (pids.loadFileAsString(), " \n", {});
    ids.removeEmptyStrings();
    ASSERT_EQ (ids.size(), 2) << "the stand-in did not start its sleeper";
    for (auto& id : ids)
        EXPECT_TRUE (processGone (id.getIntValue())) << "process " << id << " outlived the limit";

    // The partial file must be gone and the target left empty.
    EXPECT_TRUE (entriesIn (target).isEmpty());
    EXPECT_FALSE (hasWorkFolders (target));
}

TEST (Downloader, APlaylistLinkIsRefusedNotWalkedThrough)
{
    if (realToolsMissing())
        TESSIK_SKIP_MISSING ("yt-dlp or ffmpeg is not installed");

    TempFolder served;
    ASSERT_TRUE (writeToneWav (served.dir.getChildFile ("one.wav"), { { 440.0, 0.5 } }));
    ASSERT_TRUE (writeToneWav (served.dir.getChildFile ("two.wav"), { { 550.0, 0.5 } }));
    LocalHttpServer server (served.dir);
    ASSERT_TRUE (server.isReady());

    // A feed is a list of two songs.
    served.dir.getChildFile ("feed.xml").replaceWithText (
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\"><channel><title>Feed</title>"
        "<link>" + server.urlFor ("") + "</link><description>two songs</description>"
        "<item><title>one</title><guid>g1</guid><enclosure url=\"" + server.urlFor ("one.wav") + "\" type=\"audio/wav\" length=\"1\"/></item>"
        "<item><title>two</title><guid>g2</guid><enclosure url=\"" + server.urlFor ("two.wav") + "\" type=\"audio/wav\" length=\"1\"/></item>"
        "</channel></rss>\n");

    // The feed lists two enclosures, so yt-dlp sees it as a playlist. The refusal message states
    // the default 1800-second bound as 30 minutes.
    TempFolder t;
    LogWatch log;
    Downloader downloader;
    const auto url = server.urlFor ("feed.xml");
    const auto outcome = runDownload (downloader, url, t.dir);

    ASSERT_TRUE (outcome.done);
    EXPECT_EQ (outcome.result, juce::File());
    EXPECT_TRUE (log.has (Log::Level::Error, "Download refused (only one song of up to 30 minutes: "
                                             "no playlists, channels or live streams): " + url)) << log.dump();
    EXPECT_TRUE (entriesIn (t.dir).isEmpty());
    EXPECT_FALSE (hasWorkFolders (t.dir));
}

// Configuration in the working folder or the home folder would add options
// (even a command to run) or make the link do nothing; none is read. A title
// of 70 four-byte characters still makes a file name the file system takes.
TEST (Downloader, ConfigurationFilesAreIgnoredAndLongTitlesFit)
{
    if (realToolsMissing())
        TESSIK_SKIP_MISSING ("yt-dlp or ffmpeg is not installed");

    TempFolder served;
    ASSERT_TRUE (writeToneWav (served.dir.getChildFile ("tone.wav"), { { 440.0, 0.8 } }));
    const auto title = juce::String::repeatedString (juce::String (juce::CharPointer_UTF8 ("\xf0\x9f\x98\x80")), 70)
                       + juce::String (juce::CharPointer_UTF8 (" Caf\xc3\xa9"));
    served.dir.getChildFile ("page.html").replaceWithText ("<html><head><meta charset=\"utf-8\"><title>" + title
                                                           + "</title></head><body><audio src=\"tone.wav\"></audio></body></html>");
    LocalHttpServer server (served.dir);
    ASSERT_TRUE (server.isReady());

    TempFolder t;
    auto target = t.dir.getChildFile ("rips");
    auto work = t.dir.getChildFile ("cwd");
    auto home = t.dir.getChildFile ("home");
    auto marker = t.dir.getChildFile ("ran");
    work.createDirectory();
    home.getChildFile (".config/yt-dlp").createDirectory();
    // The same config goes into the working folder, the home folder and the XDG config folder.
    // Read from any of them, it would run touch on the marker, rename the output to "hijacked",
    // and reject every title through the "." pattern.
    const auto hostile = "--exec \"touch " + marker.getFullPathName() + "\"\n-o \"hijacked.%(ext)s\"\n--reject-title .\n";
    work.getChildFile ("yt-dlp.conf").replaceWithText (hostile);
    home.getChildFile (".config/yt-dlp/config").replaceWithText (hostile);
    home.getChildFile ("yt-dlp.conf").replaceWithText (hostile);

    // The working folder is restored right after the download and before any ASSERT. An early
    // return would otherwise leave the process inside a folder that TempFolder deletes.
    const auto previousCwd = juce::File::getCurrentWorkingDirectory();
    work.setAsCurrentWorkingDirectory();
    // HOME and XDG_CONFIG_HOME point at the prepared home for this test only, and are restored
    // when the test ends.
    ScopedVariable homeVariable ("HOME", home.getFullPathName());
    ScopedVariable configVariable ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName());

    LogWatch log;
    Downloader downloader;
    const auto outcome = runDownload (downloader, server.urlFor ("page.html"), target);
    previousCwd.setAsCurrentWorkingDirectory();

    ASSERT_TRUE (outcome.done);
    ASSERT_TRUE (outcome.result.existsAsFile()) << log.dump();
    EXPECT_FALSE (marker.exists()) << "a configured command ran";
    EXPECT_FALSE (outcome.result.getFileName().startsWith ("hijacked"));
    EXPECT_TRUE (outcome.result.getFileName().startsWith (juce::String::repeatedString (
        juce::String (juce::CharPointer_UTF8 ("\xf0\x9f\x98\x80")), 10))) << outcome.result.getFileName();
    // The title alone is 70 × 4 = 280 bytes, more than the 255-byte limit checked here. The
    // 150-byte cut in the output template keeps the name under it, and the first ten characters
    // must survive intact.
    EXPECT_LE (outcome.result.getFileName().getNumBytesAsUTF8(), 255u);
    EXPECT_NEAR (wavSeconds (outcome.result), 0.8, 0.05);
}

TEST (Downloader, SizeAndLengthBoundsStopWithAClearMessage)
{
    if (realToolsMissing())
        TESSIK_SKIP_MISSING ("yt-dlp or ffmpeg is not installed");

    TempFolder served;
    // The same 3-second file breaks whichever bound each case tightens.
    ASSERT_TRUE (writeToneWav (served.dir.getChildFile ("long.wav"), { { 440.0, 3.0 } }));   // about 260 KB
    LocalHttpServer server (served.dir);
    ASSERT_TRUE (server.isReady());

    struct Case { juce::int64 maxBytes; double maxSeconds; juce::String says; };
    // 100 × 1024 bytes shows up as "100 KB", and a 2-second limit is below the file's 3 seconds.
    // The other bound in each row is left large.
    const Case cases[] = {
        { 100 * 1024, 1800.0, "Download refused (larger than 100 KB): " },
        { 1024 * 1024 * 1024, 2.0, "Download refused (longer than 2 seconds): " },
    };

    for (auto& c : cases)
    {
        // A fresh folder, log and downloader per case, so nothing from the first case shows up in
        // the second.
        TempFolder t;
        LogWatch log;
        Downloader downloader;
        Downloader::Limits limits;
        limits.maxBytes = c.maxBytes;
        limits.maxSongSeconds = c.maxSeconds;
        downloader.setLimits (limits);

        const auto url = server.urlFor ("long.wav");
        const auto outcome = runDownload (downloader, url, t.dir);
        ASSERT_TRUE (outcome.done);
        EXPECT_EQ (outcome.result, juce::File());
        EXPECT_TRUE (log.has (Log::Level::Error, c.says + url)) << log.dump();
        EXPECT_TRUE (entriesIn (t.dir).isEmpty());
        // A refused download must leave the folder empty, with no file and no work folder.
        EXPECT_FALSE (hasWorkFolders (t.dir));
    }
}
