/*
 * Builds the clip panel's controls hidden, wires each one to a single model clip operation, and
 * attaches the sliders to an undo gesture so each drag is one undo step. setClip picks the clip
 * id, shows or hides the controls and calls reload. reload looks up the CLIP node and the track id
 * two levels above it, then readControls copies the node into the controls without notifications,
 * so reading never writes back to the model. projectChanged narrows model notifications to those
 * that may touch the shown clip before reloading, and every edit ends by calling onChange if it is
 * set.
 */
#include "arrange/ClipInspector.h"
#include "look/Theme.h"
#include "model/ProjectModel.h"

using namespace TreeRead;

namespace
{
    constexpr int insetX = 8;
    constexpr int insetY = 6;
    constexpr int titleHeight = 20;
    constexpr int titleGap = 4;
    constexpr int rowHeight = 24;
    constexpr int rowGap = 4;
    constexpr int labelWidth = 70;
    constexpr int toggleGap = 6;
    constexpr int normalizeHeight = 26;
    constexpr int textBoxWidth = 54;
    constexpr int textBoxHeight = 20;

    // Fill for the whole panel; paint draws a faint line along its top edge over it.
    const juce::Colour background { 23, 25, 34 };
}

ClipInspector::ClipInspector (ProjectModel& m) : model (m)
{
    title.setFont (juce::Font (13.0f, juce::Font::bold));
    addAndMakeVisible (title);

    // Gain runs from the display floor to +6 dB in 0.1 dB steps. The fade and offset ranges set
    // here are replaced by ranges that follow the clip each time readControls runs.
    setupSlider (gainLabel, gainSlider, gainFloorDb, gainMaxDb, 0.1, " dB");
    setupSlider (fadeInLabel, fadeInSlider, 0.0, 16.0, fadeStep, {});
    setupSlider (fadeOutLabel, fadeOutSlider, 0.0, 16.0, fadeStep, {});
    setupSlider (sourceOffsetLabel, sourceOffsetSlider, 0.0, minSourceOffsetRange, fadeStep, {});
    setupSlider (transposeLabel, transposeSlider, -transposeRange, transposeRange, 1.0, " st");

    warpLabel.setFont (juce::Font (11.0f));
    warpLabel.setColour (juce::Label::textColourId, Theme::dim);
    // Added hidden, like every control below: setControlsVisible shows them only while a clip is
    // on show.
    addChildComponent (warpLabel);
    // These item ids must match warpItemForMode and warpModeForItem.
    warpBox.addItem ("Off", 1);
    warpBox.addItem ("Re-pitch", 2);
    warpBox.addItem ("Stretch (to tempo)", 3);
    addChildComponent (warpBox);
    addChildComponent (loopToggle);
    addChildComponent (reverseToggle);
    addChildComponent (normalizeButton);

    // Each control writes its own property only, so touching one never reverts
    // an edit made elsewhere (a drag, the clip menu, a plan).
    gainSlider.onValueChange = [this]
    {
        model.setClipGain (clipId, sliderDbToGain (gainSlider.getValue()));
        edited();
    };
    fadeInSlider.onValueChange = [this]
    {
        // setClipFades takes both fades, so the other fade is read from the tree at this moment
        // rather than from its slider. A fade out changed by a clip drag since the last reload is
        // therefore kept.
        model.setClipFades (clipId, fadeInSlider.getValue(), readDouble (model.findClip (clipId), IDs::fadeOut));
        edited();
    };
    fadeOutSlider.onValueChange = [this]
    {
        model.setClipFades (clipId, readDouble (model.findClip (clipId), IDs::fadeIn), fadeOutSlider.getValue());
        edited();
    };
    sourceOffsetSlider.onValueChange = [this]
    {
        model.setClipSourceOffset (clipId, sourceOffsetSlider.getValue());
        edited();
    };
    loopToggle.onClick = [this]
    {
        model.setClipLoop (clipId, loopToggle.getToggleState());
        edited();
    };
    reverseToggle.onClick = [this]
    {
        model.setClipReverse (clipId, reverseToggle.getToggleState());
        edited();
    };
    warpBox.onChange = [this]
    {
        model.setClipWarp (clipId, warpModeForItem (warpBox.getSelectedId()), 0.0);
        edited();
    };
    transposeSlider.onValueChange = [this]
    {
        // The slider's step is 1, but its value is a double, so it is rounded to whole semitones
        // for the model.
        model.setClipTranspose (clipId, juce::roundToInt (transposeSlider.getValue()));
        edited();
    };
    normalizeButton.onClick = [this]
    {
        // With no clip the button does nothing, even though it is hidden then anyway.
        if (! hasClip())
            return;
        model.normalizeClip (clipId);
        // Re-reads the clip at once, so the controls show whatever normalizeClip wrote.
        setClip (clipId);
        if (onChange)
            onChange();
    };

    // Attaching these sliders to the gesture groups each slider drag into one undo step.
    for (auto* slider : { &gainSlider, &fadeInSlider, &fadeOutSlider, &sourceOffsetSlider, &transposeSlider })
        gesture.attach (*slider);

    // Starts with no clip: the title reads "No clip selected" and the controls stay hidden.
    setClip (-1);
    // Registered last, so projectChanged can only run once every control is built.
    model.addListener (this);
}

ClipInspector::~ClipInspector()
{
    // Unregisters so the model never notifies a destroyed panel.
    model.removeListener (this);
}

void ClipInspector::setupSlider (juce::Label& label, juce::Slider& slider, double minimum, double maximum, double step,
                                 const juce::String& suffix)
{
    label.setFont (juce::Font (11.0f));
    label.setColour (juce::Label::textColourId, Theme::dim);
    addChildComponent (label);

    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, textBoxWidth, textBoxHeight);
    slider.setRange (minimum, maximum, step);
    slider.setTextValueSuffix (suffix);
    addChildComponent (slider);
}

//==============================================================================
double ClipInspector::gainToSliderDb (double gain)
{
    // Gains at or below the floor, including 0, read as the floor. For example, a gain of 0.5
    // shows as about -6.02 dB.
    return juce::Decibels::gainToDecibels (gain, gainFloorDb);
}

double ClipInspector::sliderDbToGain (double db)
{
    // The slider's bottom stop maps to exact silence instead of the floor's tiny gain. For
    // example, -6 dB gives about 0.501.
    return db <= gainFloorDb ? 0.0 : juce::Decibels::decibelsToGain (db, gainFloorDb);
}

// Any mode that is neither "repitch" nor "stretch" shows as item 1, "Off".
int ClipInspector::warpItemForMode (const juce::String& warpMode)
{
    if (warpMode == "repitch")
        return 2;
    if (warpMode == "stretch")
        return 3;
    return 1;
}

// Any other id, including 0 when nothing is selected, writes "off".
juce::String ClipInspector::warpModeForItem (int itemId)
{
    if (itemId == 2)
        return "repitch";
    if (itemId == 3)
        return "stretch";
    return "off";
}

juce::String ClipInspector::titleFor (int id, const juce::ValueTree& sample)
{
    // An invalid sample tree reads as an empty name, which gives the "Clip <id>" title.
    const auto name = readString (sample, IDs::name);
    if (name.isEmpty())
        return "Clip " + juce::String (id);

    const auto role = readString (sample, IDs::role);
    // The role, when present, follows the name after two spaces, inside parentheses.
    return role.isEmpty() ? name : name + "  (" + role + ")";
}

//==============================================================================
void ClipInspector::setClip (int id)
{
    // The id must be set before reload, because reload and readControls read it.
    clipId = id;
    setControlsVisible (id >= 0);
    reload();
}

void ClipInspector::reload()
{
    if (clipId < 0)
    {
        // With no clip, the cached node and track are cleared, and projectChanged returns early.
        shownClip = {};
        shownTrackId = -1;
        title.setText ("No clip selected", juce::dontSendNotification);
        return;
    }

    // findClip gives an invalid tree when the clip is gone. shownTrackId then keeps its last
    // value, and readControls hides the controls.
    shownClip = model.findClip (clipId);
    if (shownClip.isValid())
        shownTrackId = readInt (shownClip.getParent().getParent(), IDs::trackId, -1);
    readControls();
}

void ClipInspector::projectChanged (const ProjectChange& change)
{
    if (clipId < 0)
        return;

    // A missing clip may come back (an undo) on any track; the tempo sets the
    // source offset's range.
    const bool clipsOfItsTrack = shownClip.isValid() ? change.clips.count (shownTrackId) > 0 : ! change.clips.empty();
    if (change.document || change.tracks || change.library || change.tempo || clipsOfItsTrack)
        reload();
}

void ClipInspector::setControlsVisible (bool shouldShow)
{
    // The casts give the initializer list one element type.
    for (juce::Component* c : { (juce::Component*) &gainLabel, (juce::Component*) &gainSlider,
                                (juce::Component*) &fadeInLabel, (juce::Component*) &fadeInSlider,
                                (juce::Component*) &fadeOutLabel, (juce::Component*) &fadeOutSlider,
                                (juce::Component*) &sourceOffsetLabel, (juce::Component*) &sourceOffsetSlider,
                                (juce::Component*) &loopToggle, (juce::Component*) &reverseToggle,
                                (juce::Component*) &normalizeButton, (juce::Component*) &warpLabel,
                                (juce::Component*) &warpBox, (juce::Component*) &transposeLabel,
                                (juce::Component*) &transposeSlider })
        c->setVisible (shouldShow);
}

void ClipInspector::readControls()
{
    if (! shownClip.isValid())
    {
        // Deleted (by a menu, the library or a plan): nothing to edit until an undo brings it back.
        title.setText ("No clip selected", juce::dontSendNotification);
        setControlsVisible (false);
        return;
    }

    setControlsVisible (true);
    const int sampleId = readInt (shownClip, IDs::sampleId, -1);
    title.setText (titleFor (clipId, model.findSampleNode (sampleId)), juce::dontSendNotification);

    // Ranges follow the clip, so long fades and offsets are shown as they are.
    const double length = juce::jmax (fadeStep, readDouble (shownClip, IDs::lenBeats));
    const double offset = juce::jmax (0.0, readDouble (shownClip, IDs::srcOffset));
    // The offset range is the largest of 64 beats, the sample's length in beats and the stored
    // offset. A stored offset past the end of the sample still fits, so setValue does not clamp
    // it.
    const double offsetRange = juce::jmax (minSourceOffsetRange, model.sampleLengthBeats (sampleId), offset);
    fadeInSlider.setRange (0.0, length, fadeStep);
    fadeOutSlider.setRange (0.0, length, fadeStep);
    sourceOffsetSlider.setRange (0.0, offsetRange, fadeStep);

    // dontSendNotification keeps these setValue calls from firing onValueChange and writing the
    // values back to the model.
    gainSlider.setValue (gainToSliderDb (readDouble (shownClip, IDs::gain)), juce::dontSendNotification);
    fadeInSlider.setValue (readDouble (shownClip, IDs::fadeIn), juce::dontSendNotification);
    fadeOutSlider.setValue (readDouble (shownClip, IDs::fadeOut), juce::dontSendNotification);
    sourceOffsetSlider.setValue (offset, juce::dontSendNotification);
    loopToggle.setToggleState (readBool (shownClip, IDs::loop), juce::dontSendNotification);
    reverseToggle.setToggleState (readBool (shownClip, IDs::reverse), juce::dontSendNotification);
    warpBox.setSelectedId (warpItemForMode (readString (shownClip, IDs::warpMode, "off")), juce::dontSendNotification);
    transposeSlider.setValue (readInt (shownClip, IDs::transpose), juce::dontSendNotification);
}

void ClipInspector::edited()
{
    if (onChange)
        onChange();
}

//==============================================================================
void ClipInspector::paint (juce::Graphics& g)
{
    g.fillAll (background);
    g.setColour (juce::Colours::white.withAlpha (0.08f));
    g.drawHorizontalLine (0, 0.0f, (float) getWidth());
}

void ClipInspector::resized()
{
    // Layout from the top: title, then six label-and-control rows, the loop and reverse toggles
    // sharing one row, and the normalize button.
    auto r = getLocalBounds().reduced (insetX, insetY);
    title.setBounds (r.removeFromTop (titleHeight));
    r.removeFromTop (titleGap);

    const std::pair<juce::Label*, juce::Component*> rows[] = {
        { &gainLabel, &gainSlider },           { &fadeInLabel, &fadeInSlider },
        { &fadeOutLabel, &fadeOutSlider },     { &sourceOffsetLabel, &sourceOffsetSlider },
        { &warpLabel, &warpBox },              { &transposeLabel, &transposeSlider },
    };
    for (auto& [label, control] : rows)
    {
        auto row = r.removeFromTop (rowHeight);
        label->setBounds (row.removeFromLeft (labelWidth));
        control->setBounds (row);
        r.removeFromTop (rowGap);
    }

    auto toggles = r.removeFromTop (rowHeight);
    // Loop takes the left half of the toggle row and reverse the rest.
    loopToggle.setBounds (toggles.removeFromLeft (toggles.getWidth() / 2));
    reverseToggle.setBounds (toggles);
    r.removeFromTop (toggleGap);

    normalizeButton.setBounds (r.removeFromTop (normalizeHeight));
}
