// The sine-among-busy-tracks scenario on a real device: Tessik plays through
// JACK (the dummy server in CI) and a recording client of this test records its
// output while the plans change during playback.
#include "engine/AudioEngine.h"
#include "engine/rt/SineAmongBusyTracks.h"
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <juce_events/juce_events.h>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

namespace
{
    // A JACK client with two inputs that records whatever is connected to them
    // into buffers sized up front.
    class Recorder
    {
    public:
        explicit Recorder (int maxFrames)
        {
            for (auto& c : channels)
                c.assign ((size_t) maxFrames, 0.0f);

            client = jack_client_open ("tessik-test-recorder", JackNoStartServer, nullptr);
            if (client == nullptr)
                return;
            inputs[0] = jack_port_register (client, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
            inputs[1] = jack_port_register (client, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
            jack_set_process_callback (client, &Recorder::process, this);
            if (jack_activate (client) != 0)
                close();
        }

        ~Recorder() { close(); }

        bool isOpen() const { return client != nullptr; }
        double getSampleRate() const { return (double) jack_get_sample_rate (client); }

        // Connects the other client's first two outputs (not the system's) to the inputs.
        bool connectToOtherOutputs()
        {
            const char** ports = jack_get_ports (client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
            if (ports == nullptr)
                return false;
            std::vector<juce::String> sources;
            for (int i = 0; ports[i] != nullptr; ++i)
                if (! juce::String (ports[i]).startsWith ("system:"))
                    sources.push_back (ports[i]);
            jack_free (ports);
            if (sources.size() < 2)
                return false;
            std::sort (sources.begin(), sources.end());
            return jack_connect (client, sources[0].toRawUTF8(), jack_port_name (inputs[0])) == 0
                && jack_connect (client, sources[1].toRawUTF8(), jack_port_name (inputs[1])) == 0;
        }

        void start()        { framesWritten.store (0); recording.store (true); }
        void stop()         { recording.store (false); }
        int frames() const  { return framesWritten.load(); }
        const std::vector<float>& channel (int c) const { return channels[(size_t) c]; }

    private:
        static int process (jack_nframes_t n, void* arg)
        {
            auto& self = *static_cast<Recorder*> (arg);
            if (! self.recording.load())
                return 0;
            const int at = self.framesWritten.load();
            const int count = std::min ((int) n, (int) self.channels[0].size() - at);
            for (int c = 0; c < 2 && count > 0; ++c)
            {
                const auto* in = static_cast<const float*> (jack_port_get_buffer (self.inputs[c], n));
                std::copy (in, in + count, self.channels[(size_t) c].begin() + at);
            }
            self.framesWritten.store (at + std::max (0, count));
            return 0;
        }

        void close()
        {
            if (client != nullptr)
                jack_client_close (client);
            client = nullptr;
        }

        jack_client_t* client = nullptr;
        jack_port_t* inputs[2] = { nullptr, nullptr };
        std::vector<float> channels[2];
        std::atomic<bool> recording { false };
        std::atomic<int> framesWritten { 0 };
    };

    void runMessageLoop (int ms)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
    }

    // Stretches of the recorded left channel (the sine track alone) that are not
    // the steady sine: each window's least-squares fit of the 440 Hz sine gives
    // its level and what is left over (a step, a foreign tail, a dropout).
    struct Disturbance
    {
        int windows = 0;
        int bad = 0;
        float lowestLevel = 1.0f, highestLevel = 1.0f, worstResidualDb = -200.0f;
    };

    Disturbance measure (const std::vector<float>& left, int from, int to, double rate)
    {
        constexpr int window = 1024;
        std::vector<float> levels, residuals;
        for (int start = from; start + window <= to; start += window)
        {
            double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
            for (int i = 0; i < window; ++i)
            {
                const double w = 2.0 * juce::MathConstants<double>::pi * SineAmongBusyTracks::sineHz * (start + i) / rate;
                const double s = std::sin (w), c = std::cos (w), x = left[(size_t) (start + i)];
                ss += s * s; sc += s * c; cc += c * c; xs += x * s; xc += x * c;
            }
            const double det = ss * cc - sc * sc;
            const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
            double rest = 0.0;
            for (int i = 0; i < window; ++i)
            {
                const double w = 2.0 * juce::MathConstants<double>::pi * SineAmongBusyTracks::sineHz * (start + i) / rate;
                const double e = left[(size_t) (start + i)] - (a * std::sin (w) + b * std::cos (w));
                rest += e * e;
            }
            const double amplitude = std::sqrt (a * a + b * b);
            levels.push_back ((float) amplitude);
            residuals.push_back ((float) (std::sqrt (rest / window) / std::max (1.0e-9, amplitude / std::sqrt (2.0))));
        }

        Disturbance d;
        if (levels.empty())
            return d;
        auto sorted = levels;
        std::nth_element (sorted.begin(), sorted.begin() + (long) sorted.size() / 2, sorted.end());
        const float typical = sorted[sorted.size() / 2];
        d.windows = (int) levels.size();
        for (size_t i = 0; i < levels.size(); ++i)
        {
            const float level = levels[i] / typical;
            const float residualDb = juce::Decibels::gainToDecibels (residuals[i], -200.0f);
            d.lowestLevel = std::min (d.lowestLevel, level);
            d.highestLevel = std::max (d.highestLevel, level);
            d.worstResidualDb = std::max (d.worstResidualDb, residualDb);
            if (std::abs (level - 1.0f) > 0.05f || residualDb > -30.0f)
                ++d.bad;
        }
        return d;
    }
}

// Recorded twice, with the edits and without: the edits may not disturb the sine
// track more than the dummy server's own glitches do in the run without them.
TEST (EngineDevice, SineTrackIsUndisturbedWhileTracksAboveItComeAndGo)
{
    AudioEngine engine;
    if (! engine.hasDevice())
    {
        if (juce::SystemStats::getEnvironmentVariable ("TESSIK_REQUIRE_DEVICE", {}) == "1")
            FAIL() << "no audio device (is the JACK dummy server running?)";
        GTEST_SKIP() << "no audio device";
    }
    const double rate = engine.getSampleRate();

    constexpr int settleMs = 2000, editEveryMs = 400, tailMs = 800;
    const auto& edits = SineAmongBusyTracks::edits();
    const int recordMs = settleMs + editEveryMs * (int) edits.size() + tailMs;

    Recorder recorder ((int) (rate * (recordMs + 2000) / 1000.0));
    ASSERT_TRUE (recorder.isOpen()) << "the recording client could not join the JACK server";
    ASSERT_DOUBLE_EQ (recorder.getSampleRate(), rate);
    ASSERT_TRUE (recorder.connectToOtherOutputs()) << "Tessik's output ports were not found";

    const auto playAndRecord = [&] (bool withEdits)
    {
        engine.stop();
        engine.getSnapshotHolder().publish (SineAmongBusyTracks::plan (SineAmongBusyTracks::initialOrder(), rate));
        runMessageLoop (300);   // the previous run's tails die away
        recorder.start();
        engine.play();
        runMessageLoop (settleMs);
        for (const auto& edit : edits)
        {
            if (withEdits)
                engine.getSnapshotHolder().publish (SineAmongBusyTracks::plan (edit.order, rate));
            runMessageLoop (editEveryMs);
        }
        runMessageLoop (tailMs);
        recorder.stop();
        engine.stop();

        // From just before the first edit to the end.
        const int from = (int) (rate * (settleMs - 300) / 1000.0);
        return measure (recorder.channel (0), from, recorder.frames(), rate);
    };

    const auto quiet = playAndRecord (false);
    const auto edited = playAndRecord (true);

    const auto describe = [] (const Disturbance& d)
    {
        return juce::String (d.bad) + " of " + juce::String (d.windows) + " windows off, level "
             + juce::String (d.lowestLevel, 2) + " .. " + juce::String (d.highestLevel, 2)
             + ", residual up to " + juce::String (d.worstResidualDb, 1) + " dB";
    };
    std::cout << "without edits: " << describe (quiet) << "\nwith edits:    " << describe (edited) << std::endl;

    EXPECT_GT (quiet.windows, 50) << "too little was recorded";
    EXPECT_GT (edited.windows, 50) << "too little was recorded";
    // An edit that disturbs the track spoils tens of windows (a second or more);
    // the margin leaves room for a few more scheduling glitches in one run than
    // in the other on a loaded machine.
    EXPECT_LE (edited.bad, quiet.bad + edited.windows / 10) << "with edits: " << describe (edited) << "; without: " << describe (quiet);
}
