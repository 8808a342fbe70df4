/*
 * Tests the effect chains that the project model keeps per track and on the master. It covers four
 * areas: new units and their per-kind defaults, the master chain being created outside undo
 * history, edits that ignore bad indices, and presets that replace a whole chain. Each test calls
 * the fixture's model, then reads the value tree back through the TreeRead helpers. It also reads
 * published() to see what the engine was handed. Track id -1 addresses the master chain
 * throughout.
 */
#include "ModelTestSupport.h"

using namespace TreeRead;

namespace
{
    // Returns the fxType of each unit in chain order, so tests can compare ordering as one array.
    juce::StringArray typesOf (const juce::ValueTree& chain)
    {
        juce::StringArray types;
        for (const auto& unit : chain)
            types.add (readString (unit, IDs::fxType));
        return types;
    }
}

TEST_F (ModelTest, NewUnitsGetTheDefaultsOfTheirKind)
{
    const int t = model.addTrack ("Lane 1");

    // Expected p0..p2 and engine type per kind; the last row shows how an unrecognised kind is
    // treated.
    struct Case { const char* type; double p0, p1, p2; int engineType; };
    const Case cases[] = {
        { "filter", 1200, 0.7, 0, FxSpec::filter },
        { "delay", 350, 0.4, 0.3, FxSpec::delay },
        { "reverb", 0.6, 0.5, 0.3, FxSpec::reverb },
        { "comp", -18, 3, 3, FxSpec::comp },
        { "wobble", -18, 3, 3, FxSpec::filter },   // unknown kinds get the compressor's values, play as a filter
    };

    // addFx returns the new unit's index and appends it, so the returned index counts 0..4 and
    // child expectedIndex-1 is the unit just added.
    int expectedIndex = 0;
    for (const auto& c : cases)
    {
        EXPECT_EQ (model.addFx (t, c.type), expectedIndex++);
        const auto unit = model.getFxChain (t).getChild (expectedIndex - 1);
        EXPECT_EQ (readString (unit, IDs::fxType), c.type);
        EXPECT_FALSE (readBool (unit, IDs::bypass, true));
        EXPECT_DOUBLE_EQ (readDouble (unit, IDs::p0), c.p0);
        EXPECT_DOUBLE_EQ (readDouble (unit, IDs::p1), c.p1);
        EXPECT_DOUBLE_EQ (readDouble (unit, IDs::p2), c.p2);
        // p3 exists on every new unit even though no default for it is checked.
        EXPECT_TRUE (unit.hasProperty (IDs::p3));

        // The newest planned unit is the last in the published strip, and its p0 is compared as
        // float because the engine side stores floats.
        const auto& planned = published().tracks[0].strip.fx.back();
        EXPECT_EQ (planned.type, c.engineType) << c.type;
        EXPECT_FLOAT_EQ (planned.p0, (float) c.p0);
    }

    // Track 77 does not exist, so the add is refused with -1.
    EXPECT_EQ (model.addFx (77, "delay"), -1);
}

TEST_F (ModelTest, MasterChainIsCreatedOutsideTheHistory)
{
    // Removing the master's children removes its FXCHAIN node too, and nextStep closes that change
    // so the add below starts a fresh undo step.
    model.master().removeAllChildren (nullptr);
    nextStep();

    EXPECT_EQ (model.addFx (-1, "reverb"), 0);
    EXPECT_EQ (published().master.fx.size(), 1u);

    // Undo takes the unit away, but the chain node added to hold it survives, which is what shows
    // it was created outside the history.
    model.performUndo();
    const auto chain = model.master().getChildWithName (IDs::FXCHAIN);
    EXPECT_TRUE (chain.isValid());
    EXPECT_EQ (chain.getNumChildren(), 0);
    EXPECT_TRUE (published().master.fx.empty());
}

TEST_F (ModelTest, EditingUnitsRespectsIndexBounds)
{
    const int t = model.addTrack ("Lane 1");
    for (auto type : { "filter", "delay", "reverb" })
        model.addFx (t, type);

    // The results show the third argument acts as an offset: moving the first unit by -1 or the
    // last by +1 would leave the chain, so nothing changes.
    model.moveFx (t, 0, -1);
    model.moveFx (t, 2, 1);
    EXPECT_EQ (typesOf (model.getFxChain (t)), juce::StringArray ({ "filter", "delay", "reverb" }));

    // Moving unit 0 by +2 takes filter from the front to the end.
    model.moveFx (t, 0, 2);
    EXPECT_EQ (typesOf (model.getFxChain (t)), juce::StringArray ({ "delay", "reverb", "filter" }));

    // Parameter index 7 lands on p3 (checked below), 2.5 is stored without clamping, and unit
    // index 3 or -1 is out of range and ignored.
    model.setFxParam (t, 2, 7, 0.5);
    model.setFxParam (t, 2, 1, 2.5);
    model.setFxParam (t, 3, 0, 1.0);
    model.setFxBypass (t, 0, true);
    model.setFxBypass (t, -1, true);

    const auto chain = model.getFxChain (t);
    EXPECT_DOUBLE_EQ (readDouble (chain.getChild (2), IDs::p3), 0.5);
    EXPECT_DOUBLE_EQ (readDouble (chain.getChild (2), IDs::p1), 2.5);
    EXPECT_TRUE (readBool (chain.getChild (0), IDs::bypass));
    EXPECT_TRUE (published().tracks[0].strip.fx[0].bypass);

    // chain is a tree handle, so it sees later edits; removing index 5 on a three-unit chain does
    // nothing.
    model.removeFx (t, 5);
    EXPECT_EQ (chain.getNumChildren(), 3);
    model.removeFx (t, 1);
    EXPECT_EQ (typesOf (chain), juce::StringArray ({ "delay", "filter" }));
}

TEST_F (ModelTest, PresetsReplaceTheChain)
{
    const int t = model.addTrack ("Lane 1");
    EXPECT_EQ (ProjectModel::fxPresetNames.size(), 7);

    for (auto type : { "filter", "comp", "comp" })
        model.addFx (t, type);
    // Closing the adds first makes the preset its own undo step, so one undo restores filter,
    // comp, comp.
    nextStep();

    model.applyFxPreset (t, "Dub Echo");
    const auto chain = model.getFxChain (t);
    EXPECT_EQ (typesOf (chain), juce::StringArray ({ "delay", "reverb" }));
    EXPECT_DOUBLE_EQ (readDouble (chain.getChild (0), IDs::p0), 375.0);
    EXPECT_DOUBLE_EQ (readDouble (chain.getChild (1), IDs::p2), 0.2);

    model.performUndo();
    EXPECT_EQ (typesOf (model.getFxChain (t)), juce::StringArray ({ "filter", "comp", "comp" }));

    model.applyFxPreset (t, "Sweep Up");
    EXPECT_DOUBLE_EQ (readDouble (model.getFxChain (t).getChild (0), IDs::p2), 1.0);

    // An unknown preset name still clears the chain and adds nothing.
    model.applyFxPreset (t, "No Such Preset");
    EXPECT_EQ (model.getFxChain (t).getNumChildren(), 0);

    // The same preset call works on the master, and the published master strip follows.
    model.applyFxPreset (-1, "Lo-Fi");
    EXPECT_EQ (typesOf (model.getFxChain (-1)), juce::StringArray ({ "filter", "comp" }));
    EXPECT_EQ (published().master.fx.size(), 2u);
}
