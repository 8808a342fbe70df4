// Plugin units end to end against real installed LV2 plugins (swh-lv2, which
// scripts/setup installs): every step in its own process, as a user runs them.
#include "engine/EngineTestUtils.h"
#include "engine/PluginCatalog.h"
#include "model/ModelTestSupport.h"
#include "common/MissingTool.h"
#include <cmath>

using namespace TreeRead;

namespace
{
    // LV2 URIs of the two plugins used below; the plugins listing and the stored pluginId are
    // compared against amp.
    constexpr const char* amp = "http://plugin.org.uk/swh-plugins/amp";
    constexpr const char* limiter = "http://plugin.org.uk/swh-plugins/fastLookaheadLimiter";

    // exitCode stays -1 if the process did not start or did not finish within two minutes; output
    // holds stdout and stderr together.
    struct CliRun
    {
        int exitCode = -1;
        juce::String output;
    };

    // The tool with the scan cache of this test binary's folder and the built scanner.
    CliRun runCli (const juce::File& cacheHome, const juce::StringArray& args)
    {
        // Runs through env so the child gets this test's cache home and the built scanner, and
        // PLINTHMOOR_BRAIN names a path that does not exist.
        juce::StringArray command { "/usr/bin/env", "PLINTHMOOR_BRAIN=/nonexistent/brain.py",
                                    "XDG_CACHE_HOME=" + cacheHome.getFullPathName(),
                                    juce::String ("TESSIK_PLUGIN_SCANNER=") + TESSIK_PLUGIN_SCANNER, TESSIK_CLI_PATH };
        command.addArray (args);
        CliRun run;
        juce::ChildProcess process;
        if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            return run;
        // Read before waiting; the output is taken until the child closes it.
        run.output = process.readAllProcessOutput();
        if (process.waitForProcessToFinish (120000))
            run.exitCode = (int) process.getExitCode();
        return run;
    }

    // Reads the whole file into a buffer sized from the reader; a file that cannot be read gives
    // an empty buffer, which the sample count checks in the tests then catch.
    juce::AudioBuffer<float> readAudio (const juce::File& file)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        juce::AudioBuffer<float> audio;
        if (reader != nullptr)
        {
            audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
            reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
        }
        return audio;
    }

    // Wraps comma-separated action objects into the JSON array that apply reads.
    juce::String plan (const juce::String& actions) { return "[" + actions + "]"; }
}

// Each test gets a fresh temp folder, whose cache subfolder is shared by every CLI run of that
// test. The test also gets the ModelTest model, used to open saved projects in this process.
class CliPluginTest : public ModelTest
{
protected:
    EngineTestUtils::TempDir temp;
    juce::File cache = temp.file ("cache");

    juce::String path (const juce::String& name) { return temp.file (name).getFullPathName(); }

    // Skips every test in this class when the amp bundle is not installed.
    void SetUp() override
    {
        if (! juce::File ("/usr/lib/lv2/amp-swh.lv2").isDirectory())
            TESSIK_SKIP_MISSING ("swh-lv2 (scripts/setup installs it)");
    }

    // A project of `lanes` lanes with `audio` in its library.
    void makeProject (const juce::String& name, int lanes, const juce::AudioBuffer<float>& audio)
    {
        // Written as a 44.1 kHz, 24-bit WAV and imported into a new 120 bpm project, where it
        // becomes sample 1, the sample_id the plans below use.
        ASSERT_TRUE (EngineTestUtils::writeWav (temp.file ("audio.wav"), audio, 44100.0, 24));
        ASSERT_EQ (runCli (cache, { "new", path (name), "--bpm", "120", "--lanes", juce::String (lanes) }).exitCode, 0);
        ASSERT_EQ (runCli (cache, { "import", path (name), path ("audio.wav") }).exitCode, 0);
    }

    // Writes the plan file, then runs apply from project to out, handing back the exit code and
    // output for the test to check.
    CliRun apply (const juce::String& project, const juce::String& actions, const juce::String& out)
    {
        temp.file ("plan.json").replaceWithText (plan (actions));
        return runCli (cache, { "apply", path (project), path ("plan.json"), "-o", path (out) });
    }
};

// Added by name, a parameter set by name, saved, reopened and exported in new
// processes: the exported track is the dry one 6.02 dB (twice) louder.
TEST_F (CliPluginTest, AGainPluginSetByNameIsSavedReopenedAndExported)
{
    makeProject ("song.tessik", 1, EngineTestUtils::sine (2, 44100, 440.0, 44100.0, 0.2f));
    const juce::String clip = R"({"cmd": "add_clip", "args": {"track_id": 1, "sample_id": 1, "start_beats": 0}})";
    ASSERT_EQ (apply ("song.tessik", clip, "dry.tessik").exitCode, 0);

    // The listing is tab-separated format, vendor, name and URI.
    auto run = runCli (cache, { "plugins" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains (juce::String ("LV2\tSteve Harris\tSimple amplifier\t") + amp)) << run.output;

    // 6.0206 dB is 20·log10(2), a gain of two in amplitude; the j delimiter lets the string hold
    // "(dB)" followed by a quote, which would end a plain raw string.
    run = apply ("dry.tessik",
                 R"({"cmd": "add_plugin", "args": {"track_id": 1, "plugin": "Simple amplifier"}},)"
                 R"j({"cmd": "set_fx_param", "args": {"track_id": 1, "unit": 1, "param": "Amps gain (dB)", "value": 6.0206}})j",
                 "wet.tessik");
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("applied 2 of 2")) << run.output;

    // Saved as the unit: format, identifier, name, state and the value set.
    ASSERT_TRUE (model.loadFromFile (temp.file ("wet.tessik")));
    const auto unit = model.getFxChain (1).getChild (0);
    EXPECT_EQ (readString (unit, IDs::fxType), "plugin");
    EXPECT_EQ (readString (unit, IDs::pluginFormat), "LV2");
    EXPECT_EQ (readString (unit, IDs::pluginId), amp);
    EXPECT_EQ (readString (unit, IDs::pluginName), "Simple amplifier");
    EXPECT_TRUE (readString (unit, IDs::pluginState).isNotEmpty());
    // Parameters are stored as index=value pairs, and this plugin's gain is index 0.
    EXPECT_EQ (readString (unit, IDs::pluginParams), "0=6.0206");

    // The assistant sees it by name with its parameters.
    run = runCli (cache, { "context", path ("wet.tessik") });
    EXPECT_TRUE (run.output.contains ("\"name\": \"Simple amplifier\"")) << run.output;
    EXPECT_TRUE (run.output.contains ("\"name\": \"Amps gain (dB)\"")) << run.output;

    ASSERT_EQ (runCli (cache, { "render", path ("dry.tessik"), "--mixdown", path ("dry.wav") }).exitCode, 0);
    run = runCli (cache, { "render", path ("wet.tessik"), "--mixdown", path ("wet.wav") });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto dry = readAudio (temp.file ("dry.wav")), wet = readAudio (temp.file ("wet.wav"));
    ASSERT_EQ (dry.getNumSamples(), wet.getNumSamples());
    // A silent dry render would let the comparison below pass trivially.
    ASSERT_GT (dry.getRMSLevel (0, 0, 44100), 0.01f);
    float worst = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < dry.getNumSamples(); ++i)
            worst = juce::jmax (worst, std::abs (wet.getSample (ch, i) - 2.0f * dry.getSample (ch, i)));
    EXPECT_LT (worst, 1.0e-5f) << "both channels twice as loud, sample for sample";
}

// Plugin actions that cannot apply are refused, not half-applied.
TEST_F (CliPluginTest, UnknownPluginsUnitsAndParametersAreRefused)
{
    makeProject ("song.tessik", 1, EngineTestUtils::sine (2, 4410, 440.0, 44100.0, 0.2f));
    // track_id 0 in a plan adds to the master chain, which the model reads back as chain -1.
    ASSERT_EQ (apply ("song.tessik", R"({"cmd": "add_plugin", "args": {"track_id": 0, "plugin": "Simple amplifier"}})",
                      "master.tessik").exitCode, 0);
    ASSERT_TRUE (model.loadFromFile (temp.file ("master.tessik")));
    EXPECT_EQ (model.getFxChain (-1).getNumChildren(), 1) << "track 0 is the master";

    // Each action fails one way: an unknown plugin name, unit 2 on a one-unit chain, an unknown
    // parameter name, and an index with no parameter.
    for (const auto* action : {
             R"({"cmd": "add_plugin", "args": {"track_id": 1, "plugin": "No Such Plugin"}})",
             R"({"cmd": "set_fx_param", "args": {"track_id": 0, "unit": 2, "param": "0", "value": 1}})",
             R"({"cmd": "set_fx_param", "args": {"track_id": 0, "unit": 1, "param": "Nonexistent", "value": 1}})",
             R"({"cmd": "set_fx_param", "args": {"track_id": 0, "unit": 1, "param": "7", "value": 1}})" })
    {
        const auto run = apply ("master.tessik", action, "out.tessik");
        // "applied 0 of 1" shows the plan ran but refused the action; the exit code is not checked
        // here.
        EXPECT_TRUE (run.output.contains ("applied 0 of 1")) << action << "\n" << run.output;
    }

    // By index, clamped to the parameter's range (-70 .. 70 dB).
    const auto run = apply ("master.tessik",
                            R"({"cmd": "set_fx_param", "args": {"track_id": 0, "unit": 1, "param": 0, "value": 500}})",
                            "out.tessik");
    EXPECT_TRUE (run.output.contains ("applied 1 of 1")) << run.output;
    ASSERT_TRUE (model.loadFromFile (temp.file ("out.tessik")));
    EXPECT_EQ (readString (model.getFxChain (-1).getChild (0), IDs::pluginParams), "0=70");
}

// A plugin not installed here keeps its unit: it passes audio through and its
// stored state and values come back byte for byte from a save in another process.
TEST_F (CliPluginTest, AMissingPluginPassesThroughAndKeepsItsStateByteForByte)
{
    makeProject ("song.tessik", 1, EngineTestUtils::sine (2, 22050, 440.0, 44100.0, 0.2f));
    ASSERT_EQ (apply ("song.tessik", R"({"cmd": "add_clip", "args": {"track_id": 1, "sample_id": 1, "start_beats": 0}})",
                      "dry.tessik").exitCode, 0);

    const juce::String state = "AAEC/+/9YWJj\nZGVm+/8=";   // odd bytes and a line break: kept as they are
    ASSERT_TRUE (model.loadFromFile (temp.file ("dry.tessik")));
    // Built by hand in this process with a pluginId that no installed plugin has, so the next
    // process must load and save the unit without ever creating the plugin.
    juce::ValueTree unit (IDs::FX);
    unit.setProperty (IDs::fxType, "plugin", nullptr);
    unit.setProperty (IDs::bypass, false, nullptr);
    unit.setProperty (IDs::pluginFormat, "LV2", nullptr);
    unit.setProperty (IDs::pluginId, "urn:tessik:test:not-installed", nullptr);
    unit.setProperty (IDs::pluginName, "Gone Away", nullptr);
    unit.setProperty (IDs::pluginState, state, nullptr);
    // Indices out of order must come back as the same text.
    unit.setProperty (IDs::pluginParams, "3=0.25;1=-12", nullptr);
    model.getFxChain (1).appendChild (unit, nullptr);
    ASSERT_TRUE (model.saveToFile (temp.file ("missing.tessik")));

    // Reopened and saved elsewhere by another process, with an edit beside it.
    auto run = apply ("missing.tessik", R"({"cmd": "rename_track", "args": {"track_id": 1, "name": "Kept"}})", "again.tessik");
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("Gone Away")) << "the log names the missing plugin\n" << run.output;

    ASSERT_TRUE (model.loadFromFile (temp.file ("again.tessik")));
    const auto kept = model.getFxChain (1).getChild (0);
    EXPECT_EQ (readString (kept, IDs::pluginState), state);
    EXPECT_EQ (readString (kept, IDs::pluginParams), "3=0.25;1=-12");
    EXPECT_EQ (readString (kept, IDs::pluginId), "urn:tessik:test:not-installed");
    EXPECT_EQ (readString (kept, IDs::pluginName), "Gone Away");

    run = runCli (cache, { "context", path ("again.tessik") });
    // context flags the unit as missing.
    EXPECT_TRUE (run.output.contains ("\"missing\": true")) << run.output;

    ASSERT_EQ (runCli (cache, { "render", path ("dry.tessik"), "--mixdown", path ("dry.wav") }).exitCode, 0);
    ASSERT_EQ (runCli (cache, { "render", path ("again.tessik"), "--mixdown", path ("again.wav") }).exitCode, 0);
    const auto dry = readAudio (temp.file ("dry.wav")), again = readAudio (temp.file ("again.wav"));
    ASSERT_EQ (dry.getNumSamples(), again.getNumSamples());
    // Every 97th frame of both channels must be exactly equal, so the unit neither changes nor
    // delays the audio.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < dry.getNumSamples(); i += 97)
            ASSERT_EQ (dry.getSample (ch, i), again.getSample (ch, i)) << "passes through, frame " << i;
}

// A lookahead limiter delays its track; the other track is delayed as much, so
// both clicks land together, on the frame of their beat, in stems and mixdown.
TEST_F (CliPluginTest, LatencyIsCompensatedToTheSampleInAnExport)
{
    // A one-sample click of 0.5 at frame 0 on both channels, 4410 frames long.
    juce::AudioBuffer<float> click (2, 4410);
    click.clear();
    click.setSample (0, 0, 0.5f);
    click.setSample (1, 0, 0.5f);
    makeProject ("song.tessik", 2, click);

    // Both lanes play the click at beat 1, and only lane 1 gets the limiter.
    auto run = apply ("song.tessik",
                      R"({"cmd": "add_clip", "args": {"track_id": 1, "sample_id": 1, "start_beats": 1}},)"
                      R"({"cmd": "add_clip", "args": {"track_id": 2, "sample_id": 1, "start_beats": 1}},)"
                      R"({"cmd": "add_plugin", "args": {"track_id": 1, "plugin": "Fast Lookahead limiter"}})",
                      "latent.tessik");
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("applied 3 of 3")) << run.output;

    run = runCli (cache, { "context", path ("latent.tessik") });
    EXPECT_TRUE (run.output.contains ("\"latency\": 220")) << "5 ms at 44.1 kHz\n" << run.output;

    ASSERT_EQ (runCli (cache, { "render", path ("latent.tessik"), "--stems", path ("stems") }).exitCode, 0);
    ASSERT_EQ (runCli (cache, { "render", path ("latent.tessik"), "--mixdown", path ("mix.wav") }).exitCode, 0);

    // At 120 bpm a beat lasts 0.5 s, and 0.5 × 44100 = 22050 frames.
    const int beat = 22050;   // beat 1 at 120 bpm
    const auto limited = readAudio (temp.file ("stems").getChildFile ("01_Lane_1.wav"));
    const auto dry = readAudio (temp.file ("stems").getChildFile ("02_Lane_2.wav"));
    const auto mix = readAudio (temp.file ("mix.wav"));
    // Leaves room after the beat for the limited click to appear.
    ASSERT_GT (limited.getNumSamples(), beat + 1000);
    ASSERT_EQ (limited.getNumSamples(), dry.getNumSamples()) << "latency frames are dropped, not added";
    ASSERT_EQ (mix.getNumSamples(), dry.getNumSamples());
    for (int ch = 0; ch < 2; ++ch)
    {
        // All three outputs must peak exactly at the beat frame; had the 220 frames not been
        // compensated, the limited stem would peak at 22270.
        EXPECT_EQ (EngineTestUtils::indexOfPeak (limited.getReadPointer (ch), limited.getNumSamples()), beat) << ch;
        EXPECT_EQ (EngineTestUtils::indexOfPeak (dry.getReadPointer (ch), dry.getNumSamples()), beat) << ch;
        EXPECT_EQ (EngineTestUtils::indexOfPeak (mix.getReadPointer (ch), mix.getNumSamples()), beat) << ch;
        // The limited stem must still carry the click, so its peak index comes from real signal.
        EXPECT_GT (limited.getSample (ch, beat), 0.1f) << "the limited click is heard";
    }
}
