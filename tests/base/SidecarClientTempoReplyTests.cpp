#include "model/ModelTestSupport.h"
#include "assistant/SampleAnalyser.h"

// The tempo in an "analyze" reply reaches warping only when it is one a loop
// can have: a misread or damaged reply leaves the sample without a tempo.
TEST_F (ModelTest, AnAnalysedTempoIsTakenOnlyInTheSaneRange)
{
    struct Case { const char* bpmJson; double stored; };
    const Case cases[] = {
        { "128", 128.0 }, { "174.0", 174.0 }, { "40", 40.0 }, { "220", 220.0 },
        { "0", 0.0 }, { "-120", 0.0 }, { "39.9", 0.0 }, { "221", 0.0 }, { "12000", 0.0 },
        { "1e308", 0.0 }, { "\"128\"", 0.0 }, { "null", 0.0 }, { "[128]", 0.0 },
    };

    for (auto& c : cases)
    {
        const int id = librarySample (4.0);
        const auto reply = juce::JSON::parse (juce::String ("{\"ok\": true, \"features\": {\"bpm\": ") + c.bpmJson + "}}");
        ASSERT_TRUE (reply.isObject()) << c.bpmJson;
        ASSERT_TRUE (SampleAnalyser::applySampleAnalysis (model, id, reply, 0.0, {}, {})) << c.bpmJson;
        EXPECT_DOUBLE_EQ ((double) model.findSampleNode (id)[IDs::detectedBpm], c.stored) << c.bpmJson;
        EXPECT_TRUE ((bool) model.findSampleNode (id)[IDs::analyzed]) << c.bpmJson;
    }

    // A tempo from the file name still wins over any reply.
    const int named = librarySample (4.0);
    ASSERT_TRUE (SampleAnalyser::applySampleAnalysis (model, named,
                                                      juce::JSON::parse ("{\"ok\": true, \"features\": {\"bpm\": 9999}}"),
                                                      126.0, {}, {}));
    EXPECT_DOUBLE_EQ ((double) model.findSampleNode (named)[IDs::detectedBpm], 126.0);
}
