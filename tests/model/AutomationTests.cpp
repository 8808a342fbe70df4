/*
 * Tests the project model's automation: the fixed table that maps target names to lane indices and
 * value ranges, adding, moving and removing points in a track's lane, replacing a whole lane from
 * JSON, and how lanes reach the published plan. The AutomationTest fixture adds one track and
 * calls nextStep before each test. Its two helpers read a lane back through automationLane, one as
 * the list of point beats in child order and one as the value at a given index.
 */
#include "ModelTestSupport.h"

using namespace TreeRead;

class AutomationTest : public ModelTest
{
protected:
    // Id returned by addTrack in SetUp; both helpers and every test address the lane through it.
    int track = 0;

    void SetUp() override
    {
        track = model.addTrack ("Lane 1");
        nextStep();
    }

    // Points are read in child order, so the vector shows the order the model keeps them in, not a
    // re-sorted copy.
    std::vector<double> beats (const juce::String& target)
    {
        std::vector<double> result;
        for (const auto& p : model.automationLane (track, target))
            result.push_back (readDouble (p, IDs::atBeat));
        return result;
    }

    double valueAt (const juce::String& target, int index)
    {
        return readDouble (model.automationLane (track, target).getChild (index), IDs::value);
    }
};

TEST (AutomationTargets, IndicesAndRanges)
{
    // Names are matched exactly: "Gain" and "volume" are not targets, get index -1 and fall back
    // to the range -18..18 with default 0.
    struct Case { const char* name; int index; float lo, hi, def; };
    const Case cases[] = {
        { "gain", 0, 0.0f, 1.5f, 1.0f }, { "pan", 1, -1.0f, 1.0f, 0.0f },
        { "eqLow", 2, -18.0f, 18.0f, 0.0f }, { "eqMid", 3, -18.0f, 18.0f, 0.0f },
        { "eqHigh", 4, -18.0f, 18.0f, 0.0f }, { "Gain", -1, -18.0f, 18.0f, 0.0f },
        { "volume", -1, -18.0f, 18.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        // The sentinel 9 lies outside every expected range, so a call that left an output
        // untouched would fail the check.
        float lo = 9, hi = 9, def = 9;
        ProjectModel::autoTargetRange (c.name, lo, hi, def);
        EXPECT_EQ (ProjectModel::autoTargetIndex (c.name), c.index) << c.name;
        EXPECT_EQ (lo, c.lo) << c.name;
        EXPECT_EQ (hi, c.hi) << c.name;
        EXPECT_EQ (def, c.def) << c.name;
    }
}

TEST_F (AutomationTest, PointsStayInOrderAndEqualBeatsKeepInsertionOrder)
{
    // The return value is the index the point lands at: 4.0 goes to 0, 2.0 sorts before it to 0,
    // and the second 4.0 goes after the existing one to 2, so equal beats keep insertion order.
    EXPECT_EQ (model.addAutomationPoint (track, "gain", 4.0, 0.5), 0);
    EXPECT_EQ (model.addAutomationPoint (track, "gain", 2.0, 0.6), 0);
    EXPECT_EQ (model.addAutomationPoint (track, "gain", 4.0, 0.7), 2);
    EXPECT_EQ (beats ("gain"), (std::vector<double> { 2.0, 4.0, 4.0 }));
    EXPECT_NEAR (valueAt ("gain", 1), 0.5, 1e-6);
    EXPECT_NEAR (valueAt ("gain", 2), 0.7, 1e-6);

    // Beat -3 is clamped to 0 and value 3.0 to the gain ceiling of 1.5, and the point sorts to the
    // front.
    EXPECT_EQ (model.addAutomationPoint (track, "gain", -3.0, 3.0), 0);
    EXPECT_DOUBLE_EQ (beats ("gain")[0], 0.0);
    EXPECT_DOUBLE_EQ (valueAt ("gain", 0), 1.5);

    // The first point on eqLow creates that lane; -40 is clamped to the eqLow floor of -18.
    EXPECT_EQ (model.addAutomationPoint (track, "eqLow", 1.0, -40.0), 0);
    EXPECT_DOUBLE_EQ (valueAt ("eqLow", 0), -18.0);

    // Unknown targets and tracks create nothing.
    EXPECT_EQ (model.addAutomationPoint (track, "Gain", 1.0, 1.0), -1);
    EXPECT_EQ (model.addAutomationPoint (99, "gain", 1.0, 1.0), -1);
    // Only the gain and eqLow lanes exist, so the two refused calls created no lane.
    EXPECT_EQ (model.findTrack (track).getChildWithName (IDs::AUTOMATION).getNumChildren(), 2);

    // The plan sees the lane in samples.
    const auto& lanes = published().tracks[0].lanes;
    ASSERT_EQ (lanes.size(), 2u);
    EXPECT_EQ (lanes[0].target, 0);
    // The gain lane now holds beats 0, 2, 4, 4, so point 2 is at beat 4; 88200 samples for 4 beats
    // is 22050 per beat. Target 2 on the next lane is eqLow's index from the table.
    EXPECT_EQ (lanes[0].points[2].pos, 88200);
    EXPECT_EQ (lanes[1].target, 2);
}

TEST_F (AutomationTest, DraggingAPointCannotPassItsNeighbours)
{
    for (double b : { 2.0, 4.0, 6.0 })
        model.addAutomationPoint (track, "pan", b, 0.0);

    // Beat 9 is clamped to the right neighbour at 6, and beat 1 to the left neighbour at 2; value
    // -4 is clamped to the pan floor of -1.
    model.setAutomationPoint (track, "pan", 1, 9.0, 0.5);
    EXPECT_DOUBLE_EQ (beats ("pan")[1], 6.0);
    model.setAutomationPoint (track, "pan", 1, 1.0, -4.0);
    EXPECT_DOUBLE_EQ (beats ("pan")[1], 2.0);
    EXPECT_DOUBLE_EQ (valueAt ("pan", 1), -1.0);

    // The first point has no left neighbour, so only the floor of beat 0 applies; the last has no
    // right neighbour and keeps beat 500.
    model.setAutomationPoint (track, "pan", 0, -5.0, 0.0);
    EXPECT_DOUBLE_EQ (beats ("pan")[0], 0.0);
    model.setAutomationPoint (track, "pan", 2, 500.0, 0.0);
    EXPECT_DOUBLE_EQ (beats ("pan")[2], 500.0);

    // Out of range or missing lane: nothing.
    const auto xml = model.getState().toXmlString();
    model.setAutomationPoint (track, "pan", 3, 1.0, 0.0);
    model.setAutomationPoint (track, "eqMid", 0, 1.0, 0.0);
    EXPECT_EQ (model.getState().toXmlString(), xml);
    EXPECT_FALSE (model.automationLane (track, "eqMid").isValid());
}

TEST_F (AutomationTest, RemovingTheLastPointRemovesTheLaneButKeepsAutomation)
{
    model.addAutomationPoint (track, "eqHigh", 1.0, 3.0);
    model.removeAutomationPoint (track, "eqHigh", 5);
    EXPECT_TRUE (model.automationLane (track, "eqHigh").isValid());

    model.removeAutomationPoint (track, "eqHigh", 0);
    EXPECT_FALSE (model.automationLane (track, "eqHigh").isValid());
    EXPECT_TRUE (model.findTrack (track).getChildWithName (IDs::AUTOMATION).isValid());
    EXPECT_TRUE (published().tracks[0].lanes.empty());
}

TEST_F (AutomationTest, ReplacingALaneSortsClampsAndIsOneNamedStep)
{
    model.addAutomationPoint (track, "gain", 3.0, 0.2);
    nextStep();

    // An empty array, a non-array, an unknown target and an unknown track are all refused, and the
    // lane keeps its single point at beat 3.
    EXPECT_FALSE (model.setAutomationLane (track, "gain", juce::var (juce::Array<juce::var>())));
    EXPECT_FALSE (model.setAutomationLane (track, "gain", juce::var ("not an array")));
    EXPECT_FALSE (model.setAutomationLane (track, "Gain", juce::JSON::parse ("[{\"beat\": 1}]")));
    EXPECT_FALSE (model.setAutomationLane (42, "gain", juce::JSON::parse ("[{\"beat\": 1}]")));
    EXPECT_EQ (beats ("gain"), std::vector<double> { 3.0 });

    // Beats come from the "beat" key: the first entry lands at 8 with value 9 clamped to 1.5,
    // while the others lack "beat" and land at 0, so the sorted lane reads 0, 0, 0, 8.
    const auto points = juce::JSON::parse (R"([{"beat": 8, "atBeat": 2, "value": 9},
                                                {"atBeat": -4, "value": 0.25},
                                                {"value": "x"},
                                                {}])");
    ASSERT_TRUE (model.setAutomationLane (track, "gain", points));
    // The whole replacement is one undo step, so a single performUndo brings back the lone point
    // at beat 3.
    EXPECT_EQ (model.getUndoManager().getUndoDescription(), "Automate gain");

    const auto b = beats ("gain");
    ASSERT_EQ (b.size(), 4u);
    EXPECT_EQ (b, (std::vector<double> { 0.0, 0.0, 0.0, 8.0 }));
    EXPECT_DOUBLE_EQ (valueAt ("gain", 3), 1.5);

    model.performUndo();
    EXPECT_EQ (beats ("gain"), std::vector<double> { 3.0 });
}
