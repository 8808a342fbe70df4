/*
 * A chat panel that sends typed or preset text to the assistant and shows the exchange in a
 * read-only transcript. A placeholder message is added for each request; streamed partials
 * overwrite it, with updates throttled by the timer, and the final reasoning or error replaces it
 * in handleDone. A plan the assistant can describe is shown as bullet lines and waits for Apply or
 * Discard, and up to three suggestions become chips that send their text. The messages vector is
 * the source of truth: the transcript is either appended to, patched for its last message, or
 * fully rebuilt from it. A request token and the project generation keep replies for a replaced
 * project from showing or being applied.
 */
#include "assistant/ui/BrainPanel.h"
#include "look/TessikLNF.h"
#include "assistant/Kaomoji.h"
#include "model/ProjectModel.h"
#include "assistant/AssistantService.h"
#include "look/Theme.h"
#include "base/Log.h"

namespace
{
    constexpr int headerHeight = 28;
    constexpr int headerIconWidth = 30;
    constexpr int clearWidth = 52, ideasWidth = 56, effortWidth = 78, captionWidth = 38, tokensWidth = 104;
    // The fixed width of the header buttons, box and caption: 3*30+52+56+78+38 = 314. resized uses
    // two header rows when the header is narrower than 314+104+60 = 478 pixels.
    constexpr int headerControlsWidth = 3 * headerIconWidth + clearWidth + ideasWidth + effortWidth + captionWidth;
    constexpr int minFaceWidth = 60;
    constexpr int promptRowHeight = 54, askWidth = 74;
    constexpr int planRowHeight = 32, planButtonWidth = 84;
    constexpr int gap = 6;

    const juce::String thinkingText = juce::String::fromUTF8 (u8"\u2026");

    struct Style
    {
        float height;
        bool bold;
        juce::Colour colour;
    };

    // Gives the font size, weight and colour for each speaker. Both insertMessage and renderLast
    // apply it before inserting text.
    Style styleFor (BrainPanel::Who who)
    {
        switch (who)
        {
            case BrainPanel::Who::User:    return { 13.5f, true, Theme::accent2 };
            case BrainPanel::Who::Plan:    return { 12.5f, false, Theme::accent };
            case BrainPanel::Who::Note:    return { 12.0f, false, Theme::dim };
            case BrainPanel::Who::Failure: return { 13.5f, false, Theme::hot };
            case BrainPanel::Who::Brain:
            default:                       return { 13.5f, false, Theme::txt };
        }
    }
}

BrainPanel::BrainPanel (ProjectModel& m, AssistantService& a) : model (m), assistant (a)
{
    setOpaque (true);

    faceLabel.setText (Kaomoji::face (Kaomoji::Mood::Idle, 0), juce::dontSendNotification);
    // The faces need a font with glyphs for every face character.
    faceLabel.setFont (TessikLNF::faceFont (14.0f));
    faceLabel.getProperties().set (TessikLNF::ownFontProperty, true);
    faceLabel.setColour (juce::Label::textColourId, Theme::accent2);

    collapseButton.setButtonText (juce::String::fromUTF8 (u8"\u2013"));
    closeButton.setButtonText (juce::String::fromUTF8 (u8"\u00d7"));
    popOutButton.setButtonText (juce::String::fromUTF8 (u8"\u2197"));
    collapseButton.onClick = [this] { setCollapsed (! collapsed); };
    closeButton.onClick = [this] { if (onClose) onClose(); };
    popOutButton.onClick = [this] { if (onPopOut) onPopOut(); };
    clearButton.onClick = [this] { clear(); };
    // The ideas button sends the fixed ideasPrompt through runText, so it is ignored while a reply
    // or plan is pending, just like typed text.
    ideasButton.onClick = [this] { runText (ideasPrompt); };

    transcript.setMultiLine (true, true);
    transcript.setReadOnly (true);
    transcript.setScrollbarsShown (true);
    transcript.setCaretVisible (false);
    transcript.setLineSpacing (1.15f);
    transcript.setFont (juce::Font (13.5f));
    transcript.setColour (juce::TextEditor::backgroundColourId, Theme::field);
    transcript.setTextToShowWhenEmpty (juce::String::fromUTF8 (
        u8"Ask me to shape the track \u2014 I read your samples + arrangement and edit them. "
        u8"e.g. \"warp the vocal to tempo and drop it in the breakdown\""), Theme::dim);

    promptField.setMultiLine (true, true);
    promptField.setReturnKeyStartsNewLine (false);
    promptField.setColour (juce::TextEditor::backgroundColourId, Theme::field);
    promptField.setTextToShowWhenEmpty ("tell me what you want...", Theme::dim);
    promptField.onReturnKey = [this] { runAsk(); };

    askButton.onClick = [this] { runAsk(); };
    applyButton.setColour (juce::TextButton::buttonColourId, Theme::accent2.withAlpha (0.85f));
    applyButton.onClick = [this] { applyPlan(); };
    discardButton.onClick = [this] { discardPlan(); };

    effortCaption.setFont (juce::Font (11.0f));
    effortCaption.setColour (juce::Label::textColourId, Theme::dim);
    effortCaption.setJustificationType (juce::Justification::centredRight);

    effortBox.addItem ("Minimal", 1);
    effortBox.addItem ("Low", 2);
    effortBox.addItem ("Medium", 3);
    effortBox.addItem ("High", 4);
    effortBox.setSelectedId (2, juce::dontSendNotification);
    effortBox.setTooltip ("Reasoning effort: how hard the Brain thinks.\nHigher = smarter arrangement, slower replies.");
    effortBox.onChange = [this]
    {
        append (Who::Note, "thinking effort -> " + effortBox.getText().toLowerCase());
        relayout();
    };

    tokensLabel.setFont (juce::Font (10.5f));
    tokensLabel.setColour (juce::Label::textColourId, Theme::dim);
    tokensLabel.setJustificationType (juce::Justification::centredRight);
    tokensLabel.setTooltip ("Tokens this turn (in / out) and session total");

    for (int i = 0; i < 3; ++i)
    {
        auto& chip = chips[(size_t) i];
        chip.setColour (juce::TextButton::buttonColourId, Theme::panel2);
        chip.setColour (juce::TextButton::textColourOffId, Theme::accent2);
        // The chip reads suggestions when clicked, so it sends the text at its index at that
        // moment. An index past the list does nothing.
        chip.onClick = [this, i]
        {
            if (i < suggestions.size())
                runText (suggestions[i]);
        };
        addChildComponent (chip);
    }

    for (juce::Component* c : { (juce::Component*) &faceLabel, (juce::Component*) &collapseButton,
                                (juce::Component*) &closeButton, (juce::Component*) &clearButton,
                                (juce::Component*) &popOutButton, (juce::Component*) &transcript,
                                (juce::Component*) &promptField, (juce::Component*) &askButton,
                                (juce::Component*) &ideasButton, (juce::Component*) &effortCaption,
                                (juce::Component*) &effortBox, (juce::Component*) &tokensLabel })
        addAndMakeVisible (c);
    addChildComponent (applyButton);
    addChildComponent (discardButton);

    // The panel takes over the service's token callback. The destructor clears it, so the service
    // never calls into a destroyed panel.
    assistant.onTokenUsage = [this] (int in, int out, int total)
    {
        tokensLabel.setText (tokenText (in, out, total), juce::dontSendNotification);
    };
}

BrainPanel::~BrainPanel()
{
    stopTimer();
    assistant.onTokenUsage = nullptr;
}

//==============================================================================
void BrainPanel::runAsk()
{
    runText (promptField.getText());
}

void BrainPanel::runText (const juce::String& text)
{
    // Only one request runs at a time, and none while a plan waits for Apply or Discard. Blank or
    // whitespace-only text is ignored and leaves the prompt field untouched.
    if (asking || planPending)
        return;

    const auto prompt = text.trim();
    if (prompt.isEmpty())
        return;

    setAsking (true);
    append (Who::User, prompt);
    promptField.clear();

    // The placeholder's index is recorded before it is appended, so partials and the final reply
    // know which message to overwrite.
    thinkingIndex = (int) messages.size();
    append (Who::Brain, thinkingText);

    // The selected item's lower-cased text is sent as the effort. Low is selected at construction.
    const auto effort = effortBox.getText().toLowerCase();

    // Replies of a request that was dropped (project replaced) carry an old token.
    const int token = requestToken;
    // The SafePointer and the token together mean a callback does nothing after the panel is
    // destroyed, or after projectReplaced has bumped requestToken.
    juce::Component::SafePointer<BrainPanel> safe (this);

    assistant.askBrain (prompt,
                        [safe, token] (bool ok, const juce::String& reasoning, const juce::var& plan,
                                       const juce::StringArray& newSuggestions, const juce::String& error)
                        {
                            if (safe != nullptr && safe->requestToken == token)
                                safe->handleDone (ok, reasoning, plan, newSuggestions, error);
                        },
                        effort,
                        [safe, token] (const juce::String& textSoFar)
                        {
                            if (safe != nullptr && safe->requestToken == token)
                                safe->handlePartial (textSoFar);
                        });
}

void BrainPanel::setAsking (bool shouldAsk)
{
    asking = shouldAsk;
    askButton.setButtonText (asking ? "..." : "Ask");
    askButton.setEnabled (! asking);
}

void BrainPanel::handlePartial (const juce::String& textSoFar)
{
    // Partials are ignored once the request has ended or its placeholder has been removed by
    // clear, trimming or projectReplaced.
    if (! asking || thinkingIndex < 0 || thinkingIndex >= (int) messages.size())
        return;

    latestPartial = textSoFar;
    partialWaiting = true;

    // The first partial shows at once; later ones at most every partialIntervalMs.
    if (! isTimerRunning())
    {
        flushPartial();
        startTimer (partialIntervalMs);
    }
}

// While the timer runs, later partials only overwrite latestPartial. Each tick shows the newest
// one, and a tick with nothing new stops the timer, so the next partial again shows at once.
void BrainPanel::timerCallback()
{
    if (partialWaiting)
        flushPartial();
    else
        stopTimer();
}

void BrainPanel::flushPartial()
{
    partialWaiting = false;
    if (thinkingIndex < 0 || thinkingIndex >= (int) messages.size())
        return;

    messages[(size_t) thinkingIndex].text = latestPartial;
    // When the placeholder is still the last message, only its text is swapped in place. If
    // messages follow it, the whole transcript is rebuilt.
    if (thinkingIndex == (int) messages.size() - 1)
        renderLast();
    else
        render();
}

void BrainPanel::handleDone (bool ok, const juce::String& reasoning, const juce::var& plan,
                             const juce::StringArray& newSuggestions, const juce::String& error)
{
    // Throttling stops first, so a partial that is still waiting can no longer overwrite the final
    // text.
    stopTimer();
    partialWaiting = false;
    setAsking (false);

    const bool hasPlaceholder = thinkingIndex >= 0 && thinkingIndex < (int) messages.size();
    // Without a placeholder this iterator is never dereferenced, because the branches below
    // push_back instead.
    const auto at = messages.begin() + (hasPlaceholder ? thinkingIndex : 0);

    if (ok)
    {
        if (hasPlaceholder)
        {
            if (reasoning.isNotEmpty())
                *at = { Who::Brain, reasoning };
            else
                messages.erase (at);
        }
        else if (reasoning.isNotEmpty())
        {
            messages.push_back ({ Who::Brain, reasoning });
        }

        // The placeholder was edited directly rather than through append, so trimming and a full
        // render are done here.
        trimMessages();
        render();
        thinkingIndex = -1;
        setSuggestions (newSuggestions);

        // Only a plan that describes to at least one line becomes pending. Otherwise the Apply and
        // Discard buttons stay hidden.
        const auto lines = assistant.describePlan (plan);
        if (! lines.isEmpty())
        {
            juce::String bullets;
            for (auto& line : lines)
                bullets << juce::String::fromUTF8 (u8"\u2022 ") << line << "\n";
            append (Who::Plan, bullets.trimCharactersAtEnd ("\n"));
            pendingPlan = plan;
            planPending = true;
            // The model refuses replies for a replaced project, so the plan is for this one.
            planGeneration = model.getProjectGeneration();
        }
    }
    else
    {
        // A failure takes the placeholder's position, so the error sits right after the prompt
        // that caused it.
        if (hasPlaceholder)
            *at = { Who::Failure, error };
        else
            messages.push_back ({ Who::Failure, error });

        trimMessages();
        render();
        thinkingIndex = -1;
    }

    // Asks the owner to resize, since plan buttons and chips may have appeared or gone.
    relayout();
}

//==============================================================================
void BrainPanel::applyPlan()
{
    if (! planPending)
        return;

    // A plan names the ids of the project it was made for.
    if (planGeneration != model.getProjectGeneration())
    {
        forgetPlan();
        append (Who::Note, "plan discarded: the project changed");
        relayout();
        return;
    }

    // runBrainPlan returns how many actions were applied. For example, 1 reads "1 action applied",
    // while 0 or 3 use the plural.
    const int applied = assistant.runBrainPlan (pendingPlan);
    const auto outcome = juce::String (applied) + (applied == 1 ? " action applied" : " actions applied");
    append (Who::Note, outcome);
    // In the log too, so the status bar (and a script driving the window) sees what changed.
    Log::get().info ("Brain: " + outcome);
    forgetPlan();
    relayout();

    // The owner is told only when at least one action changed the project.
    if (applied >= 1 && onPlanApplied)
        onPlanApplied();
}

void BrainPanel::discardPlan()
{
    if (! planPending)
        return;

    forgetPlan();
    append (Who::Note, "plan discarded");
    relayout();
}

void BrainPanel::forgetPlan()
{
    pendingPlan = juce::var();
    planPending = false;
}

void BrainPanel::clear()
{
    messages.clear();
    // A request still in flight keeps going, but without a placeholder: its
    // partials are not shown and its reply is appended when it arrives.
    thinkingIndex = -1;
    partialWaiting = false;
    stopTimer();
    forgetPlan();
    setSuggestions ({});
    assistant.clearBrainHistory();
    render();
    relayout();
}

// Unlike clear, a running request is cut off here. Bumping requestToken silences its callbacks,
// and its placeholder gives way to a note. Notes are pushed directly and drawn by a single render
// at the end.
void BrainPanel::projectReplaced()
{
    bool changed = false;

    if (asking)
    {
        ++requestToken;
        stopTimer();
        partialWaiting = false;
        setAsking (false);
        if (thinkingIndex >= 0 && thinkingIndex < (int) messages.size())
            messages.erase (messages.begin() + thinkingIndex);
        thinkingIndex = -1;
        messages.push_back ({ Who::Note, "reply dropped: the project changed" });
        changed = true;
    }

    if (planPending)
    {
        forgetPlan();
        messages.push_back ({ Who::Note, "plan discarded" });
        changed = true;
    }

    if (changed)
    {
        trimMessages();
        render();
        relayout();
    }
}

//==============================================================================
void BrainPanel::append (Who who, const juce::String& text)
{
    // Normally only the new message is inserted. If the list overflows maxMessages, the oldest
    // messages are gone and the transcript is rebuilt instead.
    messages.push_back ({ who, text });

    if (trimMessages())
    {
        render();
        return;
    }

    // A separator goes before every message except the first.
    insertMessage (messages.back(), messages.size() > 1);
    transcript.moveCaretToEnd();
    ++transcriptWrites;
}

bool BrainPanel::trimMessages()
{
    // Drops the oldest messages beyond maxMessages and keeps thinkingIndex on the same message.
    // For example, with an excess of 3, index 5 becomes 2 and index 1 becomes -1 because that
    // message is gone. Returns true only when something was removed.
    const int excess = (int) messages.size() - maxMessages;
    if (excess <= 0)
        return false;

    messages.erase (messages.begin(), messages.begin() + excess);
    if (thinkingIndex >= 0)
        thinkingIndex = thinkingIndex >= excess ? thinkingIndex - excess : -1;
    return true;
}

juce::String BrainPanel::prefixFor (Who who)
{
    switch (who)
    {
        case Who::User:    return juce::String::fromUTF8 (u8"\u203a  ");
        case Who::Note:    return juce::String::fromUTF8 (u8"\u2713 ");
        case Who::Failure: return "[!] ";
        case Who::Brain:
        case Who::Plan:
        default:           return {};
    }
}

void BrainPanel::insertMessage (const Msg& m, bool withSeparator)
{
    const auto style = styleFor (m.who);
    transcript.moveCaretToEnd();
    transcript.setFont (juce::Font (style.height, style.bold ? juce::Font::bold : juce::Font::plain));
    transcript.setColour (juce::TextEditor::textColourId, style.colour);

    if (withSeparator)
        transcript.insertTextAtCaret ("\n\n");

    // Marks where the newest message's prefix begins, after any separator, so renderLast can
    // replace just that message.
    lastMessageStart = transcript.getTotalNumChars();
    transcript.insertTextAtCaret (prefixFor (m.who) + m.text);
}

void BrainPanel::render()
{
    // The transcript stays read-only: text inserted by code then records no
    // undo history, which would otherwise grow with every streamed update.
    transcript.clear();
    lastMessageStart = 0;

    for (size_t i = 0; i < messages.size(); ++i)
        insertMessage (messages[i], i > 0);

    transcript.setCaretVisible (false);
    transcript.moveCaretToEnd();
    ++transcriptWrites;
}

void BrainPanel::renderLast()
{
    if (messages.empty())
    {
        render();
        return;
    }

    const auto& m = messages.back();
    const auto style = styleFor (m.who);
    // Selecting from lastMessageStart to the end and then inserting replaces the last message,
    // prefix included, without rebuilding the earlier ones.
    transcript.setHighlightedRegion ({ lastMessageStart, transcript.getTotalNumChars() });
    transcript.setFont (juce::Font (style.height, style.bold ? juce::Font::bold : juce::Font::plain));
    transcript.setColour (juce::TextEditor::textColourId, style.colour);
    transcript.insertTextAtCaret (prefixFor (m.who) + m.text);
    transcript.moveCaretToEnd();
    ++transcriptWrites;
}

//==============================================================================
void BrainPanel::setSuggestions (const juce::StringArray& newSuggestions)
{
    suggestions = newSuggestions;

    for (int i = 0; i < 3; ++i)
    {
        auto& chip = chips[(size_t) i];
        chip.setButtonText (i < suggestions.size() ? suggestions[i] : juce::String());
        chip.setTooltip (chip.getButtonText());
        // Chips stay hidden while the panel is collapsed. setCollapsed calls this again so they
        // reappear on expand.
        chip.setVisible (i < suggestions.size() && ! collapsed);
    }
}

void BrainPanel::setFace (const juce::String& text)
{
    if (faceLabel.getText() != text)
        faceLabel.setText (text, juce::dontSendNotification);
}

void BrainPanel::setCollapsed (bool shouldCollapse)
{
    if (collapsed == shouldCollapse)
        return;

    collapsed = shouldCollapse;
    setSuggestions (suggestions);
    relayout();
}

int BrainPanel::preferredHeight() const
{
    if (collapsed)
        return collapsedHeight;
    // The plan row and the chip row each add to the height the owner is asked for.
    return (planPending ? planHeight : idleHeight) + (suggestions.isEmpty() ? 0 : chipsHeight);
}

void BrainPanel::focusPrompt()
{
    if (promptField.isShowing())
        promptField.grabKeyboardFocus();
}

void BrainPanel::relayout()
{
    // The owner may give the panel a new height; the panel lays itself out in any
    // case, so a popped-out panel (which the owner does not place) shows its
    // plan buttons and chips too.
    if (onLayoutChanged)
        onLayoutChanged();
    resized();
}

juce::String BrainPanel::tokenCount (int n)
{
    // For example, 999 shows as 999 and 1500 as 1.5k, with one decimal place.
    if (n < 1000)
        return juce::String (n);
    return juce::String (n / 1000.0, 1) + "k";
}

juce::String BrainPanel::tokenText (int in, int out, int total)
{
    return juce::String::fromUTF8 (u8"\u2191") + tokenCount (in)
         + juce::String::fromUTF8 (u8" \u2193") + tokenCount (out)
         + juce::String::fromUTF8 (u8"  \u03a3") + tokenCount (total);
}

//==============================================================================
void BrainPanel::paint (juce::Graphics& g)
{
    g.fillAll (Theme::panel);
    g.setColour (Theme::line);
    g.drawHorizontalLine (0, 0.0f, (float) getWidth());
}

void BrainPanel::resized()
{
    auto r = getLocalBounds();

    auto header = r.removeFromTop (headerHeight);

    // Too narrow for one header row (the pop-out window): the face and the token
    // count get a row of their own above the buttons instead of vanishing.
    const bool twoRows = header.getWidth() < headerControlsWidth + tokensWidth + minFaceWidth;
    // In two-row mode the token count and face take the first row, and a second header-height row
    // is cut for the buttons.
    if (twoRows)
    {
        tokensLabel.setBounds (header.removeFromRight (tokensWidth).reduced (4, 0));
        faceLabel.setBounds (header.reduced (8, 0));
        header = r.removeFromTop (headerHeight);
    }

    // Header controls are taken from the right edge inward, so in one-row mode the face gets
    // whatever width is left.
    closeButton.setBounds (header.removeFromRight (headerIconWidth).reduced (3));
    collapseButton.setBounds (header.removeFromRight (headerIconWidth).reduced (3));
    popOutButton.setBounds (header.removeFromRight (headerIconWidth).reduced (3));
    clearButton.setBounds (header.removeFromRight (clearWidth).reduced (3, 4));
    ideasButton.setBounds (header.removeFromRight (ideasWidth).reduced (3, 4));
    effortBox.setBounds (header.removeFromRight (effortWidth).reduced (3, 4));
    effortCaption.setBounds (header.removeFromRight (captionWidth).reduced (2, 0));
    if (! twoRows)
    {
        tokensLabel.setBounds (header.removeFromRight (tokensWidth).reduced (4, 0));
        faceLabel.setBounds (header.reduced (8, 0));
    }

    // Visibility is set before the collapsed return, so collapsing hides the body, plan buttons
    // and chips while the header stays.
    const bool open = ! collapsed;
    for (juce::Component* c : { (juce::Component*) &transcript, (juce::Component*) &promptField,
                                (juce::Component*) &askButton, (juce::Component*) &ideasButton })
        c->setVisible (open);
    applyButton.setVisible (open && planPending);
    discardButton.setVisible (open && planPending);
    for (int i = 0; i < 3; ++i)
        chips[(size_t) i].setVisible (open && i < suggestions.size());

    if (collapsed)
        return;

    // Rows are cut from the bottom up: prompt, then chips, then plan buttons. The transcript gets
    // whatever height remains.
    auto promptRow = r.removeFromBottom (promptRowHeight).reduced (8, 6);
    askButton.setBounds (promptRow.removeFromRight (askWidth));
    promptRow.removeFromRight (gap);
    promptField.setBounds (promptRow);

    if (! suggestions.isEmpty())
    {
        auto row = r.removeFromBottom (chipsHeight).reduced (8, 4);
        // The 12 pixels leave room for two gaps of 6 between three chips.
        const int chipWidth = (row.getWidth() - 12) / 3;
        for (int i = 0; i < juce::jmin (3, suggestions.size()); ++i)
        {
            chips[(size_t) i].setBounds (row.removeFromLeft (chipWidth));
            row.removeFromLeft (gap);
        }
    }

    if (planPending)
    {
        auto row = r.removeFromBottom (planRowHeight).reduced (8, 3);
        discardButton.setBounds (row.removeFromRight (planButtonWidth));
        row.removeFromRight (gap);
        applyButton.setBounds (row.removeFromRight (planButtonWidth));
    }

    transcript.setBounds (r.reduced (8, 6));
}
