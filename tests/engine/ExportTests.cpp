/*
 * Tests exporting a project to WAV: file lengths and stem names, and a mixdown checked sample by
 * sample against a mix recomputed here from the clip rules. They also cover block-wise automation,
 * warp renders, identical output across thread counts and chunk sizes, streaming and cancelling
 * very long renders, and error reporting. Most tests build a project through the fixture's model,
 * make an ExportPlanner from it and read the written files back with readWav. Others hand a plan
 * straight to Exporter with explicit options. Each test writes into its own TempDir, removed when
 * the fixture is destroyed.
 */
#include "engine/Exporter.h"
#include "model/ExportPlanner.h"
#include "engine/EngineTestUtils.h"
#include "model/ModelTestSupport.h"
#include "base/Log.h"
#include <atomic>
#include <cmath>
#include <limits>
#include <map>

namespace
{
    struct WavContents
    {
        juce::AudioBuffer<float> audio;
        double sampleRate = 0.0;
        unsigned int bits = 0;
    };

    // Returns zero rate, zero bits and an empty buffer when the file cannot be opened as WAV, so
    // the callers' checks fail instead of crashing; the reader owns the stream it is given.
    WavContents readWav (const juce::File& file)
    {
        WavContents out;
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
        if (reader == nullptr)
            return out;
        out.sampleRate = reader->sampleRate;
        out.bits = reader->bitsPerSample;
        out.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&out.audio, 0, (int) reader->lengthInSamples, 0, true, true);
        return out;
    }

    // A processor's gain and pan glide from their start values over its first 882 frames (20 ms).
    double ramp (int i, double from, double to)
    {
        // Frame i is already (i + 1) / 882 of the way, so frame 0 is not exactly the start value
        // and frame 881 reaches the target: from 0 to 1, frame 440 gives 441 / 882 = 0.5.
        constexpr int steps = 882;
        return i < steps ? from + (to - from) * (i + 1) / steps : to;
    }
}

class ExportTest : public ModelTest
{
protected:
    // A fresh scratch folder for each test, deleted along with the fixture.
    EngineTestUtils::TempDir temp;

    juce::ValueTree clipNode (int clipId) { return model.findClip (clipId); }

    void setClip (int clipId, const juce::Identifier& property, const juce::var& value)
    {
        // Writes the property straight into the clip's tree, without undo.
        model.findClip (clipId).setProperty (property, value, nullptr);
    }
};

//==============================================================================
TEST (ExportRules, TotalSamplesAndStemNames)
{
    // At 120 bpm a beat is 22050 frames, so 64 beats give 1411200 frames plus the 44100-frame
    // tail; 3 beats at 128 bpm are 62015.625 frames, and tempo 0 makes one beat 60 s, or 2646000
    // frames.
    struct { double beats, bpm; juce::int64 frames; } lengths[] = {
        { 64.0, 120.0, 64 * 22050 + 44100 },          // 1 455 300
        { 0.0, 120.0, 44100 },                        // an empty project still gets the tail
        { 3.0, 128.0, 62016 + 44100 },                // 62015.625 rounds up
        { 1.0, 0.0, 2646000 + 44100 },                // tempo below 1 counts as 1 bpm
    };
    for (const auto& c : lengths)
        EXPECT_EQ (Exporter::totalSamplesFor (c.beats, c.bpm), c.frames) << c.beats << " beats at " << c.bpm;

    // Names keep letters, digits, '-' and '_', turn spaces into '_', drop the rest, and get a
    // two-digit index prefix.
    struct { const char* name; const char* file; } names[] = {
        { "Kick Loop!", "01_Kick_Loop.wav" },
        { "Bass (sub)", "01_Bass_sub.wav" },
        { "a/b\\c:d.e", "01_abcde.wav" },
        { "x-y_z 2", "01_x-y_z_2.wav" },
        { "", "01_.wav" },
    };
    for (const auto& c : names)
        EXPECT_EQ (Exporter::stemFileName (1, juce::String::fromUTF8 (c.name)), c.file);

    EXPECT_EQ (Exporter::stemFileName (12, "Lane 12"), "12_Lane_12.wav");
    EXPECT_EQ (Exporter::sanitize (juce::String::fromUTF8 ("\xc3\x9c" "ber Pad")), "ber_Pad");
}

TEST_F (ExportTest, StemsAndMixdownCoverTheProjectPlusOneSecond)
{
    // Only the first track gets a clip; the second still yields a full-length stem.
    const int sample = librarySample (1.0, 0.25f);
    const int kick = model.addTrack ("Kick Loop!");
    model.addTrack ("Bass (sub)");
    ASSERT_GT (model.addClip (kick, sample, 0.0, 64.0), 0);

    ExportPlanner exporter (model);
    EXPECT_EQ (exporter.totalSamples(), 1455300);
    ASSERT_EQ (exporter.exportStems (temp.dir).written, 2);

    for (auto* name : { "01_Kick_Loop.wav", "02_Bass_sub.wav" })
    {
        const auto wav = readWav (temp.file (name));
        EXPECT_EQ (wav.audio.getNumSamples(), 1455300) << name;
        EXPECT_EQ (wav.audio.getNumChannels(), 2) << name;
        EXPECT_EQ (wav.sampleRate, 44100.0) << name;
        EXPECT_EQ (wav.bits, 24u) << name;
    }
    // Exactly two visible entries and no dot-files: temporary files must be gone once the stems
    // are written.
    EXPECT_EQ (temp.dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles), 2);
    EXPECT_EQ (temp.dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories, ".*"), 0) << "temporary files left";

    ASSERT_TRUE (exporter.exportMixdown (temp.file ("mix.wav")).ok);
    EXPECT_EQ (readWav (temp.file ("mix.wav")).audio.getNumSamples(), 1455300);
}

TEST_F (ExportTest, EmptyProjectExportsOneSecondOfSilence)
{
    ExportPlanner exporter (model);
    // With no tracks no stem is written, yet the target folder is still created.
    EXPECT_EQ (exporter.exportStems (temp.dir.getChildFile ("stems")).written, 0);
    EXPECT_TRUE (temp.dir.getChildFile ("stems").isDirectory());

    ASSERT_TRUE (exporter.exportMixdown (temp.file ("empty.wav")).ok);
    const auto wav = readWav (temp.file ("empty.wav"));
    EXPECT_EQ (wav.audio.getNumSamples(), 44100);
    // The mixdown is just the one-second tail, all zeros.
    EXPECT_EQ (wav.audio.getMagnitude (0, wav.audio.getNumSamples()), 0.0f);
}

// The mixdown against a mix computed here from the clip rules alone: looping,
// source window, reverse, fades, overlap crossfades, clip gain, track volume and
// pan, a muted and a soloed track (both heard), the master, and the 20 ms ramps.
TEST_F (ExportTest, MixdownMatchesTheMixComputedFromTheClipRules)
{
    // Every beat position below is multiplied by this to get frames.
    constexpr double spb = 22050.0;   // 120 bpm at 44100 Hz

    // Fixed seed, so the noise, and thus the expected mix, is the same on every run.
    juce::Random random (7);
    auto noise = [&random] (int channels, int frames)
    {
        juce::AudioBuffer<float> b (channels, frames);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < frames; ++i)
                b.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * 0.3f);
        return b;
    };

    auto stereo = noise (2, 22050);
    auto mono = noise (1, 22050);
    auto& store = model.getSampleStore();
    const int s1 = store.addSynth ("stereo", juce::AudioBuffer<float> (stereo), rate)->id;
    const int s2 = store.addSynth ("mono", juce::AudioBuffer<float> (mono), rate)->id;

    // Positions and lengths are in beats; srcLen 0 means the source from srcOffset to its end, as
    // the reference code below reads it.
    struct Clip
    {
        const juce::AudioBuffer<float>* audio;
        int sampleId;
        double start, len, gain;
        bool loop, reverse;
        double srcOffset, srcLen, fadeIn, fadeOut;
    };
    struct Track { const char* name; double vol, pan; bool mute, solo; std::vector<Clip> clips; };

    // Track A is soloed and B muted, yet the export mixes both. Track B's first clip does not
    // loop, and its one-beat source leaves the last half beat silent.
    const std::vector<Track> project = {
        { "A", 0.8, -0.5, false, true, {
            { &stereo, s1, 0.0, 2.0, 0.5, true, false, 0.0, 0.0, 0.25, 0.0 },
            { &mono, s2, 1.5, 1.0, 1.0, true, true, 0.2, 0.4, 0.0, 0.0 },       // overlaps the first by 0.5 beat
        } },
        { "B", 1.2, 0.3, true, false, {
            { &stereo, s1, 2.25, 1.5, 1.5, false, false, 0.0, 0.0, 0.0, 0.5 },  // plays one beat, then silence
            { &stereo, s1, 0.1, 0.5, 0.9, false, true, 0.5, 0.0, 0.1, 0.1 },    // reversed tail of the sample
        } },
    };

    for (const auto& t : project)
    {
        const int track = model.addTrack (t.name);
        model.setTrackVol (track, t.vol);
        model.setTrackPan (track, t.pan);
        model.setTrackMute (track, t.mute);
        model.setTrackSolo (track, t.solo);
        for (const auto& c : t.clips)
        {
            const int id = model.addClip (track, c.sampleId, c.start, c.len);
            setClip (id, IDs::gain, c.gain);
            setClip (id, IDs::loop, c.loop);
            setClip (id, IDs::reverse, c.reverse);
            setClip (id, IDs::srcOffset, c.srcOffset);
            setClip (id, IDs::srcLen, c.srcLen);
            setClip (id, IDs::fadeIn, c.fadeIn);
            setClip (id, IDs::fadeOut, c.fadeOut);
        }
    }
    model.setMasterVol (0.9);

    ExportPlanner exporter (model);
    ASSERT_TRUE (exporter.exportMixdown (temp.file ("mix.wav")).ok);
    const auto wav = readWav (temp.file ("mix.wav"));

    // The last clip ends at 2.25 + 1.5 = 3.75 beats, 82687.5 frames rounded to 82688, plus the
    // tail: 126788 frames.
    const int total = (int) std::llround (3.75 * spb) + 44100;
    ASSERT_EQ (wav.audio.getNumSamples(), total);

    // Accumulates each track's output after its strip, in double precision.
    std::vector<double> expected[2] = { std::vector<double> ((size_t) total), std::vector<double> ((size_t) total) };
    for (const auto& t : project)
    {
        struct Placed { const Clip* c; juce::int64 start, length, xIn = 0, xOut = 0; };
        std::vector<Placed> placed;
        for (const auto& c : t.clips)
            placed.push_back ({ &c, std::llround (c.start * spb), std::llround (c.len * spb) });
        // Sorting by start makes every overlap one between neighbours; the crossfade length is the
        // overlap capped by both clip lengths, e.g. track A's clips overlap by 44100 - 33075 =
        // 11025 frames.
        std::sort (placed.begin(), placed.end(), [] (const Placed& a, const Placed& b) { return a.start < b.start; });
        for (size_t i = 1; i < placed.size(); ++i)
        {
            const auto overlap = placed[i - 1].start + placed[i - 1].length - placed[i].start;
            if (overlap > 0)
            {
                const auto x = std::min ({ overlap, placed[i - 1].length, placed[i].length });
                placed[i - 1].xOut = std::max (placed[i - 1].xOut, x);
                placed[i].xIn = std::max (placed[i].xIn, x);
            }
        }

        // One track's clips before the strip's volume and pan.
        std::vector<double> raw[2] = { std::vector<double> ((size_t) total), std::vector<double> ((size_t) total) };
        for (const auto& p : placed)
        {
            const auto& c = *p.c;
            const int frames = c.audio->getNumSamples();
            // The source window in frames: the mono clip reads 8820 frames from 4410, and the
            // reversed clip with srcLen 0 reads from 11025 to the 22050-frame end.
            const juce::int64 off = std::llround (c.srcOffset * spb);
            const juce::int64 seg = c.srcLen > 0 ? std::min ((juce::int64) std::llround (c.srcLen * spb), frames - off)
                                                 : frames - off;
            const double fadeIn = std::llround (c.fadeIn * spb), fadeOut = std::llround (c.fadeOut * spb);

            // Stops at the clip's end or the file's end; a non-looping clip goes silent after its
            // window, a looping one wraps, and reverse mirrors the index inside the window.
            for (juce::int64 rel = 0; rel < p.length && p.start + rel < total; ++rel)
            {
                if (! c.loop && rel >= seg)
                    break;
                juce::int64 idx = c.loop ? rel % seg : rel;
                if (c.reverse)
                    idx = seg - 1 - idx;

                // left counts the current frame, so a fade-out reaches 1 / fadeOut on the last
                // frame, not zero. Fades are linear and crossfades equal-power: at rel = xIn / 2
                // the incoming gain is sin(pi/4), about 0.707.
                const double left = (double) (p.length - rel);
                double g = c.gain;
                if (fadeIn > 0 && rel < fadeIn)   g *= rel / fadeIn;
                if (fadeOut > 0 && left < fadeOut) g *= left / fadeOut;
                if (p.xIn > 0 && rel < p.xIn)     g *= std::sin ((double) rel / p.xIn * juce::MathConstants<double>::halfPi);
                if (p.xOut > 0 && left < p.xOut)  g *= std::cos ((1.0 - left / p.xOut) * juce::MathConstants<double>::halfPi);

                for (int ch = 0; ch < 2; ++ch)
                {
                    // A mono source feeds both output channels.
                    const int srcCh = std::min (ch, c.audio->getNumChannels() - 1);
                    raw[ch][(size_t) (p.start + rel)] += c.audio->getSample (srcCh, (int) (off + idx)) * g;
                }
            }
        }

        // Constant-power pan: angle runs from 0 at pan -1 to pi/2 at pan 1; track A at -0.5 gives
        // pi/8, left about 0.924 and right about 0.383.
        const double angle = (t.pan + 1.0) * 0.25 * juce::MathConstants<double>::pi;
        for (int i = 0; i < total; ++i)
        {
            // The strip's volume glides up from 0, and its pan gains from 1 to their targets, both
            // over the first 882 frames.
            const double g = ramp (i, 0.0, t.vol);
            expected[0][(size_t) i] += raw[0][(size_t) i] * g * ramp (i, 1.0, std::cos (angle));
            expected[1][(size_t) i] += raw[1][(size_t) i] * g * ramp (i, 1.0, std::sin (angle));
        }
    }

    // The master applies the same ramps at centre pan and volume 0.9.
    const double centre = std::cos (0.25 * juce::MathConstants<double>::pi);
    double worst = 0.0, energy = 0.0;
    int worstAt = 0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < total; ++i)
        {
            const double want = expected[ch][(size_t) i] * ramp (i, 0.0, 0.9) * ramp (i, 1.0, centre);
            const double diff = std::abs (want - wav.audio.getSample (ch, i));
            energy += want * want;
            if (diff > worst)
            {
                worst = diff;
                worstAt = i;
            }
        }

    // Guards against a fixture that renders silence, where a near-zero difference would prove
    // nothing.
    EXPECT_GT (energy, 100.0) << "the fixture must actually make sound";
    EXPECT_LT (worst, 2.0e-4) << "largest difference at frame " << worstAt;

    // The first frames ramp up from silence: the 20 ms start fade.
    EXPECT_LT (std::abs (wav.audio.getSample (0, 0)), 1.0e-3);
}

TEST_F (ExportTest, AutomationIsReadOncePer512FrameBlock)
{
    // The expectation below treats this sample as holding 0.5.
    const int sample = storeSample (8.0, 0.5f);
    const int track = model.addTrack ("Auto");
    model.addClip (track, sample, 0.0, 4.0);

    // Gain 0 up to frame 1000, 1 from frame 1001: read at block starts, the
    // change arrives with the block at 1024 and then glides over 20 ms.
    juce::Array<juce::var> points;
    // Beats are frames divided by 22050 at 120 bpm.
    for (auto [frame, value] : { std::pair<double, double> { 1000.0, 0.0 }, { 1001.0, 1.0 } })
    {
        auto* p = new juce::DynamicObject();
        p->setProperty ("beat", frame / 22050.0);
        p->setProperty ("value", value);
        points.add (juce::var (p));
    }
    ASSERT_TRUE (model.setAutomationLane (track, "gain", points));

    ExportPlanner exporter (model);
    ASSERT_EQ (exporter.exportStems (temp.dir).written, 1);
    const auto wav = readWav (temp.file ("01_Auto.wav"));
    ASSERT_GT (wav.audio.getNumSamples(), 4000);

    // The blocks at 0 and 512 read gain 0; the block at 1024 is the first to read 1.
    EXPECT_EQ (wav.audio.getMagnitude (0, 0, 1024), 0.0f) << "nothing before the block that sees the change";
    const double centre = std::cos (0.25 * juce::MathConstants<double>::pi);
    // The stem has the track's centre pan but no master, hence a single factor of about 0.707: at
    // k = 500 the glide is 501/882, giving about 0.201, and from k = 881 on about 0.354.
    for (int k : { 0, 100, 500, 881, 1500 })
        EXPECT_NEAR (wav.audio.getSample (0, 1024 + k), 0.5 * ramp (k, 0.0, 1.0) * centre, 1.0e-4) << "frame " << 1024 + k;
}

TEST_F (ExportTest, WarpedClipsExportWarpedOrAsPlaybackPlaysThem)
{
    // A 441 Hz tone re-pitched from 240 to 120 bpm sounds an octave lower.
    struct Case { const char* what; bool failedBefore, failsAgain; double expectedHz; bool warned; };
    // failedBefore makes the background render fail; failsAgain decides whether the export's own
    // attempt fails too.
    const Case cases[] = {
        { "the background render is waited for", false, false, 220.5, false },
        { "a render that failed in the background is made again", true, false, 220.5, false },
        { "a render that cannot be made plays unwarped, as in playback", true, true, 441.0, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        AudioEngine engine2 { false };
        ProjectModel project (engine2);
        // Shared and atomic because the renderer runs in the background while the test flips the
        // flag; a null result stands for a failed render.
        auto failing = std::make_shared<std::atomic<bool>> (c.failedBefore);
        project.getWarpCache().setRendererForTesting ([failing] (const LoadedSample::Ptr& s, int mode, double ratio,
                                                                 int transpose, const std::atomic<bool>* cancel)
        {
            juce::Thread::sleep (50);   // not ready when the export starts
            return failing->load() ? LoadedSample::Ptr() : WarpCache::renderSample (s, mode, ratio, transpose, cancel);
        });

        const int sample = project.getSampleStore().addSynth ("tone", EngineTestUtils::sine (1, 22050, 441.0, rate), rate)->id;
        const int track = project.addTrack ("Warp");
        const int clip = project.addClip (track, sample, 0.0, 2.0);
        project.setClipWarp (clip, "repitch", 240.0);
        project.commitChanges();   // playback's plan starts the background render
        // Lets the background render fail and be recorded before choosing what the export's retry
        // returns.
        if (c.failedBefore)
        {
            ASSERT_TRUE (project.getWarpCache().waitUntilIdle (10000));
            ASSERT_TRUE (project.getWarpCache().hasFailed ("1|1|2000|0"));
            failing->store (c.failsAgain);
        }

        ExportPlanner exporter (project);
        const auto file = temp.file ("warp.wav");
        ASSERT_TRUE (exporter.exportMixdown (file).ok);
        const auto wav = readWav (file);
        // Starting at frame 2000 keeps the 20 ms start ramps out of the measurement.
        EXPECT_NEAR (EngineTestUtils::measureFrequency (wav.audio.getReadPointer (0, 2000), 18000, rate), c.expectedHz, 2.0);

        const auto warning = "Export: clip " + juce::String (clip) + " plays unwarped, its warp render failed";
        // The warning must be the latest log entry exactly when the render could not be made.
        EXPECT_EQ (Log::get().latest().text == warning, c.warned) << Log::get().latest().text;
        // Waits so that no background render is still running when project and engine2 are
        // destroyed at the end of the iteration.
        project.getWarpCache().waitUntilIdle (10000);
    }
}

// Mixes and stems come out the same whatever the number of threads: each track
// is rendered the same way and the mix adds them in track order.
TEST_F (ExportTest, ResultDoesNotDependOnTheNumberOfThreads)
{
    juce::Random random (3);
    // Five tracks of noise starting 0.75 beat apart, alternating reverb and delay, each panned by
    // automation from -1 to 1 over six beats.
    for (int t = 0; t < 5; ++t)
    {
        juce::AudioBuffer<float> noise (2, 30000);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < noise.getNumSamples(); ++i)
                noise.setSample (ch, i, (random.nextFloat() - 0.5f) * 0.4f);
        const int sample = model.getSampleStore().addSynth ("n", std::move (noise), rate)->id;
        const int track = model.addTrack ("T" + juce::String (t));
        model.addClip (track, sample, t * 0.75, 7.0);
        model.addFx (track, t % 2 == 0 ? "reverb" : "delay");
        model.addAutomationPoint (track, "pan", 0.0, -1.0);
        model.addAutomationPoint (track, "pan", 6.0, 1.0);
    }

    juce::MemoryBlock reference;
    // Each run writes stems and mix to its own folder; three stems and the mix are concatenated
    // and must match the first run, with one thread, byte for byte.
    for (const int threads : { 1, 2, 3, 8 })
    {
        SCOPED_TRACE (threads);
        ExportPlanner exporter (model);
        exporter.setMaxThreads (threads);
        const auto dir = temp.dir.getChildFile ("t" + juce::String (threads));
        ASSERT_EQ (exporter.exportStems (dir).written, 5);
        ASSERT_TRUE (exporter.exportMixdown (dir.getChildFile ("mix.wav")).ok);

        juce::MemoryBlock all;
        for (const auto& name : { "01_T0.wav", "03_T2.wav", "05_T4.wav", "mix.wav" })
        {
            juce::MemoryBlock bytes;
            ASSERT_TRUE (dir.getChildFile (name).loadFileAsData (bytes));
            all.append (bytes.getData(), bytes.getSize());
        }
        if (reference.isEmpty())
            reference = all;
        EXPECT_TRUE (all == reference);
    }
    // Ensures the comparison covered real audio, not just a few headers.
    EXPECT_GT (reference.getSize(), 100000u);

    // The mixdown streams in chunks: any chunk length (rounded up to whole
    // 512-frame blocks), with any number of threads, writes the same bytes.
    juce::MemoryBlock mixReference;
    ASSERT_TRUE (temp.dir.getChildFile ("t1/mix.wav").loadFileAsData (mixReference));
    // One plan serves every variant; the last Options field sets the chunk length, and each result
    // is compared with the one-thread mix from above.
    const auto plan = ExportPlanner (model).makePlan();
    for (const int chunk : { 512, 1000, 4096, 65536, 1 << 20 })
    {
        for (const int threads : { 1, 3 })
        {
            SCOPED_TRACE (juce::String (chunk) + " frames, " + juce::String (threads) + " threads");
            const auto file = temp.file ("mix_" + juce::String (chunk) + "_" + juce::String (threads) + ".wav");
            ASSERT_TRUE (Exporter::renderMixdown (plan, file, Exporter::Options { threads, {}, nullptr, chunk }).ok);
            juce::MemoryBlock bytes;
            ASSERT_TRUE (file.loadFileAsData (bytes));
            EXPECT_TRUE (bytes == mixReference);
        }
    }
}

// One plan action can make a project hours long: the mixdown streams it (no
// whole-mix buffer, so no length limit), reports progress, and a cancelled
// render leaves neither the target nor its temporary file behind.
TEST_F (ExportTest, AnHoursLongMixdownStreamsAndACancelLeavesNothingBehind)
{
    const int sample = librarySample (1.0, 0.25f);
    const int track = model.addTrack ("Kick");
    const int clip = model.addClip (track, sample, 0.0, 4.0);
    // Beat 99990 at 22050 frames per beat is 2204779500 frames, past the largest int.
    model.moveClip (clip, track, 99990.0);   // about 14 hours at 120 bpm
    model.addFx (track, "reverb");

    const auto plan = ExportPlanner (model).makePlan();
    ASSERT_GT (plan.totalSamples, (juce::int64) std::numeric_limits<int>::max());

    const auto folder = temp.file ("out");
    ASSERT_TRUE (folder.createDirectory());

    struct Case { const char* what; bool stems; };
    for (const Case c : { Case { "mixdown", false }, Case { "stems", true } })
    {
        SCOPED_TRACE (c.what);
        std::atomic<bool> cancel { false };
        std::atomic<int> reports { 0 };
        double lastFraction = 0.0;
        Exporter::Options options;
        options.maxThreads = 2;
        options.cancel = &cancel;
        // On the fourth report exactly one file, the temporary one, must exist in the folder; then
        // the render is cancelled.
        options.progress = [&] (double fraction)
        {
            lastFraction = fraction;
            // Past a few chunks the temporary file is there; then the user cancels.
            if (++reports == 4)
            {
                juce::Array<juce::File> during;
                folder.findChildFiles (during, juce::File::findFiles, true, "*");
                EXPECT_EQ (during.size(), 1) << "the temporary file is being written";
                cancel = true;
            }
        };

        const auto result = c.stems ? Exporter::renderStems (plan, folder, options)
                                    : Exporter::renderMixdown (plan, folder.getChildFile ("mix.wav"), options);
        // Cancelling yields the cancelled error, no report after the fourth, and under 1% progress
        // out of roughly 14 hours.
        EXPECT_FALSE (result.ok);
        EXPECT_EQ (result.error, Exporter::cancelledText);
        EXPECT_EQ (reports.load(), 4);
        EXPECT_GT (lastFraction, 0.0);
        EXPECT_LT (lastFraction, 0.01);

        juce::Array<juce::File> left;
        folder.findChildFiles (left, juce::File::findFiles, true, "*");
        EXPECT_TRUE (left.isEmpty()) << left[0].getFullPathName();
    }
}

// Two edge cases sound alike wherever audio is rendered: a clip that starts
// before beat 0 loses its head (it does not start at 0 intact), and a source
// offset past the end of the audio is silence (not its last frame held).
TEST_F (ExportTest, NegativeStartsAndOffsetsPastTheEndSoundAlikeInPlaybackBounceAndExport)
{
    // Each frame's value, 0.1 plus its index times 1e-6, tells which source frame was played.
    juce::AudioBuffer<float> ramp (1, 8 * 22050);
    for (int i = 0; i < ramp.getNumSamples(); ++i)
        ramp.setSample (0, i, 0.1f + (float) i * 1.0e-6f);
    const int sample = model.getSampleStore().addSynth ("ramp", std::move (ramp), rate)->id;
    const int track = model.addTrack ("Edges");
    const int early = model.addClip (track, sample, -1.0, 3.0);      // plays source beats 1..3 at beats 0..2
    const int late = model.addClip (track, sample, 4.0, 2.0);
    setClip (late, IDs::srcOffset, 9.0);                               // past the 8 beats of audio
    setClip (late, IDs::loop, true);
    model.invalidateSnapshotCache();

    // What each frame should be before the strips' gain: (expected source frame or -1).
    const auto expectedAt = [] (int frame) { return frame < 2 * 22050 ? 22050 + frame : -1; };

    // Playback, from a freshly prepared engine so its ramps match the export's.
    engine.prepare (rate, Exporter::blockSize);
    model.requestPublish();
    model.commitChanges();
    engine.play();
    const int frames = 7 * 22050;
    juce::AudioBuffer<float> played (2, frames);
    // Renders in export-sized blocks, the last one shorter when frames is not a multiple of the
    // block size.
    for (int pos = 0; pos < frames; pos += Exporter::blockSize)
    {
        float* outs[] = { played.getWritePointer (0, pos), played.getWritePointer (1, pos) };
        engine.renderBlock (outs, 2, juce::jmin (Exporter::blockSize, frames - pos));
    }
    engine.stop();

    ExportPlanner exporter (model);
    ASSERT_TRUE (exporter.exportMixdown (temp.file ("edges.wav")).ok);
    const auto exported = readWav (temp.file ("edges.wav")).audio;

    // Two centre-pan factors of about 0.7071, track and master, multiply to 0.5.
    const float gain = 0.5f;   // centre pan on the track and on the master
    // Frame 2000 is past the 882-frame ramps; it expects source frame 24050, (0.1 + 0.02405) * 0.5
    // = 0.062025.
    for (const int frame : { 2000, 22050, 44099, 44100, 60000, 4 * 22050 + 10, 5 * 22050, 6 * 22050 - 1 })
    {
        const int source = expectedAt (frame);
        const float want = source < 0 ? 0.0f : (0.1f + (float) source * 1.0e-6f) * gain;
        EXPECT_NEAR (played.getSample (0, frame), want, 1.0e-5f) << "playback at " << frame;
        EXPECT_NEAR (exported.getSample (0, frame), want, 1.0e-5f) << "export at " << frame;
    }
    // Beats 4 to 6 hold the looping clip whose offset lies past the end: no sound.
    EXPECT_EQ (played.getMagnitude (0, 4 * 22050, 2 * 22050), 0.0f);
    EXPECT_LT (exported.getMagnitude (0, 4 * 22050, 2 * 22050), 1.0e-6f);

    // The bounce of both clips starts at beat 0 with the same audio.
    model.mergeClips ({ early, late });
    // The bounce holds raw source values with no strip gain, from frame 0 for six beats, or 132300
    // frames.
    const auto merged = published().tracks.at (0).clips.at (0);
    EXPECT_EQ (merged.start, 0);
    EXPECT_EQ (merged.length, 6 * 22050);
    for (const int frame : { 0, 22050, 44099, 44100, 4 * 22050 + 10 })
    {
        const int source = expectedAt (frame);
        EXPECT_FLOAT_EQ (merged.sample->buffer.getSample (0, frame), source < 0 ? 0.0f : 0.1f + (float) source * 1.0e-6f)
            << "bounce at " << frame;
    }
}

// A merge plays what is heard once the warp renders are in, however far they
// are, and audio decoded at another device rate at its own speed.
TEST_F (ExportTest, MergeWaitsForWarpRendersAndConvertsRates)
{
    // The 200 ms delay keeps both warp renders unfinished when the merge begins.
    model.getWarpCache().setRendererForTesting ([] (const LoadedSample::Ptr& s, int mode, double ratio, int transpose,
                                                    const std::atomic<bool>* cancel)
    {
        juce::Thread::sleep (200);   // still rendering when the merge starts
        return WarpCache::renderSample (s, mode, ratio, transpose, cancel);
    });

    // Measures the first clip of the first published track, past its start, over 16000 frames.
    const auto measureMerged = [this]
    {
        const auto& clip = published().tracks.at (0).clips.at (0);
        return EngineTestUtils::measureFrequency (clip.sample->buffer.getReadPointer (0, 2000), 16000, rate);
    };

    // A 441 Hz tone re-pitched from 240 to 120 bpm: 220.5 Hz in the merge.
    const int tone = model.getSampleStore().addSynth ("tone", EngineTestUtils::sine (1, 22050, 441.0, rate), rate)->id;
    const int track = model.addTrack ("Merge");
    const int a = model.addClip (track, tone, 0.0, 1.0);
    const int b = model.addClip (track, tone, 1.0, 1.0);
    model.setClipWarp (a, "repitch", 240.0);
    model.setClipWarp (b, "repitch", 240.0);
    model.mergeClips ({ a, b });
    EXPECT_NEAR (measureMerged(), 220.5, 2.0);
    // Removing the first track makes the next merge's track the first one, which measureMerged
    // reads.
    model.removeTrack (track);

    // The same tone decoded while the device ran at 48 kHz keeps its pitch.
    const auto file = temp.file ("tone.wav");
    // Written at 44100 Hz and loaded as if the device ran at 48 kHz; the merge must still measure
    // 441 Hz.
    ASSERT_TRUE (EngineTestUtils::writeWav (file, EngineTestUtils::sine (1, 44100, 441.0, rate), rate, 24));
    const auto at48k = model.getSampleStore().load (file, 48000.0);
    ASSERT_NE (at48k, nullptr);
    const int other = model.addTrack ("Rate");
    const int c = model.addClip (other, at48k->id, 0.0, 1.0);
    const int d = model.addClip (other, at48k->id, 1.0, 1.0);
    model.mergeClips ({ c, d });
    EXPECT_NEAR (measureMerged(), 441.0, 2.0);
}

TEST_F (ExportTest, AudioDecodedAtAnotherRatePlaysAtTheRightSpeed)
{
    // One second of a 441 Hz tone, then a second of silence, decoded as if the
    // device ran at 48 kHz.
    auto tone = EngineTestUtils::sine (1, 88200, 441.0, rate);
    // Frames 44100 onward are silenced, so the tone lasts one second.
    tone.clear (0, 44100, 44100);
    const auto file = temp.file ("tone.wav");
    ASSERT_TRUE (EngineTestUtils::writeWav (file, tone, rate, 24));

    const auto loaded = model.getSampleStore().load (file, 48000.0);
    ASSERT_NE (loaded, nullptr);
    // The loaded sample reports the device rate, 48000.
    ASSERT_EQ (loaded->sampleRate, 48000.0);

    const int track = model.addTrack ("Tone");
    const int clip = model.addClip (track, loaded->id, 0.0, 3.0);
    setClip (clip, IDs::srcOffset, 0.5);   // a quarter second into the source
    setClip (clip, IDs::loop, false);

    ExportPlanner exporter (model);
    ASSERT_TRUE (exporter.exportMixdown (temp.file ("mix.wav")).ok);
    const auto wav = readWav (temp.file ("mix.wav"));

    EXPECT_NEAR (EngineTestUtils::measureFrequency (wav.audio.getReadPointer (0, 1000), 30000, rate), 441.0, 1.0);
    // The tone ends 0.75 s into the clip, at frame 33075.
    EXPECT_GT (EngineTestUtils::rms (wav.audio, 0, 32000, 1000), 0.1f);
    // The window 32000..33000 lies before the end at 33075, and 33200 onward after it; a steady
    // 0.5 sine has an RMS of about 0.354 before strip gains.
    EXPECT_LT (EngineTestUtils::rms (wav.audio, 0, 33200, 5000), 1.0e-3f);
}

TEST_F (ExportTest, WavWritesReplaceTheTargetOnlyWhenComplete)
{
    juce::AudioBuffer<float> buffer (2, 1000);
    buffer.clear();
    buffer.setSample (0, 10, 0.5f);

    const auto target = temp.file ("out.wav");
    ASSERT_TRUE (target.replaceWithText ("old content"));
    // The old text is replaced by a readable WAV with the same frames.
    ASSERT_TRUE (Exporter::writeWav (target, buffer));
    const auto wav = readWav (target);
    EXPECT_EQ (wav.audio.getNumSamples(), 1000);
    EXPECT_NEAR (wav.audio.getSample (0, 10), 0.5f, 1.0e-6f);

    // A target that cannot be replaced by a file fails and leaves nothing behind.
    const auto folder = temp.file ("taken.wav");
    ASSERT_TRUE (folder.createDirectory());
    EXPECT_FALSE (Exporter::writeWav (folder, buffer));
    EXPECT_TRUE (folder.isDirectory());
    // A target whose folder does not exist fails too.
    EXPECT_FALSE (Exporter::writeWav (temp.file ("missing/out.wav"), buffer));

    juce::Array<juce::File> leftovers;
    temp.dir.findChildFiles (leftovers, juce::File::findFiles, false, "*");
    // A non-recursive file search: only out.wav, and no temporary file, remains in the top folder.
    EXPECT_EQ (leftovers.size(), 1) << "only out.wav";
}

// A failed render says why, in words the status bar can show; the stems that
// could be written still are.
TEST_F (ExportTest, FailedRendersCarryTheirReason)
{
    const int sample = librarySample (1.0, 0.25f);
    for (auto* name : { "Kick", "Bass", "Pad" })
        model.addClip (model.addTrack (name), sample, 0.0, 4.0);
    ExportPlanner exporter (model);

    const auto stems = temp.file ("stems");
    // A folder named like the second stem blocks that stem; a plain file cannot serve as a stems
    // folder.
    ASSERT_TRUE (stems.getChildFile ("02_Bass.wav").createDirectory());
    ASSERT_TRUE (temp.file ("plain.txt").replaceWithText ("not a folder"));

    struct Case { const char* what; RenderResult result; int written; const char* reason; };
    // All results are produced while this array is built, in order; the first export writes two of
    // the three stems.
    const Case cases[] = {
        { "a stem blocked by a folder", exporter.exportStems (stems), 2, "02_Bass.wav is a folder" },
        { "stems into a file", exporter.exportStems (temp.file ("plain.txt")), 0, "could not create the folder" },
        { "a mixdown into a missing folder", exporter.exportMixdown (temp.file ("missing/mix.wav")), 0, "does not exist" },
        { "a mixdown onto a folder", exporter.exportMixdown (stems), 0, "stems is a folder" },
        { "an empty plan", Exporter::renderMixdown (RenderPlan {}, temp.file ("none.wav")), 0, "nothing to render" },
    };

    for (const auto& c : cases)
    {
        EXPECT_FALSE (c.result.ok) << c.what;
        EXPECT_EQ (c.result.written, c.written) << c.what;
        EXPECT_TRUE (c.result.error.contains (c.reason)) << c.what << ": " << c.result.error;
    }
    // The stems on either side of the blocked one are still written.
    EXPECT_TRUE (stems.getChildFile ("01_Kick.wav").existsAsFile());
    EXPECT_TRUE (stems.getChildFile ("03_Pad.wav").existsAsFile());

    // A successful mixdown reports one file and no error.
    const auto ok = exporter.exportMixdown (temp.file ("mix.wav"));
    EXPECT_TRUE (ok.ok);
    EXPECT_EQ (ok.written, 1);
    EXPECT_TRUE (ok.error.isEmpty());
}
