#include <gtest/gtest.h>
#include "reference/Downloader.h"
#include "melody/MelodyTestSupport.h"
#include "common/UniqueTempFolder.h"

using namespace melodytest;

namespace
{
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

    for (auto& c : cases)
        EXPECT_NEAR (Downloader::parseProgress (c.output), c.expected, 1e-9) << c.output;
}

TEST (Downloader, OnlyHttpAndHttpsLinksAreAccepted)
{
    struct Case { const char* url; bool ok; };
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

TEST (Downloader, TheLinkIsOneArgumentAfterTheOptionsEnd)
{
    const juce::File folder ("/tmp/rips");
    const auto url = juce::String ("https://host/watch?v=1&list=2 --exec x");

    const auto plain = Downloader::buildArguments ("/usr/bin/yt-dlp", url, folder, {});
    const juce::StringArray expected { "/usr/bin/yt-dlp", "-x", "--audio-format", "wav", "--newline", "--no-playlist",
                                       "-o", "/tmp/rips/%(title).80s.%(ext)s", "--", url };
    EXPECT_EQ (plain, expected);

    const auto withFfmpeg = Downloader::buildArguments ("/usr/bin/yt-dlp", url, folder, "/usr/bin");
    ASSERT_EQ (withFfmpeg.size(), expected.size() + 2);
    EXPECT_EQ (withFfmpeg[8], "--ffmpeg-location");
    EXPECT_EQ (withFfmpeg[9], "/usr/bin");
    EXPECT_EQ (withFfmpeg[withFfmpeg.size() - 2], "--");
    EXPECT_EQ (withFfmpeg[withFfmpeg.size() - 1], url);
}

TEST (Downloader, ToolsAreFoundInFixedFoldersFirstThenOnThePath)
{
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
    first.getChildFile ("ffmpeg").createDirectory();
    EXPECT_EQ (Downloader::findTool ("ffmpeg", folders, searchPath), juce::String());

    const auto order = Downloader::toolFolders();
    ASSERT_GE (order.size(), 3);
    EXPECT_EQ (order[0], "/opt/homebrew/bin");
    EXPECT_EQ (order[1], "/usr/local/bin");
    EXPECT_TRUE (order.contains ("/usr/bin"));
}

TEST (Downloader, TheNewestWavDirectlyInTheFolderIsTheResult)
{
    TempFolder t;
    EXPECT_EQ (Downloader::newestWav (t.dir), juce::File());

    auto older = t.dir.getChildFile ("older.wav");
    auto newer = t.dir.getChildFile ("newer.wav");
    auto notWav = t.dir.getChildFile ("newest.mp3");
    auto nested = t.dir.getChildFile ("sub").getChildFile ("nested.wav");
    for (auto f : { older, newer, notWav, nested })
    {
        f.getParentDirectory().createDirectory();
        f.replaceWithText ("x");
    }

    const auto now = juce::Time::getCurrentTime();
    older.setLastModificationTime (now - juce::RelativeTime::hours (2));
    newer.setLastModificationTime (now - juce::RelativeTime::hours (1));
    notWav.setLastModificationTime (now);
    nested.setLastModificationTime (now);

    EXPECT_EQ (Downloader::newestWav (t.dir), newer);
}

TEST (Downloader, ARefusedLinkStartsNothingAndEndsWithAnEmptyFile)
{
    TempFolder t;
    auto target = t.dir.getChildFile ("rips");
    LogWatch log;
    Downloader downloader;

    bool done = false;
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
        GTEST_SKIP() << "yt-dlp or ffmpeg is not installed";

    TempFolder served;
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

    downloader.start (server.urlFor ("tone.wav"), target,
                      [&] (double f, const juce::String& text)
                      {
                          if (f < 0.0) { hidden = text.isEmpty(); return; }
                          EXPECT_EQ (text, "Downloading");
                          fractions.push_back (f);
                      },
                      [&] (const juce::File& f) { done = true; result = f; });

    ASSERT_TRUE (target.isDirectory());   // created before start returns
    ASSERT_TRUE (pumpUntil ([&] { return done; }, 120000)) << log.dump();

    EXPECT_TRUE (hidden);
    ASSERT_TRUE (result.existsAsFile()) << log.dump();
    EXPECT_EQ (result.getParentDirectory(), target);
    EXPECT_EQ (result.getFileExtension(), ".wav");
    ASSERT_FALSE (fractions.empty()) << log.dump();
    for (auto f : fractions)
        EXPECT_TRUE (f > 0.0 && f <= 1.0) << f;
    EXPECT_DOUBLE_EQ (fractions.back(), 1.0);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (result));
    ASSERT_NE (reader, nullptr);
    EXPECT_NEAR ((double) reader->lengthInSamples / reader->sampleRate, 1.5, 0.05);

    EXPECT_TRUE (log.has (Log::Level::Info, "Download started: " + server.urlFor ("tone.wav")));
    EXPECT_TRUE (log.has (Log::Level::Info, "Download complete: " + result.getFileName()));
}

TEST (Downloader, ALinkThatServesNothingReportsNoFile)
{
    if (Downloader::findYtDlp().isEmpty())
        GTEST_SKIP() << "yt-dlp is not installed";

    TempFolder served;
    LocalHttpServer server (served.dir);
    ASSERT_TRUE (server.isReady());

    // The rips folder keeps earlier downloads: a failed run must not hand one back.
    for (const bool earlierRip : { false, true })
    {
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
