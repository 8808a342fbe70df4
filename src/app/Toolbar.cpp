/*
 * Builds a two-row toolbar whose buttons act only through an application command manager. The
 * constructor fills a Binding table, and bind gives each button a tooltip and a click handler that
 * invokes its command. refresh later copies each command's enabled and ticked flags back onto the
 * buttons. resized lays both rows out from fixed widths, filling from the left and from the right,
 * and records separator positions that paint then draws, so paint relies on resized having run.
 * findButton looks buttons up by their table name.
 */
#include "app/Toolbar.h"
#include "app/Commands.h"
#include "look/TessikLNF.h"
#include "look/Theme.h"

namespace
{
    // Rows
    constexpr int rowInsetX = 8;
    // Each row is inset 8 px left and right and 5 px top and bottom.
    constexpr int rowInsetY = 5;
    constexpr int buttonGap = 3;
    // Two of these gaps sit between groups, with the separator line near their join.
    constexpr int groupGap = 5;
    constexpr int separatorInset = 8;
    constexpr int separatorOffset = 4;      // a separator sits this far left of the next group

    // Top row, from the left
    constexpr int transportButtonWidth = 38;
    constexpr int loopWidth = 50;
    constexpr int positionWidth = 78;
    constexpr int positionGap = 6;
    constexpr int bpmLabelWidth = 30;
    constexpr int bpmSliderWidth = 150;
    constexpr int bpmTextBoxWidth = 48;
    constexpr int bpmTextBoxHeight = 22;
    constexpr int meterGapBefore = 8;
    constexpr int meterGapAfter = 6;
    constexpr int meterWidth = 90;
    constexpr int meterHeight = 12;
    constexpr int transportIconMargin = 8;
    constexpr float positionFontHeight = 20.0f;

    // Top row, from the right
    constexpr int helpWidth = 28;
    constexpr int settingsWidth = 28;
    constexpr int notesWidth = 54;
    constexpr int fxWidth = 44;
    constexpr int mixWidth = 50;
    constexpr int arrangeWidth = 66;
    constexpr int rightGap = 3;
    constexpr int viewsGap = 6;

    // Bottom row, from the left
    constexpr int saveWidth = 50, openWidth = 50, exportWidth = 64;
    constexpr int importWidth = 64, technoWidth = 60, suggestWidth = 68, brainWidth = 74;
    constexpr int undoWidth = 52, redoWidth = 52;

    // Bottom row, from the right
    constexpr int audioWidth = 56;
    constexpr int zoomWidth = 28;
    constexpr int snapBoxWidth = 62;
    constexpr int snapLabelWidth = 38;
    constexpr int autoTargetWidth = 74;
    constexpr int autoWidth = 52;
    constexpr int followTempoWidth = 30;
    constexpr int addTrackWidth = 76;
    constexpr int toolGap = 8;
    constexpr int audioGap = 4;
    constexpr int zoomGap = 6;

    juce::Path trianglePath()
    {
        juce::Path p;
        // The icon shapes are drawn in a 100-unit box; the shape buttons scale them to their
        // bounds.
        p.addTriangle (0.0f, 0.0f, 0.0f, 100.0f, 92.0f, 50.0f);
        return p;
    }

    juce::Path pausePath()
    {
        juce::Path p;
        p.addRectangle (0.0f, 0.0f, 34.0f, 100.0f);
        p.addRectangle (58.0f, 0.0f, 34.0f, 100.0f);
        return p;
    }

    juce::Path stopPath()
    {
        juce::Path p;
        p.addRectangle (0.0f, 0.0f, 92.0f, 92.0f);
        return p;
    }
}

Toolbar::Toolbar (juce::ApplicationCommandManager& manager)
    : commands (manager),
      playButton ("play", Theme::txt, Theme::bright, Theme::accent2),
      pauseButton ("pause", Theme::txt, Theme::bright, Theme::accent2),
      stopButton ("stop", Theme::txt, Theme::bright, Theme::hot)
{
    setOpaque (true);

    // The arguments leave the button's size alone, keep the shape's proportions and add no drop
    // shadow.
    playButton.setShape (trianglePath(), false, true, false);
    pauseButton.setShape (pausePath(), false, true, false);
    stopButton.setShape (stopPath(), false, true, false);
    for (auto* b : { &playButton, &pauseButton, &stopButton })
    {
        // The shapes keep their proportions inside a margin, so they read as
        // icons beside the text buttons rather than filling the row.
        b->setBorderSize (juce::BorderSize<int> (transportIconMargin));
    }

    // The transport display keeps its own bold font; other labels use the look and feel's.
    positionLabel.setFont (juce::Font (positionFontHeight, juce::Font::bold));
    positionLabel.getProperties().set (TessikLNF::ownFontProperty, true);
    positionLabel.setJustificationType (juce::Justification::centred);

    bpmLabel.setJustificationType (juce::Justification::centredRight);
    bpmLabel.setColour (juce::Label::textColourId, Theme::dim);
    bpmSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    bpmSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, bpmTextBoxWidth, bpmTextBoxHeight);
    // Whole beats per minute from 60 to 200.
    bpmSlider.setRange (60.0, 200.0, 1.0);

    brainButton.getProperties().set (TessikLNF::faceTextProperty, true);
    settingsButton.setButtonText (juce::String::fromUTF8 (u8"\u2699"));
    followTempoButton.setButtonText (juce::String::fromUTF8 (u8"\u21c4"));

    snapLabel.setJustificationType (juce::Justification::centredRight);
    snapLabel.setColour (juce::Label::textColourId, Theme::dim);
    // Item IDs start at 1, so ID 2 selects "beat"; nothing is notified while building.
    snapBox.addItemList ({ "bar", "beat", "1/2", "off" }, 1);
    snapBox.setSelectedId (2, juce::dontSendNotification);
    autoTargetBox.addItemList ({ "Gain", "Pan", "EQ Low", "EQ Mid", "EQ High" }, 1);
    // ID 1 selects "Gain".
    autoTargetBox.setSelectedId (1, juce::dontSendNotification);

    using C = Commands::ID;
    // Each entry's name is what findButton matches. The buttons are members, so the stored
    // pointers stay valid as long as the toolbar does.
    const Binding table[] {
        { "play", &playButton, C::play }, { "pause", &pauseButton, C::pause }, { "stop", &stopButton, C::stop },
        { "loop", &loopButton, C::toggleLoop }, { "save", &saveButton, C::save }, { "open", &openButton, C::open },
        { "export", &exportButton, C::exportMenu }, { "import", &importButton, C::importReference },
        { "techno", &technoButton, C::technoMenu }, { "suggest", &suggestButton, C::suggestMoves },
        { "brain", &brainButton, C::toggleAssistant }, { "undo", &undoButton, C::undo }, { "redo", &redoButton, C::redo },
        { "arrange", &arrangeButton, C::showArrange }, { "mix", &mixButton, C::showMix }, { "fx", &fxButton, C::showFx },
        { "notes", &notesButton, C::showNotes }, { "help", &helpButton, C::toggleHelp },
        { "settings", &settingsButton, C::settings }, { "addTrack", &addTrackButton, C::addTrack },
        { "auto", &autoButton, C::toggleAutomation }, { "followTempo", &followTempoButton, C::followTempo },
        { "zoomIn", &zoomInButton, C::zoomIn }, { "zoomOut", &zoomOutButton, C::zoomOut },
        { "audio", &audioButton, C::audioSettings }, { "metronome", &metronomeButton, C::toggleMetronome },
    };
    for (auto& b : table)
        bind (b);

    // These controls have no command, so they are added here rather than through bind.
    for (juce::Component* c : { (juce::Component*) &positionLabel, (juce::Component*) &bpmLabel,
                                (juce::Component*) &bpmSlider, (juce::Component*) &levelMeter,
                                (juce::Component*) &snapLabel, (juce::Component*) &snapBox,
                                (juce::Component*) &autoTargetBox })
        addAndMakeVisible (c);
}

Toolbar::~Toolbar() = default;

void Toolbar::bind (const Binding& binding)
{
    // Kept so that refresh and findButton can walk every bound button later.
    bindings.push_back (binding);
    auto& button = *binding.button;
    // Copied so that the click handler captures the command ID by value.
    const auto command = binding.command;
    button.setTooltip (Commands::tooltip (command));
    // Clicks go through the command table like keys do; the table sets the on state.
    button.onClick = [this, &button, command]
    {
        juce::ApplicationCommandTarget::InvocationInfo info (command);
        info.invocationMethod = juce::ApplicationCommandTarget::InvocationInfo::fromButton;
        info.originatingComponent = &button;
        // The false argument runs the command synchronously, within the click.
        commands.invoke (info, false);
    };
    addAndMakeVisible (button);
}

void Toolbar::refresh()
{
    for (auto& b : bindings)
    {
        juce::ApplicationCommandInfo info (b.command);
        // A command with no target is shown disabled, and its toggle state is left as it was.
        if (commands.getTargetForCommand (b.command, info) == nullptr)
        {
            b.button->setEnabled (false);
            continue;
        }
        b.button->setEnabled ((info.flags & juce::ApplicationCommandInfo::isDisabled) == 0);
        // Set without notification, so a refresh never fires the button's onClick.
        b.button->setToggleState ((info.flags & juce::ApplicationCommandInfo::isTicked) != 0, juce::dontSendNotification);
    }
}

void Toolbar::setArrangeToolsVisible (bool visible)
{
    // Only visibility changes; the bounds from resized stay, so showing the tools again needs no
    // new layout.
    for (juce::Component* c : { (juce::Component*) &snapLabel, (juce::Component*) &snapBox,
                                (juce::Component*) &zoomInButton, (juce::Component*) &zoomOutButton,
                                (juce::Component*) &addTrackButton, (juce::Component*) &autoButton,
                                (juce::Component*) &autoTargetBox, (juce::Component*) &followTempoButton })
        c->setVisible (visible);
}

void Toolbar::setFace (const juce::String& face)
{
    brainButton.setButtonText (face);
}

juce::Button* Toolbar::findButton (const juce::String& name)
{
    // A linear search over the table names; a name that is not in the table gives nullptr, as does
    // a control with no binding.
    for (auto& b : bindings)
        if (name == b.name)
            return b.button;
    return nullptr;
}

//==============================================================================
void Toolbar::paint (juce::Graphics& g)
{
    g.fillAll (Theme::panel);
    g.setColour (Theme::line);
    // Positions come from the last resized; each line runs from separatorInset below the top to
    // separatorInset above the bottom.
    for (int x : separators)
        g.drawVerticalLine (x, (float) separatorInset, (float) (height - separatorInset));
}

int Toolbar::minimumWidth()
{
    // The lower row is the longer one: its left groups, then its right-hand tools.
    const int left = rowInsetX + (saveWidth + openWidth + exportWidth + 3 * buttonGap) + 2 * groupGap
                   + (importWidth + technoWidth + suggestWidth + brainWidth + 4 * buttonGap) + 2 * groupGap
                   + (undoWidth + redoWidth + 2 * buttonGap) + 2 * groupGap;
    // left repeats the three leftGroup calls in resized: each button plus its buttonGap, then two
    // groupGaps per group. right repeats the right-hand tools and ends with the row inset.
    const int right = audioWidth + audioGap + 2 * zoomWidth + zoomGap + snapBoxWidth + snapLabelWidth + toolGap
                    + autoTargetWidth + autoWidth + toolGap + followTempoWidth + toolGap + addTrackWidth + rowInsetX;
    // With these constants left is 599 and right 486, so the minimum is 1085 px.
    return left + right;
}

void Toolbar::resized()
{
    // Cleared first because each layout appends to the list; otherwise separators from earlier
    // sizes would still be drawn.
    separators.clear();
    auto r = getLocalBounds();
    // The top row takes rowHeight, and the lower row gets the rest of the height.
    auto upper = r.removeFromTop (rowHeight).reduced (rowInsetX, rowInsetY);
    auto lower = r.reduced (rowInsetX, rowInsetY);

    // A group of buttons from the left, each followed by a gap, then a separator.
    auto leftGroup = [this] (juce::Rectangle<int>& row, std::initializer_list<std::pair<juce::Component*, int>> items)
    {
        for (auto [c, w] : items)
        {
            // Each item takes its width plus a 3 px gap. After the last item come 5 px, a
            // separator 4 px back from there, then another 5 px. A group ending at x 200 therefore
            // puts its separator at 204 and the next group at 213.
            c->setBounds (row.removeFromLeft (w));
            row.removeFromLeft (buttonGap);
        }
        row.removeFromLeft (groupGap);
        separators.push_back (row.getX() - separatorOffset);
        row.removeFromLeft (groupGap);
    };

    // Three 38 px transport buttons, then the 50 px loop button.
    leftGroup (upper, { { &playButton, transportButtonWidth }, { &pauseButton, transportButtonWidth },
                        { &stopButton, transportButtonWidth }, { &loopButton, loopWidth } });
    positionLabel.setBounds (upper.removeFromLeft (positionWidth));
    upper.removeFromLeft (positionGap);
    bpmLabel.setBounds (upper.removeFromLeft (bpmLabelWidth));
    // The 150 px width includes the slider's 48 px value box on its right.
    bpmSlider.setBounds (upper.removeFromLeft (bpmSliderWidth));
    upper.removeFromLeft (meterGapBefore);
    // The separator between tempo and meter lands 4 px into the 8 px gap.
    separators.push_back (upper.getX() - separatorOffset);
    upper.removeFromLeft (meterGapAfter);
    // The meter is 90 by 12 px, centred vertically in the row.
    levelMeter.setBounds (upper.removeFromLeft (meterWidth).withSizeKeepingCentre (meterWidth, meterHeight));
    // The click sits beside the level it adds to, leaving the transport group as it was.
    upper.removeFromLeft (meterGapAfter);
    metronomeButton.setBounds (upper.removeFromLeft (loopWidth));

    // From the right edge inward: help, then settings, then after a 6 px gap the four view
    // buttons, with arrange leftmost.
    helpButton.setBounds (upper.removeFromRight (helpWidth));
    upper.removeFromRight (rightGap);
    settingsButton.setBounds (upper.removeFromRight (settingsWidth));
    upper.removeFromRight (viewsGap);
    notesButton.setBounds (upper.removeFromRight (notesWidth));
    upper.removeFromRight (rightGap);
    fxButton.setBounds (upper.removeFromRight (fxWidth));
    upper.removeFromRight (rightGap);
    mixButton.setBounds (upper.removeFromRight (mixWidth));
    upper.removeFromRight (rightGap);
    arrangeButton.setBounds (upper.removeFromRight (arrangeWidth));

    // The lower row begins with three groups, each closed by a separator: file, assistant, then
    // history.
    leftGroup (lower, { { &saveButton, saveWidth }, { &openButton, openWidth }, { &exportButton, exportWidth } });
    leftGroup (lower, { { &importButton, importWidth }, { &technoButton, technoWidth },
                        { &suggestButton, suggestWidth }, { &brainButton, brainWidth } });
    leftGroup (lower, { { &undoButton, undoWidth }, { &redoButton, redoWidth } });

    // Tools are placed from the right inward, so each pair reads left to right as zoom in then
    // zoom out, snap label then box, and automation button then target box.
    audioButton.setBounds (lower.removeFromRight (audioWidth));
    lower.removeFromRight (audioGap);
    zoomOutButton.setBounds (lower.removeFromRight (zoomWidth));
    zoomInButton.setBounds (lower.removeFromRight (zoomWidth));
    lower.removeFromRight (zoomGap);
    snapBox.setBounds (lower.removeFromRight (snapBoxWidth));
    snapLabel.setBounds (lower.removeFromRight (snapLabelWidth));
    lower.removeFromRight (toolGap);
    autoTargetBox.setBounds (lower.removeFromRight (autoTargetWidth));
    autoButton.setBounds (lower.removeFromRight (autoWidth));
    lower.removeFromRight (toolGap);
    followTempoButton.setBounds (lower.removeFromRight (followTempoWidth));
    lower.removeFromRight (toolGap);
    // The width left between the add-track button and the history group stays empty. Below
    // minimumWidth, removeFromLeft and removeFromRight hand out only what remains, so the last
    // controls placed shrink toward zero width.
    addTrackButton.setBounds (lower.removeFromRight (addTrackWidth));
}
