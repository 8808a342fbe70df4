/*
 * Checks that services built around one shared SidecarClient drop replies that come late. Each
 * case builds a melody, reference, analysis or assistant service and starts a single request
 * against a FakeSidecar whose canned replies would all change the project. The service is then
 * destroyed before the reply is dispatched. The test pumps the message loop until the client has
 * nothing pending, then confirms that no callback counted and that the project's XML state is
 * unchanged. The client lives for the whole test while each service lives only inside its lambda.
 */
#include <gtest/gtest.h>
#include "melody/MelodyTestSupport.h"
#include "assistant/AssistantService.h"
#include "reference/ReferenceImporter.h"

#include <memory>

// The services beside a model share one client, which outlives each of them: a
// reply that arrives after the service that asked is gone reaches nothing,
// neither the service's callbacks nor the project.

using namespace melodytest;

TEST (SidecarClientShared, RepliesForAServiceThatIsGoneAreDropped)
{
    AudioEngine engine (false);
    ProjectModel model (engine);
    SidecarClient client;
    FakeSidecar sidecar;
    sidecar.attach (client);

    // Every reply is a success that would change the project.
    sidecar.setReply ("extract_melody", R"({"ok": true, "key": "A", "mode": "minor", "notes": [{"midi": 57, "start": 0, "end": 0.5}]})");
    sidecar.setReply ("segment", R"({"ok": true, "segments": [{"start": 0.2, "end": 0.6}, {"start": 0.9, "end": 1.3}]})");
    sidecar.setReply ("analyze", R"({"ok": true, "features": {"bpm": 128, "role": "bass"}})");
    sidecar.setReply ("plan", R"({"ok": true, "reasoning": "r", "actions": [], "usage": {"prompt": 3, "completion": 4}})");
    sidecar.setReply ("suggest_moves", R"({"ok": true, "moves": [{"title": "t"}], "usage": {"prompt": 3, "completion": 4}})");
    sidecar.setReply ("match", R"({"ok": true, "ranked": [{"id": 1}]})");
    sidecar.setReply ("separate", R"({"ok": true, "stems": {}})");

    auto dir = makeUniqueTempFolder ("tessik-shared-client");
    ASSERT_TRUE (dir.createDirectory());
    const auto wav = dir.getChildFile ("tones.wav");
    ASSERT_TRUE (writeToneWav (wav, { { 440.0, 1.0 }, { 0.0, 0.5 } }));
    const int sample = model.loadSampleFile (wav, "manual");
    ASSERT_GE (sample, 0);
    // A clip covering the whole sample on a new track gives the melody cases a clip id to work on.
    const int clip = model.addClip (model.addTrack ("Lane"), sample, 0.0, model.sampleLengthBeats (sample));

    // Each case starts one request and lets its service go at once.
    struct Case { const char* name; std::function<void (int& calls)> askAndLeave; };
    const Case cases[] = {
        { "melody extraction", [&] (int& calls)
            {
                MelodyTools tools (model, client);
                // Only a negative fraction is counted, so a normal progress report does not change
                // calls.
                tools.onProgress = [&calls] (double fraction, const juce::String&) { calls += fraction < 0.0 ? 1 : 0; };
                tools.extractMelody (clip);
            } },
        { "vocal split", [&] (int& calls)
            {
                MelodyTools tools (model, client);
                tools.onProgress = [&calls] (double fraction, const juce::String&) { calls += fraction < 0.0 ? 1 : 0; };
                tools.splitClipAtVocal (clip);
            } },
        { "stem separation", [&] (int& calls)
            {
                ReferenceImporter importer (model, client);
                importer.importReferenceFile (wav, true, [&calls] (const juce::String&) { ++calls; });
            } },
        { "sample analysis", [&] (int& calls)
            {
                SampleAnalyser analyser (model, client);
                analyser.onSampleAnalysed = [&calls] { ++calls; };
                analyser.analyzeSample (sample, wav, 0.0, {}, {});
            } },
        { "chat", [&] (int& calls)
            {
                AssistantService assistant (model, client);
                assistant.onTokenUsage = [&calls] (int, int, int) { ++calls; };
                assistant.askBrain ("x", [&calls] (bool, const juce::String&, const juce::var&, const juce::StringArray&,
                                                   const juce::String&) { ++calls; }, "low", {});
            } },
        { "moves", [&] (int& calls)
            {
                AssistantService assistant (model, client);
                assistant.onTokenUsage = [&calls] (int, int, int) { ++calls; };
                assistant.requestMoves ({}, {}, [&calls] (bool, const std::vector<AssistantService::BrainMove>&,
                                                          const juce::String&) { ++calls; });
            } },
        { "sample suggestions", [&] (int& calls)
            {
                AssistantService assistant (model, client);
                assistant.suggest ("dark", [&calls] (const juce::Array<int>&) { ++calls; });
            } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The XML snapshot taken before the request is the baseline; a reply applied to the model
        // would change it.
        const auto before = model.getState().toXmlString();
        int calls = 0;

        c.askAndLeave (calls);
        // Right after the service is gone its request must still be outstanding in the client,
        // which proves the case really exercises a late reply.
        EXPECT_EQ (client.pendingRequests(), 1) << "the request outlives its service";

        ASSERT_TRUE (pumpUntil ([&] { return client.pendingRequests() == 0; }, 30000));
        // Pumping a little longer after the count drops lets any message posted with the reply run
        // before the checks.
        pumpFor (50);
        EXPECT_EQ (calls, 0);
        EXPECT_EQ (model.getState().toXmlString(), before);
    }

    // One recorded segment call shows the request was answered by the fake sidecar rather than
    // dropped inside the client.
    EXPECT_EQ (sidecar.argsFor ("segment").size(), 1u) << "each request did reach the sidecar";
    dir.deleteRecursively();
}
