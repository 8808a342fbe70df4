#pragma once

// Small fixtures shared by the melody, vocal and reference tests: tone WAVs
// written in code, a bounded message-loop pump, a log reader and a local
// process helper.

#include "base/Log.h"
#include "base/SidecarClient.h"
#include "common/TestAudio.h"
#include "common/ChangeCounter.h"
#include "common/TestMessageLoop.h"
#include "common/LogWatch.h"
#include "common/UniqueTempFolder.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

namespace melodytest
{
    struct Tone
    {
        double hz = 440.0;      // 0 = silence
        double seconds = 0.5;
        bool saw = false;
    };

    inline double midiHz (int midi) { return 440.0 * std::pow (2.0, (midi - 69) / 12.0); }

    // A mono 16-bit WAV of the tones one after another, each faded in and out
    // over 5 ms so that no click reads as an onset.
    inline bool writeToneWav (const juce::File& file, const std::vector<Tone>& tones, double rate = 44100.0)
    {
        int total = 0;
        for (auto& t : tones)
            total += (int) std::lround (t.seconds * rate);

        juce::AudioBuffer<float> buffer (1, juce::jmax (1, total));
        buffer.clear();
        int pos = 0;
        const int ramp = (int) (0.005 * rate);

        for (auto& t : tones)
        {
            const int n = (int) std::lround (t.seconds * rate);
            double phase = 0.0;

            for (int i = 0; i < n && t.hz > 0.0; ++i)
            {
                const float env = (float) juce::jmin (1.0, juce::jmin ((double) i / ramp, (double) (n - 1 - i) / ramp));
                const float v = t.saw ? (float) (2.0 * phase - 1.0) * 0.3f
                                      : (float) std::sin (2.0 * juce::MathConstants<double>::pi * phase) * 0.5f;
                buffer.setSample (0, pos + i, v * env);
                phase += t.hz / rate;
                phase -= std::floor (phase);
            }
            pos += n;
        }

        return TestAudio::writeWav (file, buffer, rate, 16);
    }

    using TestMessageLoop::pumpUntil;
    using ::LogWatch;

    inline void pumpFor (int ms)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
    }


    // Python's http.server on 127.0.0.1 serving one folder; started and killed
    // by the test that owns it.
    class LocalHttpServer
    {
    public:
        explicit LocalHttpServer (const juce::File& folder)
        {
            if (! juce::File ("/usr/bin/python3").existsAsFile())
                return;

            // Ask the system for a free port, then hand it to the server.
            {
                juce::StreamingSocket probe;
                if (! probe.createListener (0, "127.0.0.1"))
                    return;
                port = probe.getBoundPort();
            }

            if (port <= 0)
                return;

            juce::StringArray args { "/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1",
                                     "--directory", folder.getFullPathName(), juce::String (port) };
            if (! process.start (args, 0))
                return;

            started = true;
            const auto deadline = juce::Time::getMillisecondCounter() + 15000;
            while (juce::Time::getMillisecondCounter() < deadline)
            {
                juce::StreamingSocket s;
                if (s.connect ("127.0.0.1", port, 200))
                {
                    ready = true;
                    break;
                }
                if (! process.isRunning())
                    break;
                juce::Thread::sleep (50);
            }
        }

        ~LocalHttpServer()
        {
            if (started)
            {
                process.kill();
                process.waitForProcessToFinish (5000);
            }
        }

        bool isReady() const noexcept { return ready; }
        juce::String urlFor (const juce::String& name) const
        {
            return "http://127.0.0.1:" + juce::String (port) + "/" + name;
        }

    private:
        juce::ChildProcess process;
        int port = 0;
        bool started = false;
        bool ready = false;
    };

    // A stand-in sidecar: a tiny script that records every request it gets and
    // answers each command with the reply set for it (ok false otherwise).
    class FakeSidecar
    {
    public:
        FakeSidecar()
        {
            folder.createDirectory();
            script().replaceWithText (
                "import json, os, sys\n"
                "here = os.path.dirname(os.path.abspath(__file__))\n"
                "req = json.load(sys.stdin)\n"
                "if req['cmd'] == 'separate' and req['args'].get('out_dir'):\n"   // the real one makes it first
                "    os.makedirs(req['args']['out_dir'], exist_ok=True)\n"
                "with open(os.path.join(here, 'requests.jsonl'), 'a') as f:\n"
                "    f.write(json.dumps(req) + '\\n')\n"
                "replies = json.load(open(os.path.join(here, 'replies.json')))\n"
                "print(json.dumps(replies.get(req['cmd'], {'ok': False, 'error': 'no reply set'})))\n");
            folder.getChildFile ("replies.json").replaceWithText ("{}");
        }

        ~FakeSidecar() { folder.deleteRecursively(); }

        void attach (SidecarClient& client) const
        {
            client.setInterpreterPath ("/usr/bin/python3");
            client.setScriptPath (script().getFullPathName());
        }

        // replyJson is the JSON text of the whole reply object.
        void setReply (const juce::String& command, const juce::String& replyJson)
        {
            auto all = juce::JSON::parse (folder.getChildFile ("replies.json"));
            if (all.getDynamicObject() == nullptr)
                all = juce::var (new juce::DynamicObject());
            all.getDynamicObject()->setProperty (command, juce::JSON::parse (replyJson));
            folder.getChildFile ("replies.json").replaceWithText (juce::JSON::toString (all, true));
        }

        // The "args" of every request for this command, oldest first.
        std::vector<juce::var> argsFor (const juce::String& command) const
        {
            std::vector<juce::var> found;
            juce::StringArray lines;
            lines.addLines (folder.getChildFile ("requests.jsonl").loadFileAsString());
            for (auto& line : lines)
            {
                auto req = juce::JSON::parse (line);
                if (req.getProperty ("cmd", {}).toString() == command)
                    found.push_back (req.getProperty ("args", {}));
            }
            return found;
        }

        juce::File getFolder() const { return folder; }

    private:
        juce::File script() const { return folder.getChildFile ("fake_brain.py"); }

        juce::File folder = makeUniqueTempFolder ("tessik-fake-sidecar");
    };

    inline juce::File programOnPath (const juce::String& name)
    {
        for (auto dir : { "/usr/bin", "/usr/local/bin", "/bin" })
        {
            auto f = juce::File (dir).getChildFile (name);
            if (f.existsAsFile())
                return f;
        }
        return {};
    }

    // Phrases spoken by espeak-ng, with a second of silence after each; the parts
    // are made in dir. phraseStarts receives each phrase's start in seconds.
    inline bool writeSpeech (const juce::File& dir, const juce::File& file, const juce::StringArray& phrases,
                             std::vector<double>& phraseStarts)
    {
        const auto espeak = programOnPath ("espeak-ng");
        if (espeak == juce::File())
            return false;

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        juce::AudioBuffer<float> all (1, 0);
        double rate = 22050.0;
        const double pause = 1.0;

        for (int i = 0; i < phrases.size(); ++i)
        {
            auto part = dir.getChildFile ("part" + juce::String (i) + ".wav");
            juce::ChildProcess p;
            if (! p.start (juce::StringArray { espeak.getFullPathName(), "-w", part.getFullPathName(), phrases[i] }, 0)
                || ! p.waitForProcessToFinish (30000))
                return false;

            std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (part));
            if (reader == nullptr)
                return false;
            rate = reader->sampleRate;

            const int pauseFrames = (int) (pause * rate);
            const int start = all.getNumSamples() + (i == 0 ? pauseFrames / 2 : 0);
            phraseStarts.push_back (start / rate);

            juce::AudioBuffer<float> grown (1, start + (int) reader->lengthInSamples + pauseFrames);
            grown.clear();
            grown.copyFrom (0, 0, all, 0, 0, all.getNumSamples());
            reader->read (&grown, start, (int) reader->lengthInSamples, 0, true, false);
            all = std::move (grown);
        }

        return TestAudio::writeWav (file, all, rate);
    }
} // namespace melodytest

#include "engine/AudioEngine.h"
#include "model/ProjectModel.h"
#include "assistant/SampleAnalyser.h"
#include "melody/MelodyTools.h"

namespace melodytest
{
    // Points the sidecar client at the repository's script for the lifetime of
    // the fixture; the client reads these when it is constructed.
    struct SidecarEnvironment
    {
        juce::String oldPython = juce::SystemStats::getEnvironmentVariable ("PLINTHMOOR_PYTHON", {});
        juce::String oldBrain = juce::SystemStats::getEnvironmentVariable ("PLINTHMOOR_BRAIN", {});

        SidecarEnvironment()
        {
            ::setenv ("PLINTHMOOR_PYTHON", "/usr/bin/python3", 1);
            ::setenv ("PLINTHMOOR_BRAIN", brain().getFullPathName().toRawUTF8(), 1);
        }

        ~SidecarEnvironment()
        {
            restore ("PLINTHMOOR_PYTHON", oldPython);
            restore ("PLINTHMOOR_BRAIN", oldBrain);
        }

        static juce::File brain() { return juce::File (TESSIK_SOURCE_DIR).getChildFile ("sidecar/brain.py"); }

        static void restore (const char* name, const juce::String& value)
        {
            if (value.isEmpty())
                ::unsetenv (name);
            else
                ::setenv (name, value.toRawUTF8(), 1);
        }
    };

    // A model without an audio device with the melody tools and the sample
    // analyser beside it, whose sidecar is a FakeSidecar, with a temporary
    // folder for generated audio. Records progress reports.
    struct ModelFixture
    {
        AudioEngine engine { false };
        ProjectModel model { engine };
        SidecarClient client;
        SampleAnalyser analyser { model, client };
        MelodyTools melodyTools { model, client };
        FakeSidecar sidecar;
        juce::File dir = makeUniqueTempFolder ("tessik-melody");
        std::vector<std::pair<double, juce::String>> progress;
        ChangeCounter changes { model };
        int& structureChanges = changes.count;

        ModelFixture()
        {
            dir.createDirectory();
            sidecar.attach (client);
            melodyTools.onProgress = [this] (double f, const juce::String& t) { progress.emplace_back (f, t); };
        }

        ~ModelFixture()
        {
            // Let replies still in flight (sample analysis) arrive while the model lives.
            pumpUntil ([this] { return client.pendingRequests() == 0; }, 30000);
            dir.deleteRecursively();
        }

        // Writes the tones as a WAV, imports it and places it on a new track.
        int clipOfTones (const juce::String& fileName, const std::vector<Tone>& tones, double startBeats = 0.0,
                         int trackId = -1)
        {
            auto file = dir.getChildFile (fileName);
            if (! writeToneWav (file, tones))
                return -1;
            const int sampleId = model.loadSampleFile (file, "manual");
            if (sampleId < 0)
                return -1;
            if (trackId < 0)
                trackId = model.addTrack ("Lane");
            return model.addClip (trackId, sampleId, startBeats, model.sampleLengthBeats (sampleId));
        }

        bool lastProgressHidden() const
        {
            return ! progress.empty() && progress.back().first < 0.0 && progress.back().second.isEmpty();
        }

        juce::String documentText() const { return model.getState().toXmlString(); }

        // Waits until no sidecar call of the fixture is outstanding.
        bool waitForReplies (int maxMs = 60000)
        {
            return pumpUntil ([this] { return client.pendingRequests() == 0; }, maxMs);
        }

        juce::ValueTree trackNamed (const juce::String& name) const
        {
            for (const auto& t : model.tracks())
                if (t.getProperty (IDs::name).toString() == name)
                    return t;
            return {};
        }
    };
} // namespace melodytest
